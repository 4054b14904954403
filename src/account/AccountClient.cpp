/*
 * Turns login, sign-up and settings updates into single GET requests to the account service and
 * tells the user the outcome through the current prompter. Text is first encoded for the query,
 * then Request sends it, and the caller searches the answer for the protocol's marker words. The
 * session is shared through the g_ user globals and the remembered login: Login records the
 * credentials that a later UpdateUser sends along.
 */
#include "account/AccountClient.h"

#include "account/AccountText.h"
#include "account/AccountTransport.h"
#include "ops/SessionProfile.h"
#include "platform/Prompter.h"
#include "service/AccountProtocol.h"

#include <optional>

namespace {

using yunxia::PromptButtons;
using yunxia::PromptIcon;
namespace protocol = yunxia::protocol;

void Say(const std::string& text, PromptIcon icon)
{
    yunxia::CurrentPrompter().Ask(text, PromptButtons::Ok, icon);
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The last character of the "%d" text of the number: which of the ten script copies serves it.
char ScriptDigit() { return yunxia::SignedQQText(g_uUserQQ).back(); }

// One GET of base + script + digit + ".asp?" + query. On a transport failure the user is
// shown why and the result is false; otherwise answer holds the text.
bool Request(const char* script, const std::string& query, std::size_t limit,
    const std::optional<yunxia::SAccountCredentials>& credentials, std::string& answer)
{
    // The digit follows g_uUserQQ, not the query, so Login's qqText has no influence on which copy
    // is asked. A number of 123456 picks the copy ending in 6.
    const std::string url = yunxia::AccountBaseUrl() + script + ScriptDigit() + protocol::kScriptSuffix + "?" + query;
    auto transport = yunxia::TransportFor(url);
    if (!transport) {
        Say("帐号服务地址无法使用，请检查 YUNXIA_ACCOUNT_URL。", PromptIcon::Error);
        return false;
    }
    std::string body;
    std::string error;
    if (!transport->Get(url, limit, credentials, body, error)) {
        Say("无法连接账户服务：" + error, PromptIcon::Error);
        return false;
    }
    answer = yunxia::AnswerText(body, limit);
    return true;
}

void SayNotGbk() { Say("帐号资料中有无法用GBK编码表示的字符，请修改后再试。", PromptIcon::Warning); }

} // namespace

// Returns true only for the public and registered states, and only these two remember the
// credentials. The refusal marker is looked for before the answer is parsed as a record.
bool CAccountClient::Login(const std::string& qqText, const std::string& password)
{
    auto encodedQQ = yunxia::EncodeQueryValue(qqText);
    auto encodedPassword = yunxia::EncodeQueryValue(password);
    if (!encodedQQ || !encodedPassword) {
        SayNotGbk();
        return false;
    }
    std::string answer;
    if (!Request(protocol::kScriptLogin,
            std::string(protocol::kLoginQQ) + "=" + *encodedQQ + "&" + protocol::kLoginPassword + "=" + *encodedPassword,
            protocol::kLoginAnswerLimit,
            std::nullopt, answer))
        return false;
    if (Contains(answer, protocol::kNotRegistered)) {
        Say("QQ号码还没有注册或者密码错误！", PromptIcon::Warning);
        return false;
    }
    if (!ParseUserRecord(answer))
        return false;
    // g_strUserState is read only after ParseUserRecord has succeeded on this answer.
    if (g_strUserState == protocol::kStatePublic) {
        yunxia::RememberLogin({ qqText, password });
        Say("公共帐号不能修改和保存个人设置，建议注册个人QQ帐号！", PromptIcon::Information);
        return true;
    }
    if (g_strUserState == protocol::kStateRegistered) {
        yunxia::RememberLogin({ qqText, password });
        return true;
    }
    // Any other state ends the login without a message here, and the previously remembered login
    // stays as it was.
    return false;
}

bool CAccountClient::AddUser()
{
    // An empty query means that a field could not be encoded, so nothing is sent.
    std::string query = BuildUserQuery();
    if (query.empty()) {
        SayNotGbk();
        return false;
    }
    std::string answer;
    if (!Request(protocol::kScriptAddUser, query, protocol::kUserAnswerLimit, std::nullopt, answer))
        return false;
    if (Contains(answer, protocol::kAlreadyRegistered)) {
        Say("这个QQ号码已经注册过了。", PromptIcon::Warning);
        return false;
    }
    if (Contains(answer, protocol::kSignUpOk)) {
        Say("注册成功！", PromptIcon::Information);
        return true;
    }
    // An answer with neither marker counts as failure, with no message shown here.
    return false;
}

bool CAccountClient::UpdateUser()
{
    std::string query = BuildUserQuery();
    if (query.empty()) {
        SayNotGbk();
        return false;
    }
    std::string answer;
    // The proof comes from the remembered login because g_strUserPwd may already hold the new
    // password.
    if (!Request(protocol::kScriptUpdateUser, query, protocol::kUserAnswerLimit, yunxia::LastLogin(), answer))
        return false;
    if (Contains(answer, protocol::kNoSuchNumber)) {
        Say("没有这个QQ号码！", PromptIcon::Warning);
    } else if (Contains(answer, protocol::kUpdateOk)) {
        // The account now has the password just sent; later updates must prove that one.
        yunxia::RememberLogin({ yunxia::SignedQQText(g_uUserQQ), g_strUserPwd });
        Say("用户设置更新成功！", PromptIcon::Information);
    } else {
        Say("更新失败，请检查网络是否正常！", PromptIcon::Warning);
    }
    // True means that an answer arrived, even one that refused the update; false means that
    // nothing was sent or the transport failed.
    return true;
}
