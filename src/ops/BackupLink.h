#pragma once
// The backup's way into the mailbox: SMTP to it, or, when the receive server is an IMAP one,
// APPEND into the backup folder (the send server is not used then).
#include "net/ImapSession.h"
#include "net/SmtpSession.h"
#include "ops/MailDrop.h"
#include "ops/OperationSnapshot.h"

#include <cstdint>
#include <memory>
#include <string>

namespace yunxia {

class CBackupLink final : public IMailLink {
public:
    explicit CBackupLink(const SOperationSnapshot& snapshot);

    // SMTP: connected and logged in. IMAP: logged in and the folder there (created when
    // missing). False with FailureReason().
    bool Connect();
    const std::string& FailureReason() const;
    // The largest mail the server takes (0: it named none).
    std::uint64_t ServerCap() const;
    // The drop over this connection; valid until the next call or the link's end.
    IMailDrop& Drop() override;
    void Disconnect() override;

private:
    const SOperationSnapshot& m_snapshot;
    bool m_bImap;
    CSmtpSession m_smtp;
    CImapSession m_imap;
    std::string m_strFolder;
    std::string m_strReason;
    std::unique_ptr<IMailDrop> m_drop;
};

} // namespace yunxia
