#include "mail/PartEncoder.h"

#include "mail/AttachmentLines.h"
#include "mail/FileByteSource.h"
#include "platform/FileSystem.h"

#include <cstring>

namespace {

constexpr const char* kWhiteSpace = " \t\r\n\v\f";
bool IsWhiteSpace(char c) { return std::strchr(kWhiteSpace, c) != nullptr && c != '\0'; }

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
    yunxia::CFileByteSource file(content);
    if (!file.IsOpen())
        return false;
    const std::string header = BuildHeader(content, param);
    // One allocation for the whole part, with room for the closing boundary after it.
    out.reserve(out.size() + header.size() + yunxia::CAttachmentLines::Size(file.Size()) + 2 + 128);
    out += header;
    return EncodeBody(file, out);
}

bool COctetPartEncoder::EncodeBody(yunxia::IByteSource& payload, std::string& out) const
{
    yunxia::CAttachmentLines lines(payload);
    std::string_view chunk;
    bool ok = true;
    while ((ok = lines.Next(chunk)) && !chunk.empty())
        out.append(chunk);
    out.append("\r\n", 2);
    return ok;
}
