/*
 * Builds a multipart mail on top of CMailEnvelope::Compose. PrepareBody turns m_strBody into a
 * text part, then overwrites it with the preamble, the encoded parts and the closing boundary. As
 * m_strBody is both input and result, a second Compose would wrap the finished body as another
 * text part.
 */
#include "mail/MimeMail.h"

#include "mail/PartEncoderRegistry.h"

#include <memory>
#include <mutex>

namespace {

constexpr const char* kWhiteSpace = " \t\r\n\v\f";

std::string Trim(const std::string& text)
{
    size_t start = text.find_first_not_of(kWhiteSpace);
    if (start == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(kWhiteSpace);
    return text.substr(start, end - start + 1);
}

bool EndsWithLineEnd(const std::string& text)
{
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

} // namespace

CMimeMail::CMimeMail()
{
    // Find answers with the first encoder of a kind, so the first mail's pair serves every
    // mail; a pair per mail would only grow the registry for the life of the process.
    static std::once_flag registered;
    std::call_once(registered, [this] {
        // The width is read while the first mail is being constructed, so it is the default 76; a
        // later SetLineWidth does not reach this encoder.
        g_partEncoderRegistry.Register(std::make_unique<CTextPartEncoder>(PART_KIND_TEXT, GetLineWidth()));
        g_partEncoderRegistry.Register(std::make_unique<COctetPartEncoder>(PART_KIND_FILE));
    });
}

bool CMimeMail::AddPart(const std::string& content, int kind, const std::string& param)
{
    SMailPart part { kind, param, Trim(content) };
    // Text added later comes before text added earlier.
    if (kind == PART_KIND_TEXT)
        m_listParts.push_front(std::move(part));
    else
        m_listParts.push_back(std::move(part));
    return true;
}

void CMimeMail::BuildHeaders()
{
    CMailEnvelope::BuildHeaders();
    for (const std::string& line : m_aExtraHeaderLines)
        AddHeaderLine(line);
    AddHeaderLine("MIME-Version: 1.0");
    AddHeaderLine("Content-Type: " + m_strContentType + "; boundary=" + m_strBoundary);
}

void CMimeMail::PrepareBody()
{
    if (!m_strBody.empty())
        AddPart(m_strBody, PART_KIND_TEXT, "");
    m_strBody = m_strPreamble + "\r\n\r\n";
    AppendParts();
    AppendClosingBoundary(m_strBody);
    CMailEnvelope::PrepareBody();
}

void CMimeMail::AppendParts()
{
    for (const SMailPart& part : m_listParts) {
        CPartEncoder* encoder = g_partEncoderRegistry.Find(part.m_nKind);
        // Skipping before the boundary is written keeps an unknown kind from leaving an empty
        // part.
        if (encoder == nullptr)
            continue;
        AppendBoundary(m_strBody);
        encoder->AppendPart(part.m_strContent, part.m_strParam, m_strBody);
    }
}

void CMimeMail::AppendBoundary(std::string& text) const
{
    if (!EndsWithLineEnd(text))
        text += "\r\n";
    text += "--" + m_strBoundary + "\r\n";
}

void CMimeMail::AppendClosingBoundary(std::string& text) const
{
    // An empty string also gets the leading CR LF. ComposeHead in BackupMailSource.cpp cuts the
    // composed body by the length of that result, so a change here changes where it cuts.
    if (!EndsWithLineEnd(text))
        text += "\r\n";
    text += "--" + m_strBoundary + "--\r\n";
}
