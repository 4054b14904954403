// login and register on top of the account client.
#include "account/AccountClient.h"
#include "cli/CliPrompter.h"
#include "cli/CommandLine.h"
#include "cli/CommonOptions.h"
#include "cli/Commands.h"
#include "cli/Secrets.h"
#include "ops/SessionProfile.h"

#include <cstdio>

namespace yunxia::cli {
namespace {

void PrintProfile()
{
    // Passwords are never printed.
    std::printf("g_uUserQQ: %u\n", g_uUserQQ);
    std::printf("g_strUserPwd: ***\n");
    std::printf("g_strUserMail: %s\n", g_strUserMail.c_str());
    std::printf("g_strBackMailName: %s\n", g_strBackMailName.c_str());
    std::printf("g_strBackMailPwd: ***\n");
    std::printf("g_dwDataSelect: %u\n", g_dwDataSelect);
    std::printf("g_strPOP3Server: %s\n", g_strPOP3Server.c_str());
    std::printf("g_strSMTPServer: %s\n", g_strSMTPServer.c_str());
    std::printf("g_uIntroUser: %u\n", g_uIntroUser);
    std::printf("g_strUserState: %s\n", g_strUserState.c_str());
}

} // namespace

int LogInToAccount(std::uint32_t qq)
{
    auto password = ReadSecret("YUNXIA_ACCOUNT_PASSWORD", "account password");
    if (!password)
        return UsageError("no account password: set YUNXIA_ACCOUNT_PASSWORD or run at a terminal");
    g_uUserQQ = qq;
    g_strUserPwd = *password;
    CAccountClient client;
    if (!client.Login(SignedQQText(qq), *password)) {
        std::fprintf(stderr, "yunxia-cli: the login was not accepted\n");
        return kExitFailed;
    }
    return kExitOk;
}

int RunLogin(const std::vector<std::string>& args)
{
    CCommandLine line;
    std::string error;
    if (!line.Parse(args, { { "qq" }, {} }, error))
        return UsageError(error);
    int code = kExitUsage;
    auto qq = RequiredQQ(line, code);
    if (!qq)
        return code;
    CCliPrompter prompter(false);
    CPrompterScope scope(&prompter);
    code = LogInToAccount(*qq);
    if (code == kExitOk)
        PrintProfile();
    return code;
}

int RunRegister(const std::vector<std::string>& args)
{
    CCommandLine line;
    std::string error;
    if (!line.Parse(args, { { "qq", "mail", "mailbox", "smtp", "pop3", "select", "referrer" }, {} }, error))
        return UsageError(error);
    int code = kExitUsage;
    auto qq = RequiredQQ(line, code);
    if (!qq)
        return code;
    auto mail = line.Value("mail");
    auto mailbox = line.Value("mailbox");
    if (!mail || !mailbox)
        return UsageError("--mail ADDR and --mailbox ADDR are required");
    std::uint32_t select = kSelectUserDb | kSelectMsgDb;
    if (auto text = line.Value("select")) {
        auto parsed = ParseSelection(*text);
        if (!parsed)
            return UsageError("--select takes user,msg, user, msg or none: " + *text);
        select = *parsed;
    }
    std::uint32_t referrer = 0;
    if (auto text = line.Value("referrer")) {
        auto parsed = ParseNumber(*text);
        if (!parsed)
            return UsageError("--referrer needs a QQ number (digits only): " + *text);
        referrer = *parsed;
    }
    auto password = ReadSecret("YUNXIA_ACCOUNT_PASSWORD", "new account password");
    if (!password)
        return UsageError("no account password: set YUNXIA_ACCOUNT_PASSWORD or run at a terminal");
    auto mailboxPassword = ReadSecret("YUNXIA_MAILBOX_PASSWORD", "backup mailbox password");
    if (!mailboxPassword)
        return UsageError("no mailbox password: set YUNXIA_MAILBOX_PASSWORD or run at a terminal");

    g_uUserQQ = *qq;
    g_strUserPwd = *password;
    g_strUserMail = *mail;
    g_strBackMailName = *mailbox;
    g_strBackMailPwd = *mailboxPassword;
    g_dwDataSelect = select;
    g_uIntroUser = referrer;
    if (auto server = line.Value("smtp"))
        g_strSMTPServer = *server;
    if (auto server = line.Value("pop3"))
        g_strPOP3Server = *server;

    CCliPrompter prompter(false);
    CPrompterScope scope(&prompter);
    CAccountClient client;
    return client.AddUser() ? kExitOk : kExitFailed;
}

} // namespace yunxia::cli
