#include "mail/PartEncoder.h"

#include "mail/Base64Coder.h"
#include "platform/FileSystem.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char* kWhiteSpace = " \t\r\n\v\f";
constexpr size_t kLineBytes = 54;
// Bytes read at once: many whole lines, so a line never straddles two reads.
constexpr size_t kChunkBytes = kLineBytes * 16384;

bool IsWhiteSpace(char c) { return std::strchr(kWhiteSpace, c) != nullptr && c != '\0'; }

// Characters of the base64 body of a file of size bytes, closing empty line included.
size_t EncodedBodySize(long long size)
{
    if (size < 0)
        return 0;
    const size_t n = static_cast<size_t>(size);
    const size_t lastLine = 4 * ((n % kLineBytes + 2) / 3);
    return (n / kLineBytes) * 74 + lastLine + 2 + 2;
}

} // namespace

std::string CTextPartEncoder::BuildHeader(const std::string&, const std::string& param) const
{
    return "Content-Type: " + GetContentType() + param + "\r\n" + "Content-Transfer-Encoding: " + "7Bit" +
        "\r\n\r\n";
}

bool CTextPartEncoder::AppendPart(const std::string& content, const std::string& param, std::string& out)
{
    out += BuildHeader(content, param);
    out += WrapText(content);
    return true;
}

std::string CTextPartEncoder::WrapText(const std::string& text) const
{
    // A break rewrites the text around lastSpace, which lies at or behind the scan and never
    // more than two characters before the end of the previous break. So the text is held as
    // a left part and a reversed right part split near the last break, and a break edits the
    // two ends at the split instead of copying the whole text.
    std::string left;
    std::string right(text.rbegin(), text.rend()); // its back is the character after left
    auto size = [&] { return left.size() + right.size(); };
    auto at = [&](size_t k) { return k < left.size() ? left[k] : right[right.size() - 1 - (k - left.size())]; };
    size_t lastSpace = 0;
    int count = 0;
    for (size_t i = 0; i < size(); ++i) {
        if (at(i) == ' ')
            lastSpace = i;
        if (at(i) == '\r' && i + 1 < size() && at(i + 1) == '\n')
            count = 0;
        if (count > m_nLineWidth) {
            while (left.size() < lastSpace) {
                left.push_back(right.back());
                right.pop_back();
            }
            while (left.size() > lastSpace) {
                right.push_back(left.back());
                left.pop_back();
            }
            while (!left.empty() && IsWhiteSpace(left.back()))
                left.pop_back();
            while (!right.empty() && IsWhiteSpace(right.back()))
                right.pop_back();
            left += "\r\n";
            count = 0;
        } else {
            ++count;
        }
    }
    left.append(right.rbegin(), right.rend());
    return left;
}

std::string COctetPartEncoder::BuildHeader(const std::string& content, const std::string&) const
{
    const std::string name = yunxia::FinalComponent(content);
    return "Content-Type: " + GetContentType() + "; file=" + name + "\r\n" +
        "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=" + name +
        "\r\n\r\n";
}

bool COctetPartEncoder::AppendPart(const std::string& content, const std::string& param, std::string& out)
{
    yunxia::CInputFile file(content);
    if (!file.IsOpen())
        return false;
    const std::string header = BuildHeader(content, param);
    // One allocation for the whole part, with room for the closing boundary after it.
    out.reserve(out.size() + header.size() + EncodedBodySize(file.Size()) + 128);
    out += header;
    EncodeBody(file, out);
    return true;
}

void COctetPartEncoder::EncodeBody(yunxia::CInputFile& file, std::string& out) const
{
    std::vector<unsigned char> chunk(kChunkBytes);
    for (;;) {
        const long long got = file.Read(chunk);
        if (got < 0)
            break; // a read error ends the body after the lines already written
        const size_t n = static_cast<size_t>(got);
        // Whole lines straight into the reserved body: 72 characters and CR LF each.
        const size_t lines = n / kLineBytes;
        const size_t start = out.size();
        out.resize(start + lines * 74);
        char* dst = out.data() + start;
        for (size_t line = 0; line < lines; ++line) {
            dst = CBase64Coder::EncodeTriples(chunk.data() + line * kLineBytes, kLineBytes / 3, dst);
            *dst++ = '\r';
            *dst++ = '\n';
        }
        const size_t offset = lines * kLineBytes;
        if (n == kChunkBytes)
            continue;
        // The short (possibly empty) last line.
        CBase64Coder::AppendEncoded({ chunk.data() + offset, n - offset }, out);
        out.append("\r\n", 2);
        break;
    }
    out.append("\r\n", 2);
}
