#include "mail/BackupMailSource.h"

#include "mail/PartEncoder.h"

#include <algorithm>

namespace yunxia {

namespace {

bool IsSafe(const std::string& text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos; }

bool HasSafeHeaders(const SBackupMailFields& fields)
{
    if (!IsSafe(fields.m_strMailbox) || !IsSafe(fields.m_strSubject) || !IsSafe(fields.m_strAttachmentName))
        return false;
    return std::all_of(fields.m_aExtraHeaderLines.begin(), fields.m_aExtraHeaderLines.end(), IsSafe);
}

// After the last base64 line: the empty line that ends the attachment, the closing delimiter.
std::string Tail(const CMimeMail& mail)
{
    std::string tail = "\r\n";
    mail.AppendClosingBoundary(tail);
    return tail;
}

// The mail composed the written way with only its text part, then cut where the attachment's
// part would begin, and the attachment part's boundary and header lines appended.
std::string ComposeHead(const SBackupMailFields& fields, CMimeMail& mail)
{
    mail.m_strFrom = fields.m_strMailbox;
    mail.AddRecipients(fields.m_strMailbox.c_str());
    mail.m_strSubject = fields.m_strSubject;
    mail.m_strBody = fields.m_strBodyText;
    mail.m_aExtraHeaderLines = fields.m_aExtraHeaderLines;
    mail.Compose();
    std::string closing;
    mail.AppendClosingBoundary(closing); // "--B--\r\n" after a text that ends with CR LF
    std::string body = mail.m_strBody;
    body.resize(body.size() - closing.size());
    mail.AppendBoundary(body);
    body += COctetPartEncoder(PART_KIND_FILE).BuildHeader(fields.m_strAttachmentName, "");
    return mail.m_strHeader + body;
}

} // namespace

CBackupMailSource::CBackupMailSource(const SBackupMailFields& fields, IByteSource& payload) : m_lines(payload)
{
    if (!HasSafeHeaders(fields)) {
        m_strError = "CR, LF or NUL in mail header";
        return;
    }
    m_strHead = ComposeHead(fields, m_mail);
    m_strTail = Tail(m_mail);
    m_uSize = m_strHead.size() + CAttachmentLines::Size(payload.Size()) + m_strTail.size();
}

std::uint64_t CBackupMailSource::ComposedSize(const SBackupMailFields& fields, std::uint64_t payloadSize)
{
    CMimeMail mail;
    const std::string head = ComposeHead(fields, mail);
    return head.size() + CAttachmentLines::Size(payloadSize) + Tail(mail).size();
}

bool CBackupMailSource::Next(std::string_view& chunk)
{
    chunk = {};
    if (!m_strError.empty())
        return false;
    switch (m_stage) {
    case EStage::Head:
        m_stage = EStage::Lines;
        chunk = m_strHead;
        return true;
    case EStage::Lines:
        if (!m_lines.Next(chunk)) {
            m_strError = m_lines.Error();
            return false;
        }
        if (!chunk.empty())
            return true;
        m_stage = EStage::End;
        chunk = m_strTail;
        return true;
    case EStage::End:
        return true;
    }
    return false;
}

} // namespace yunxia
