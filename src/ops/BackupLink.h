#pragma once
// How backup mails get into the mailbox, for the backup and for a forget that repacks.
#include "net/ImapSession.h"
#include "net/MailServer.h"
#include "net/SmtpSession.h"
#include "ops/MailConnectors.h"
#include "ops/MailDrop.h"
#include "ops/OperationSnapshot.h"

#include <cstdint>
#include <memory>
#include <string>

namespace yunxia {

// The backup's way into the mailbox: SMTP to it, or, when the receive server is an IMAP one,
// APPEND into the backup folder (the send server is not used then).
class CBackupLink {
public:
    explicit CBackupLink(const SOperationSnapshot& snapshot)
        : m_snapshot(snapshot), m_bImap(net::IsImapField(snapshot.m_strPOP3Server)),
          m_smtp(SmtpConnector(snapshot), snapshot.m_strSMTPServer, 25), m_imap(Pop3Connector(snapshot))
    {
        m_smtp.SetCredentials(snapshot.m_strBackMailName, snapshot.m_strBackMailPwd);
    }

    // IMAP: logged in and the folder there (created when missing).
    bool Connect()
    {
        if (!m_bImap)
            return m_smtp.Connect();
        bool exists = false;
        return m_imap.Connect(m_snapshot.m_strPOP3Server, m_snapshot.MailboxUser(), m_snapshot.m_strBackMailPwd) &&
            BackupFolderName(m_snapshot.m_strImapFolder, m_strFolder, m_strReason) && m_imap.FolderExists(m_strFolder, exists) &&
            (exists || m_imap.CreateFolder(m_strFolder));
    }
    const std::string& FailureReason() const
    {
        return !m_bImap ? m_smtp.FailureReason() : m_strReason.empty() ? m_imap.FailureReason() : m_strReason;
    }
    // The largest mail the server takes (0: it named none).
    std::uint64_t ServerCap() const { return m_bImap ? m_imap.AppendLimit() : m_smtp.GetServerSizeLimit(); }
    IMailDrop& Drop()
    {
        if (m_bImap)
            m_drop = std::make_unique<CImapDrop>(m_imap, m_strFolder);
        else
            m_drop = std::make_unique<CSmtpDrop>(m_smtp);
        return *m_drop;
    }
    void Disconnect()
    {
        if (m_bImap)
            m_imap.Logout();
        else
            m_smtp.Disconnect();
    }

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
