// login and register on top of the account client.
#include "account/AccountClient.h"
#include "account/SignUpRules.h"
#include "cli/CliPrompter.h"
#include "cli/CommandLine.h"
#include "cli/CommonOptions.h"
#include "cli/Commands.h"
#include "cli/Secrets.h"
#include "ops/SessionProfile.h"
#include "platform/Decimal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace yunxia::cli {
namespace {

// The data selection in the words of the sign-up dialog's check boxes.
std::string SelectionText(std::uint32_t select)
{
    // Parts are appended in bit order and the separator goes in only when something is already
    // there. Both bits give the two names joined by "；", the message bit alone gives just "聊天记录",
    // and no bits give "（无）".
    std::string text;
    if (select & kSelectUserDb)
        text = "个人信息、个人设置、好友分组等";
    if (select & kSelectMsgDb)
        text += text.empty() ? "聊天记录" : "；聊天记录";
    return text.empty() ? "（无）" : text;
}

// The ten settings under the labels the sign-up and mail-server dialogs give them.
// Passwords are never printed.
void PrintProfile()
{
    std::printf("您的帐号：%u\n", g_uUserQQ);
    std::printf("您的密码：***\n");
    std::printf("您的邮箱：%s\n", g_strUserMail.c_str());
    std::printf("备份邮箱：%s\n", g_strBackMailName.c_str());
    std::printf("邮箱密码：***\n");
    std::printf("上传/下载数据：%s\n", SelectionText(g_dwDataSelect).c_str());
    std::printf("备份邮箱Pop3收信服务器：%s\n", g_strPOP3Server.c_str());
    std::printf("备份邮箱SMTP发信服务器：%s\n", g_strSMTPServer.c_str());
    std::printf("推荐人：%u\n", g_uIntroUser);
    // A state other than these two words is printed as it stands, so it still shows up in the
    // listing.
    std::printf("帐号类型：%s\n", g_strUserState == "pubuser" ? "公共帐号" : g_strUserState == "reguser" ? "注册用户" : g_strUserState.c_str());
}

} // namespace

// The two failures differ in exit code: no password to be had is a usage error (2), a login that
// does not succeed is 1. The number and password are written to the profile before the request and
// stay there when it fails.
int LogInToAccount(std::uint32_t qq)
{
    auto password = ReadSecret("YUNXIA_ACCOUNT_PASSWORD", "帐号密码");
    if (!password)
        return UsageError("没有帐号密码：请设置 YUNXIA_ACCOUNT_PASSWORD 或在终端中运行");
    g_uUserQQ = qq;
    g_strUserPwd = *password;
    CAccountClient client;
    if (!client.Login(SignedQQText(qq), *password)) {
        std::fprintf(stderr, "yunxia-cli: 登录没有成功\n");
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
    // RequiredQQ replaces this with its own code on failure.
    int code = kExitUsage;
    auto qq = RequiredQQ(line, code);
    if (!qq)
        return code;
    CCliPrompter prompter(false);
    // Declared after the prompter so that it is destroyed first: the pointer is uninstalled before
    // the object it points to is gone.
    CPrompterScope scope(&prompter);
    code = LogInToAccount(*qq);
    if (code == kExitOk)
        PrintProfile();
    return code;
}

// Options are checked before any password is asked for, and the profile fields are written only
// after every check has passed, so a usage error leaves them as they were.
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
        return UsageError("需要 --mail ADDR 和 --mailbox ADDR");
    // Without --select both parts are chosen. This differs from --select none, which parses to 0
    // and is kept as an empty selection.
    std::uint32_t select = kSelectUserDb | kSelectMsgDb;
    if (auto text = line.Value("select")) {
        auto parsed = ParseSelection(*text);
        if (!parsed)
            return UsageError("--select 须是 user,msg、user、msg 或 none：" + *text);
        select = *parsed;
    }
    std::uint32_t referrer = 0;
    if (auto text = line.Value("referrer")) {
        auto parsed = ParseDecimal<std::uint32_t>(*text);
        if (!parsed)
            return UsageError("--referrer 须是QQ号码（只含数字）：" + *text);
        referrer = *parsed;
    }
    // With allowEmpty true, "--smtp=" passes the check and later stores an empty server name.
    if (!CheckServerOption(line, "smtp", true, code) || !CheckServerOption(line, "pop3", true, code))
        return code;
    auto password = ReadSecret("YUNXIA_ACCOUNT_PASSWORD", "新帐号密码");
    if (!password)
        return UsageError("没有帐号密码：请设置 YUNXIA_ACCOUNT_PASSWORD 或在终端中运行");
    // The sign-up dialog's checks, in its order and with its words; nothing is sent unless
    // they pass. A typed password is confirmed as the dialog's second field would.
    std::string confirm = *password;
    // With the variable set nobody typed the password, so confirm stays equal to it. Otherwise a
    // second prompt that yields nothing becomes an empty string, which cannot match a non-empty
    // password.
    if (std::getenv("YUNXIA_ACCOUNT_PASSWORD") == nullptr) {
        auto again = ReadSecret("YUNXIA_ACCOUNT_PASSWORD", "再次输入新帐号密码");
        confirm = again.value_or("");
    }
    if (const std::string problem = SignUpProblem({ *qq, *password, confirm, *mail, *mailbox }); !problem.empty())
        return UsageError(problem);
    // Asked for last, so that sign-up details that are turned down do not cost the user another
    // prompt.
    auto mailboxPassword = ReadSecret("YUNXIA_MAILBOX_PASSWORD", "备份邮箱密码");
    if (!mailboxPassword)
        return UsageError("没有邮箱密码：请设置 YUNXIA_MAILBOX_PASSWORD 或在终端中运行");

    // AddUser is called without arguments, so the details must be in the profile before the call.
    g_uUserQQ = *qq;
    g_strUserPwd = *password;
    g_strUserMail = *mail;
    g_strBackMailName = *mailbox;
    g_strBackMailPwd = *mailboxPassword;
    g_dwDataSelect = select;
    g_uIntroUser = referrer;
    // An option left out keeps the server already in the profile; only a given one replaces it.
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
