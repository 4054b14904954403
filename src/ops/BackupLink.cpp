/*
 * Picks SMTP or IMAP once, from the receive server's field, and sends every later call to the
 * session chosen. On the IMAP path Connect has to succeed before Drop is called, because Connect
 * fills in the folder name that the IMAP drop is built with.
 */
#include "ops/BackupLink.h"

#include "net/MailServer.h"
#include "ops/MailConnectors.h"

namespace yunxia {

CBackupLink::CBackupLink(const SOperationSnapshot& snapshot)
    : m_snapshot(snapshot), m_bImap(net::IsImapField(snapshot.m_strPOP3Server)),
      m_smtp(SmtpConnector(snapshot), snapshot.m_strSMTPServer, 25), m_imap(Pop3Connector(snapshot))
{
    m_smtp.SetCredentials(snapshot.m_strBackMailName, snapshot.m_strBackMailPwd);
}

bool CBackupLink::Connect()
{
    if (!m_bImap)
        return m_smtp.Connect();
    bool exists = false;
    return m_imap.Connect(m_snapshot.m_strPOP3Server, m_snapshot.MailboxUser(), m_snapshot.m_strBackMailPwd) &&
        BackupFolderName(m_snapshot.m_strImapFolder, m_strFolder, m_strReason) && m_imap.FolderExists(m_strFolder, exists) &&
        (exists || m_imap.CreateFolder(m_strFolder));
}

const std::string& CBackupLink::FailureReason() const
{
    // The folder name step alone writes m_strReason, so an empty one means the IMAP session holds
    // the reason.
    return !m_bImap ? m_smtp.FailureReason() : m_strReason.empty() ? m_imap.FailureReason() : m_strReason;
}

std::uint64_t CBackupLink::ServerCap() const { return m_bImap ? m_imap.AppendLimit() : m_smtp.GetServerSizeLimit(); }

IMailDrop& CBackupLink::Drop()
{
    if (m_bImap)
        m_drop = std::make_unique<CImapDrop>(m_imap, m_strFolder);
    else
        m_drop = std::make_unique<CSmtpDrop>(m_smtp);
    // Each call builds a new drop, which ends the one handed out before.
    return *m_drop;
}

void CBackupLink::Disconnect()
{
    if (m_bImap)
        m_imap.Logout();
    else
        m_smtp.Disconnect();
}

} // namespace yunxia
