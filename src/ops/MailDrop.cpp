/*
 * Both drops map the two halves of a delivery onto their session: Submit hands over the mail,
 * Confirm asks for the outcome. On failure either one copies the session's reason at once; on
 * success reason is left untouched.
 */
#include "ops/MailDrop.h"

#include "net/ImapSession.h"
#include "net/ImapText.h"
#include "net/SmtpSession.h"

#include <vector>

namespace yunxia {

bool CSmtpDrop::Submit(const CMailEnvelope& envelope, IMailSource& text, std::string& reason)
{
    std::vector<std::string> recipients;
    for (const SRecipient& recipient : envelope.m_aRecipients)
        recipients.push_back(recipient.m_strAddress);
    if (m_session.SubmitMail(envelope.m_strFrom, recipients, text))
        return true;
    reason = m_session.FailureReason();
    return false;
}

bool CSmtpDrop::Confirm(std::string& reason)
{
    if (m_session.ConfirmMail())
        return true;
    reason = m_session.FailureReason();
    return false;
}

// The envelope is ignored: an append names a folder, not a sender or recipients.
bool CImapDrop::Submit(const CMailEnvelope&, IMailSource& text, std::string& reason)
{
    if (m_session.BeginAppend(m_strFolder, text))
        return true;
    reason = m_session.FailureReason();
    return false;
}

bool CImapDrop::Confirm(std::string& reason)
{
    // FinishAppend wants a place for the uid; the value is dropped, since Confirm reports only the
    // verdict.
    std::optional<std::uint32_t> uid;
    if (m_session.FinishAppend(uid))
        return true;
    reason = m_session.FailureReason();
    return false;
}

bool BackupFolderName(const std::string& folder, std::string& wireName, std::string& reason)
{
    // wireName is written only on success, reason only on failure.
    if (std::optional<std::string> encoded = net::EncodeMailboxName(folder)) {
        wireName = *encoded;
        return true;
    }
    reason = "YUNXIA_IMAP_FOLDER“" + folder + "”不是有效的文件夹名称";
    return false;
}

} // namespace yunxia
