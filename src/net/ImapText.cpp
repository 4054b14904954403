/*
 * Turns mailbox names, strings and UID lists into the text that IMAP commands carry. The functions
 * keep no state between calls; the mailbox encoder takes its input one code point at a time from a
 * strict UTF-8 decoder and gathers non-ASCII characters into runs. A name or string that cannot be
 * written comes back as nullopt, so the result must be checked before use.
 */
#include "net/ImapText.h"

namespace yunxia::net {
namespace {

constexpr char kModifiedBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The next code point of utf8 from at (advanced), or nullopt for a malformed sequence.
std::optional<char32_t> NextCodePoint(std::string_view utf8, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(utf8[at]);
    int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    // A sequence cut off by the end of the text is refused here, so the loop below never reads
    // past it.
    if (extra < 0 || at + static_cast<std::size_t>(extra) >= utf8.size())
        return std::nullopt;
    // The mask keeps the lead byte's payload bits: for C3 A9, 0x3F >> 1 leaves 3, and the second
    // byte makes it 3 << 6 | 0x29 = 0xE9.
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(utf8[at + static_cast<std::size_t>(i)]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = { 0, 0x80, 0x800, 0x10000 };
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt; // overlong, beyond Unicode, or a lone surrogate
    at += static_cast<std::size_t>(extra) + 1;
    return code;
}

} // namespace

std::optional<std::string> EncodeMailboxName(std::string_view utf8)
{
    std::string out;
    std::string units; // UTF-16BE bytes of the current non-ASCII run
    // Writes the pending run as one group, so neighbouring non-ASCII characters share it. U+00E9
    // waits as the bytes 00 E9, which give A, O and, from the last four bits padded with zeros, k:
    // &AOk-.
    auto flush = [&] {
        if (units.empty())
            return;
        out += '&';
        unsigned bits = 0;
        int held = 0;
        for (unsigned char byte : units) {
            bits = (bits << 8) | byte;
            held += 8;
            while (held >= 6) {
                held -= 6;
                out += kModifiedBase64[(bits >> held) & 0x3F];
            }
        }
        if (held > 0)
            out += kModifiedBase64[(bits << (6 - held)) & 0x3F];
        out += '-';
        units.clear();
    };
    auto unit = [&](unsigned value) {
        units += static_cast<char>(value >> 8);
        units += static_cast<char>(value & 0xFF);
    };
    for (std::size_t at = 0; at < utf8.size();) {
        std::optional<char32_t> code = NextCodePoint(utf8, at);
        if (!code || *code < 0x20 || *code == 0x7F)
            return std::nullopt;
        if (*code < 0x7F) {
            flush();
            out += *code == '&' ? std::string("&-") : std::string(1, static_cast<char>(*code));
        } else if (*code < 0x10000) {
            unit(*code);
        } else {
            // UTF-16 needs a surrogate pair here: 0x1F600 leaves 0xF600, hence D83D and DE00.
            const char32_t v = *code - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        }
    }
    // A name that ends in non-ASCII still has its run pending.
    flush();
    return out;
}

std::optional<std::string> QuotedString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || c == '\r' || c == '\n' || c == '\0')
            return std::nullopt;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string UidSetText(const std::vector<std::uint32_t>& uids)
{
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        // j stops at the last UID of a consecutive run; a repeated UID ends the run and is written
        // again.
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        if (!out.empty())
            out += ',';
        out += std::to_string(uids[i]);
        if (j > i)
            out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

} // namespace yunxia::net
