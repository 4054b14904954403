#pragma once
// The backup mail of one attachment, composed as it is sent: the same bytes the multipart
// mail composes in memory (header block, text part, the attachment's 72-column base64 lines,
// closing boundary), produced in bounded chunks from a byte source.
#include "mail/AttachmentLines.h"
#include "mail/MailStream.h"
#include "mail/MimeMail.h"

#include <memory>
#include <string>
#include <vector>

namespace yunxia {

struct SBackupMailFields {
    std::string m_strMailbox;        // sender and only recipient
    std::string m_strSubject;
    std::string m_strAttachmentName; // the name in the part's "file=" and "filename=" marks
    std::string m_strBodyText = "This is Yur QQ msg";
    // Whole header lines (no CR LF) after "X-Mailer"; empty for the written backup mail.
    std::vector<std::string> m_aExtraHeaderLines;
};

class CBackupMailSource final : public IMailSource {
public:
    // The Date line is taken now (from the envelope's clock). payload must outlive the source.
    CBackupMailSource(const SBackupMailFields& fields, IByteSource& payload);

    // False (reason in Error()) when a header text holds CR, LF or NUL: nothing may be sent.
    bool IsComposable() const { return m_strError.empty(); }
    bool Next(std::string_view& chunk) override;
    std::uint64_t Size() const override { return m_uSize; }
    const std::string& Error() const override { return m_strError; }

    // Sender and recipients for the SMTP envelope, as the written mail has them.
    const CMailEnvelope& Envelope() const { return m_mail; }
    // The header block, its closing empty line included.
    const std::string& HeaderBlock() const { return m_mail.m_strHeader; }

    // The size of the mail of fields with a payload of payloadSize bytes, composed now.
    static std::uint64_t ComposedSize(const SBackupMailFields& fields, std::uint64_t payloadSize);

private:
    enum class EStage { Head, Lines, End };

    CMimeMail m_mail;
    CAttachmentLines m_lines;
    std::string m_strHead; // header block and the body up to the first base64 line
    std::string m_strTail; // the attachment's closing empty line and the closing delimiter
    std::string m_strError;
    std::uint64_t m_uSize = 0;
    EStage m_stage = EStage::Head;
};

} // namespace yunxia
