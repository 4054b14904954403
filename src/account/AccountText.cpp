/*
 * Moves text across the GBK boundary in both directions. An outgoing value must convert as a whole
 * or the caller gets nothing, so a query never carries a damaged value; an incoming body is always
 * turned into something readable, bad bytes included.
 */
#include "account/AccountText.h"

#include "platform/Gbk.h"

namespace yunxia {

std::optional<std::string> EncodeQueryValue(std::string_view utf8)
{
    auto gbk = Utf8ToGbk(utf8);
    if (!gbk)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(gbk->size() * 3);
    // The unsigned type matters: a GBK byte above 0x7F in a signed char would make the shift below
    // index before the table. The byte 0xD6 gives digits 13 and 6, so "%D6".
    for (unsigned char c : *gbk) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string AnswerText(std::string_view body, std::size_t limit)
{
    std::string_view text = body.substr(0, limit);
    // Without a NUL, find gives npos and the text stays whole.
    text = text.substr(0, text.find('\0'));
    if (auto whole = GbkToUtf8(text))
        return *whole;
    // Rare: convert character by character, replacing what is not GBK.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 < text.size()) {
            if (auto pair = GbkToUtf8(text.substr(i, 2))) {
                out += *pair;
                i += 2;
                continue;
            }
        }
        out += "\xEF\xBF\xBD";
        ++i;
    }
    return out;
}

} // namespace yunxia
