// What a client sends the account service: the query (percent-encoded GBK) and the QQ number
// in it.
#include "service/QueryText.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    if (auto fields = yunxia::ParseQuery(query)) {
        if (auto qq = fields->find("g_uUserQQ"); qq != fields->end())
            yunxia::ParseQQNumber(qq->second);
    }
    yunxia::ParseQQNumber(query);
    return 0;
}
