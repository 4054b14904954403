/*
 * Holds the state of one user session in plain globals and derives file lists, log names and
 * folder paths from it. StartSessionProfile installs the settings and copies the default mail
 * servers out of them; ResetSessionProfile blanks the user's values but keeps the settings. The
 * per-number folders join the install path and the QQ number, so both must be set before those are
 * asked for.
 */
#include "ops/SessionProfile.h"

#include "platform/FileSystem.h"
#include "platform/QQInstall.h"

// Defined ahead of the server strings, whose initialisers read it in order of definition.
yunxia::SSettings g_settings;

std::uint32_t g_uUserQQ = 0;
std::string g_strUserPwd;
std::string g_strUserMail;
std::string g_strBackMailName;
std::string g_strBackMailPwd;
std::uint32_t g_dwDataSelect = 0;
std::string g_strPOP3Server = g_settings.m_strDefaultPop3;
std::string g_strSMTPServer = g_settings.m_strDefaultSmtp;
std::uint32_t g_uIntroUser = 0;
std::string g_strUserState;
std::string g_strBackupPassphrase;
yunxia::EUnsealedBackups g_eUnsealedBackups = yunxia::EUnsealedBackups::Refuse;

std::string g_strQQPath;
const std::string g_strAppTitle = "云匣";
// A reference, so it follows g_settings when that is replaced, unlike the copied server strings.
const std::string& g_strUserDbUrl = g_settings.m_strAccountUrl;

int g_bUpload = 1;

namespace yunxia {

std::list<std::string> FileList(std::uint32_t dataSelect)
{
    std::list<std::string> names;
    if (dataSelect & kSelectUserDb)
        names.push_front("user.db");
    if (dataSelect & kSelectMsgDb)
        names.push_back("msg.db");
    return names;
}

void ReadQQPathFromRegistry()
{
    // When no folder is found, the earlier path stays.
    if (auto folder = FindQQInstallFolder(g_settings))
        g_strQQPath = *folder;
}

std::string DataLogName(const std::string& fileName)
{
    if (fileName == "user.db")
        return "个人信息";
    if (fileName == "msg.db")
        return "聊天记录";
    return fileName;
}

// Numbers above 2147483647 come out negative: 3000000000 gives "-1294967296".
std::string SignedQQText(std::uint32_t qq) { return std::to_string(static_cast<std::int32_t>(qq)); }

std::string PerNumberFolder() { return JoinPath(g_strQQPath, SignedQQText(g_uUserQQ)); }

std::string PerNumberFolderUnsigned() { return JoinPath(g_strQQPath, std::to_string(g_uUserQQ)); }

void StartSessionProfile(const SSettings& settings)
{
    g_settings = settings;
    g_strPOP3Server = g_settings.m_strDefaultPop3;
    g_strSMTPServer = g_settings.m_strDefaultSmtp;
}

void ResetSessionProfile()
{
    g_uUserQQ = 0;
    g_strUserPwd.clear();
    g_strUserMail.clear();
    g_strBackMailName.clear();
    g_strBackMailPwd.clear();
    g_dwDataSelect = 0;
    g_strPOP3Server = g_settings.m_strDefaultPop3;
    g_strSMTPServer = g_settings.m_strDefaultSmtp;
    g_uIntroUser = 0;
    g_strUserState.clear();
    g_strBackupPassphrase.clear();
    g_eUnsealedBackups = EUnsealedBackups::Refuse;
    g_strQQPath.clear();
    g_bUpload = 1;
}

} // namespace yunxia
