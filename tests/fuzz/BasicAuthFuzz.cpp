// The Authorization header of an update request, as a client of the service sends it.
#include "service/BasicAuth.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    yunxia::ParseBasicAuthorization(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
