/*
 * Copies the global profile into a plain value for one run and derives paths and the login name
 * from that copy. TakeSnapshot is the one place here that reads the globals; the other methods use
 * only their own members, so a worker can call them while the profile changes.
 */
#include "ops/OperationSnapshot.h"

#include "ops/SessionProfile.h"
#include "platform/FileSystem.h"

#include <string.h>

namespace yunxia {

SOperationSnapshot::~SOperationSnapshot()
{
    // explicit_bzero is used because a plain memset on memory about to be freed may be optimised
    // away.
    if (!m_strBackupPassphrase.empty())
        ::explicit_bzero(m_strBackupPassphrase.data(), m_strBackupPassphrase.size());
}

std::string SOperationSnapshot::PerNumberFolder() const { return JoinPath(m_strQQPath, SignedQQText(m_uUserQQ)); }

std::string SOperationSnapshot::DataPath(const std::string& fileName) const { return JoinPath(PerNumberFolder(), fileName); }

std::string SOperationSnapshot::MailboxUser() const
{
    const std::size_t at = m_strBackMailName.find('@');
    return at == std::string::npos ? m_strBackMailName : m_strBackMailName.substr(0, at);
}

SOperationSnapshot TakeSnapshot()
{
    SOperationSnapshot snapshot;
    snapshot.m_bUpload = g_bUpload != 0;
    snapshot.m_uUserQQ = g_uUserQQ;
    snapshot.m_strBackMailName = g_strBackMailName;
    snapshot.m_strBackMailPwd = g_strBackMailPwd;
    snapshot.m_strPOP3Server = g_strPOP3Server;
    snapshot.m_strSMTPServer = g_strSMTPServer;
    snapshot.m_strQQPath = g_strQQPath;
    snapshot.m_listFileNames = FileList(g_dwDataSelect);
    snapshot.m_strBackupPassphrase = g_strBackupPassphrase;
    snapshot.m_eUnsealedBackups = g_eUnsealedBackups;
    snapshot.m_choice = g_backupChoice;
    snapshot.m_uMailSizeLimit = g_settings.m_uMailSizeLimit;
    snapshot.m_bIncremental = g_settings.m_bBackupIncremental;
    snapshot.m_bMailTlsRequired = g_settings.m_bMailTlsRequired;
    snapshot.m_strImapFolder = g_settings.m_strImapFolder;
    // Seconds become milliseconds, so 20 gives 20000.
    snapshot.m_uPop3TimeoutMs = static_cast<unsigned>(g_settings.m_uPop3TimeoutSeconds) * 1000;
    snapshot.m_strCacheHome = g_settings.m_strCacheHome;
    return snapshot;
}

} // namespace yunxia
