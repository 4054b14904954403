#pragma once
// Where a composed backup mail goes: sent over SMTP to the backup mailbox, or APPENDed over
// IMAP to the backup folder. Both store the same bytes.
#include "mail/MailEnvelope.h"
#include "mail/MailStream.h"

#include <cstdint>
#include <string>

class CSmtpSession;
class CImapSession;

namespace yunxia {

class IMailDrop {
public:
    virtual ~IMailDrop() = default;
    // Stores the mail text (the envelope names sender and recipients); false with the reason.
    bool Deliver(const CMailEnvelope& envelope, IMailSource& text, std::string& reason)
    {
        return Submit(envelope, text, reason) && Confirm(reason);
    }
    // Deliver in two halves: Submit streams the whole mail and leaves the server's verdict
    // pending (false with the reason, nothing pending then); Confirm waits for that verdict.
    // One mail at a time is pending on a drop.
    virtual bool Submit(const CMailEnvelope& envelope, IMailSource& text, std::string& reason) = 0;
    virtual bool Confirm(std::string& reason) = 0;
};

// A connection into the mailbox with its drop, as a delivery pipe opens a second one.
class IMailLink {
public:
    virtual ~IMailLink() = default;
    // The drop over this connection; valid until the next call or the link's end.
    virtual IMailDrop& Drop() = 0;
    virtual void Disconnect() = 0;
};

class CSmtpDrop final : public IMailDrop {
public:
    explicit CSmtpDrop(CSmtpSession& session) : m_session(session) {}
    bool Submit(const CMailEnvelope& envelope, IMailSource& text, std::string& reason) override;
    bool Confirm(std::string& reason) override;

private:
    CSmtpSession& m_session;
};

class CImapDrop final : public IMailDrop {
public:
    // folder: the wire name (modified UTF-7) of an existing folder.
    CImapDrop(CImapSession& session, std::string folder) : m_session(session), m_strFolder(std::move(folder)) {}
    bool Submit(const CMailEnvelope& envelope, IMailSource& text, std::string& reason) override;
    bool Confirm(std::string& reason) override;

private:
    CImapSession& m_session;
    std::string m_strFolder;
};

// The folder of the backups (YUNXIA_IMAP_FOLDER, UTF-8) as its wire name; false with the
// reason when it cannot be one.
bool BackupFolderName(const std::string& folder, std::string& wireName, std::string& reason);

} // namespace yunxia
