// Base64 decoding of attachment lines: any bytes, both entry points; whatever is encoded
// decodes back to the same bytes.
#include "mail/Base64Coder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> out(size + 1);
    const int count = CBase64Coder::DecodeLine(text, out.data());
    if (count < 0 || static_cast<std::size_t>(count) > size)
        std::abort();

    // The NUL-terminated form stops at the first NUL.
    const std::string line(text.substr(0, text.find('\0')));
    CBase64Coder coder;
    std::vector<unsigned char> lineOut(line.size() + 1);
    const int lineCount = coder.Decode(line.c_str(), lineOut.data());
    if (lineCount < 0 || static_cast<std::size_t>(lineCount) > line.size())
        std::abort();

    const std::string encoded = coder.Encode(data, static_cast<int>(size));
    std::string appended;
    CBase64Coder::AppendEncoded({ data, size }, appended);
    if (appended != encoded)
        std::abort();
    std::vector<unsigned char> back(encoded.size() + 1);
    const int backCount = CBase64Coder::DecodeLine(encoded, back.data());
    if (static_cast<std::size_t>(backCount) != size || (size != 0 && std::memcmp(back.data(), data, size) != 0))
        std::abort();
    return 0;
}
