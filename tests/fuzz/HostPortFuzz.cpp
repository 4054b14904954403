// The server fields of the profile and the account record: any text.
#include "platform/HostPort.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    const yunxia::HostPort parsed = yunxia::ParseHostPort(field, 25);
    if (parsed.ok && (parsed.port < 1 || parsed.port > 65535))
        std::abort();
    if (parsed.host.size() > field.size())
        std::abort();
    return 0;
}
