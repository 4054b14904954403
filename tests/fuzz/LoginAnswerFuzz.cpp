// The account service's login answer as the client reads it: the first 4096 bytes of the body
// as GBK, then the ten "<BR>"-separated fields into the profile.
#include "account/AccountClient.h"
#include "account/AccountText.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    CAccountClient client;
    client.ParseUserRecord(yunxia::AnswerText(body, 4096));
    // The same bytes unconverted, so the parser also sees what the conversion would replace.
    client.ParseUserRecord(std::string(body));
    return 0;
}
