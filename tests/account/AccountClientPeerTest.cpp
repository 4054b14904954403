// CAccountClient against a scripted HTTP peer: the exact requests it sends, and answers a
// correct service never gives (cut, NUL, error pages, malformed fields, no server at all).
#include "account/AccountClient.h"
#include "account/AccountText.h"
#include "account/AccountTransport.h"
#include "ops/SessionProfile.h"
#include "platform/Settings.h"
#include "tools/RecordingPrompter.h"
#include "tools/ScriptedPeer.h"

#include <gtest/gtest.h>

#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using yunxia::test::CRecordingPrompter;
using yunxia::test::CScriptedPeer;

// Runs CAccountClient's login, sign-up and update calls against canned HTTP responses and checks
// the request line, the return value, the messages shown and the profile globals afterwards.
// Exchange does one round: it starts a peer, points the account base URL at it, makes the call and
// hands back the request's lines. Two tests use a port without a listener instead, for failed
// connections and for text refused before sending. The base URL, the profile and the remembered
// login outlive a single call, so the fixture resets them around each test.
const std::string kAnswer =
    "g_uUserQQ=123457<BR>g_strUserPwd=pw<BR>g_strUserMail=m@x<BR>g_strBackMailName=b@x<BR>"
    "g_strBackMailPwd=bp<BR>g_dwDataSelect=3<BR>g_strPOP3Server=pop<BR>g_strSMTPServer=smtp<BR>"
    "g_uIntroUser=1000<BR>g_strUserState=reguser<BR>";

const std::string kNotRegistered = "QQ号码还没有注册或者密码错误！";
const std::string kUpdateFailed = "更新失败，请检查网络是否正常！";

// The length counts the body's bytes, embedded NULs included, so the client receives the whole
// body and a test can see where it stops reading. Statuses other than 200 share one reason phrase;
// the cases vary only the number.
std::string Http(const std::string& body, int status = 200)
{
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error")
        + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Swaps the seven letters of "reguser" and leaves the other fields as they are, so a case differs
// from the good answer in its state alone.
std::string WithState(const std::string& state)
{
    std::string answer = kAnswer;
    return answer.replace(answer.find("reguser"), 7, state);
}

// A loopback port that nobody listens on.
int ClosedPort()
{
    // The port is left at 0, so bind picks a free one and getsockname reads it back. Once the
    // socket is closed, a connection to that port is refused at once and no timeout has to be
    // waited for.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Holds what the tests share. The reset before a test gives it an empty profile and no remembered
// login; the one after it also takes back the base URL, which would otherwise still point at a
// peer that is gone.
class AccountClientPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        yunxia::ResetSessionProfile();
        yunxia::ForgetLogin();
    }
    void TearDown() override
    {
        yunxia::SetAccountBaseUrl("");
        yunxia::ResetSessionProfile();
        yunxia::ForgetLogin();
    }

    // Serves one canned response to whatever request `call` makes; the request's lines.
    std::vector<std::string> Exchange(const std::string& response, const std::function<void()>& call)
    {
        CScriptedPeer peer;
        // The script covers one request and then closes, so each call under test needs its own
        // Exchange.
        peer.SkipUntil("").Send(response).Close();
        EXPECT_TRUE(peer.Start());
        // Set only after Start, because the address of the peer goes into the URL.
        yunxia::SetAccountBaseUrl("http://" + peer.Address() + "/cn/tarn/tarn_userdb/");
        call();
        // The peer has to be finished before its lines are read, so that they hold the complete
        // request.
        peer.Finish();
        return peer.Lines();
    }

    // Gives the first line that starts with the name, a colon and a blank, matched with case. A
    // header that is absent gives an empty string, which is how the tests check that no
    // Authorization was sent.
    static std::string Header(const std::vector<std::string>& lines, const std::string& name)
    {
        for (const auto& line : lines)
            if (line.rfind(name + ": ", 0) == 0)
                return line.substr(name.size() + 2);
        return {};
    }

    // Collects the messages the calls show. Tests that loop over cases clear it in each round, so
    // that a message from one case is not counted in the next.
    CRecordingPrompter m_prompter;
    CAccountClient m_client;
};

// The password holds the characters that would break a query if sent raw: '&' and '=' become %26
// and %3D, the blank %20 and not '+', and the Chinese character its two GBK bytes, C3 DC. No
// Authorization is expected, as there was no earlier login to prove.
TEST_F(AccountClientPeerTest, LoginSendsOneGetWithEncodedValues)
{
    g_uUserQQ = 123457;
    bool ok = false;
    auto lines = Exchange(Http(kAnswer), [&] { ok = m_client.Login("123457", "a&b=c d密"); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "GET /cn/tarn/tarn_userdb/tarn_userlogin7.asp?userqq=123457&userpwd=a%26b%3Dc%20d%C3%DC HTTP/1.1");
    EXPECT_EQ(Header(lines, "Authorization"), "");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(m_prompter.Texts().empty());
    EXPECT_EQ(g_strBackMailName, "b@x");
}

// The number is written as a signed 32-bit value, and the last digit of that text picks the
// script. 3000000000 becomes 3000000000 - 4294967296 = -1294967296, so its script ends in 6,
// although the unsigned number ends in 0.
TEST_F(AccountClientPeerTest, TheLastDigitOfThePercentDTextPicksTheScript)
{
    const struct {
        std::uint32_t qq;
        const char* login;
        const char* add;
    } cases[] = {
        { 123457, "/tarn_userlogin7.asp?userqq=123457&", "/tarn_adduser7.asp?g_uUserQQ=123457&" },
        { 10, "/tarn_userlogin0.asp?userqq=10&", "/tarn_adduser0.asp?g_uUserQQ=10&" },
        { 3000000000u, "/tarn_userlogin6.asp?userqq=-1294967296&", "/tarn_adduser6.asp?g_uUserQQ=-1294967296&" },
    };
    for (const auto& c : cases) {
        g_uUserQQ = c.qq;
        auto login = Exchange(Http("Not Register"), [&] { m_client.Login(yunxia::SignedQQText(c.qq), "p"); });
        auto add = Exchange(Http("tarok"), [&] { m_client.AddUser(); });
        // Set again so that the update does not depend on what the two calls before it left in the
        // profile.
        g_uUserQQ = c.qq;
        auto update = Exchange(Http("updateok"), [&] { m_client.UpdateUser(); });
        ASSERT_FALSE(login.empty() || add.empty() || update.empty());
        EXPECT_NE(login[0].find(c.login), std::string::npos) << login[0];
        EXPECT_NE(add[0].find(c.add), std::string::npos) << add[0];
        // Position 6 is just behind "/tarn_", and "adduser" has seven letters, so
        // "/tarn_adduser7.asp" becomes "/tarn_updateuser7.asp". The query's start is the same for
        // both scripts.
        std::string updateScript = std::string(c.add).replace(6, 7, "updateuser");
        EXPECT_NE(update[0].find(updateScript), std::string::npos) << update[0];
    }
}

// An empty POP3 server and an empty mailbox password are replaced in the request, while the SMTP
// server that is set goes out unchanged but for its encoded colon.
TEST_F(AccountClientPeerTest, SignUpRequestCarriesTheSubstitutes)
{
    g_uUserQQ = 123457;
    g_strUserPwd = "p&=";
    g_strUserMail = "me@x";
    g_strBackMailName = "box@x";
    g_dwDataSelect = 2;
    g_strPOP3Server.clear();
    g_strSMTPServer = "smtp.x:2525";
    bool ok = false;
    auto lines = Exchange(Http("tarok"), [&] { ok = m_client.AddUser(); });
    ASSERT_FALSE(lines.empty());
    // Taken from the settings and encoded as the client does it, so the test holds whatever
    // fallback server is configured.
    const std::string fallbackPop3 = *yunxia::EncodeQueryValue(g_settings.m_strFallbackPop3);
    EXPECT_EQ(lines[0],
        "GET /cn/tarn/tarn_userdb/tarn_adduser7.asp?g_uUserQQ=123457&g_strUserPwd=p%26%3D&g_strUserMail=me%40x"
        "&g_strBackMailName=box%40x&g_dwDataSelect=2&g_uIntroUser=0&g_strPOP3Server="
            + fallbackPop3 + "&g_strSMTPServer=smtp.x%3A2525&g_strBackMailPwd=ompq HTTP/1.1");
    EXPECT_TRUE(ok);
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "注册成功！" });
    // The substitute is kept in the profile as well, not just put into the query.
    EXPECT_EQ(g_strBackMailPwd, "ompq");
}

// The return value and the profile are judged apart: "RegUser" fills the profile and still fails
// the login, because the state must match exactly. An incomplete answer fills nothing. The body
// decides and not the status, so good fields sent with status 500 log in.
TEST_F(AccountClientPeerTest, LoginAnswers)
{
    // Fills the answer up to 4096 bytes, the part the client looks at. Without 11 of these blanks
    // "Not Register" starts at offset 4085 and its final "r" falls on 4096, just outside, so it is
    // not recognised. In the other case the closing '>' of the last <BR> falls on 4096, and the
    // answer counts as incomplete.
    const std::string padding(4096 - kAnswer.size(), ' ');
    const struct {
        const char* name;
        std::string response;
        bool ok;
        std::vector<std::string> messages;
        bool filled; // the profile holds the answer's fields afterwards
    } cases[] = {
        { "registered user", Http(kAnswer), true, {}, true },
        { "public account", Http(WithState("pubuser")), true,
            { "公共帐号不能修改和保存个人设置，建议注册个人QQ帐号！" }, true },
        { "Not Register before anything", Http(kAnswer + "Not Register"), false, { kNotRegistered }, false },
        { "state with a trailing blank", Http(WithState("reguser ")), false, {}, true },
        { "state in capitals", Http(WithState("RegUser")), false, {}, true },
        { "a key missing", Http(std::string(kAnswer).erase(kAnswer.find("g_strUserMail"), 22)), false, {}, false },
        { "the last <BR> missing", Http(kAnswer.substr(0, kAnswer.size() - 4)), false, {}, false },
        // "Not Registe" lies inside the 4096 bytes, the final "r" beyond.
        { "Not Register across 4096 bytes", Http(kAnswer + padding.substr(11) + "Not Register"), true, {}, true },
        { "the last <BR> beyond 4096 bytes", Http(kAnswer.substr(0, kAnswer.size() - 4) + padding + " <BR>"), false, {}, false },
        { "Not Register after a NUL", Http(kAnswer + std::string(1, '\0') + "Not Register"), true, {}, true },
        { "fields after a NUL", Http(std::string(1, '\0') + kAnswer), false, {}, false },
        { "error page, status 500", Http("<html>Internal Server Error</html>", 500), false, {}, false },
        { "fields with status 500", Http(kAnswer, 500), true, {}, true },
    };
    for (const auto& c : cases) {
        // Without this the fields of an earlier good answer would still be there, and a case that
        // should fill nothing would find them. It has to come before the number and password are
        // set.
        yunxia::ResetSessionProfile();
        m_prompter.Clear();
        g_uUserQQ = 123457;
        g_strUserPwd = "pw";
        // Starts as the opposite of what is expected, so a call that never ran cannot pass.
        bool ok = !c.ok;
        Exchange(c.response, [&] { ok = m_client.Login("123457", "pw"); });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(m_prompter.Texts(), c.messages) << c.name;
        EXPECT_EQ(g_strBackMailName, c.filled ? "b@x" : "") << c.name;
        // One text field and one number stand for the whole profile; 0 is what the reset leaves
        // behind.
        EXPECT_EQ(g_uIntroUser, c.filled ? 1000u : 0u) << c.name;
    }
}

// Success needs "tarok" within the first 1024 bytes and before a NUL. After 1019 filler bytes the
// five letters end exactly at 1024 and count; after 1020 the "k" lies outside and they do not. The
// text for a taken number wins when both occur, and an answer with neither fails without a
// message.
TEST_F(AccountClientPeerTest, SignUpAnswers)
{
    const struct {
        const char* name;
        std::string response;
        bool ok;
        std::vector<std::string> messages;
    } cases[] = {
        { "tarok", Http("tarok"), true, { "注册成功！" } },
        { "taken", Http("This QQ number has registered."), false, { "这个QQ号码已经注册过了。" } },
        { "both: taken decides", Http("tarok This QQ number has registered."), false, { "这个QQ号码已经注册过了。" } },
        { "neither", Http("bad request"), false, {} },
        { "tarok wholly inside 1024 bytes", Http(std::string(1019, 'x') + "tarok"), true, { "注册成功！" } },
        { "tarok across 1024 bytes", Http(std::string(1020, 'x') + "tarok"), false, {} },
        { "tarok after a NUL", Http(std::string("x\0tarok", 7)), false, {} },
    };
    for (const auto& c : cases) {
        m_prompter.Clear();
        g_uUserQQ = 5;
        bool ok = !c.ok;
        Exchange(c.response, [&] { ok = m_client.AddUser(); });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(m_prompter.Texts(), c.messages) << c.name;
    }
}

// UpdateUser returns true whenever an answer came back, even a 403 or 500, so true does not mean
// that the settings were saved. Only the message tells: success, unknown number, or the general
// failure for everything else, including a keyword that starts at offset 1024.
TEST_F(AccountClientPeerTest, UpdateAnswersAllCompleteTheRequest)
{
    const struct {
        const char* name;
        std::string response;
        std::string message;
    } cases[] = {
        { "updated", Http("updateok"), "用户设置更新成功！" },
        { "unknown number", Http("No such QQ number in DB"), "没有这个QQ号码！" },
        { "both: unknown decides", Http("updateok No such QQ number in DB"), "没有这个QQ号码！" },
        { "empty", Http(""), kUpdateFailed },
        { "error page, status 500", Http("<html>Internal Server Error</html>", 500), kUpdateFailed },
        { "refused", Http("update refused", 403), kUpdateFailed },
        { "keyword beyond 1024 bytes", Http(std::string(1024, ' ') + "updateok"), kUpdateFailed },
    };
    for (const auto& c : cases) {
        m_prompter.Clear();
        g_uUserQQ = 5;
        // Every case expects true, so starting from false makes a call that did not run show up.
        bool ok = false;
        Exchange(c.response, [&] { ok = m_client.UpdateUser(); });
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { c.message }) << c.name;
    }
}

// An update carries the account's proof in a Basic Authorization header, taken from the last login
// and not from the profile alone: the first request here has the number set but no login behind
// it, and goes out without the header.
TEST_F(AccountClientPeerTest, UpdateProvesTheLastLogin)
{
    g_uUserQQ = 123457;
    auto before = Exchange(Http("update refused", 403), [&] { m_client.UpdateUser(); });
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(Header(before, "Authorization"), "");

    ASSERT_FALSE(Exchange(Http(kAnswer), [&] { EXPECT_TRUE(m_client.Login("123457", "pw")); }).empty());
    auto lines = Exchange(Http("updateok"), [&] { m_client.UpdateUser(); });
    EXPECT_EQ(Header(lines, "Authorization"), "Basic MTIzNDU3OnB3"); // 123457:pw
    // The query still holds exactly the nine keys.
    ASSERT_FALSE(lines.empty());
    const std::string query = lines[0].substr(lines[0].find('?') + 1);
    // Eight '&' separate nine keys; a proof added to the query instead of the header would raise
    // the count.
    EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 8);

    // After an update that set a new password, that one proves the account.
    g_strUserPwd = "fresh";
    // This answer accepts the new password, but only a later request can show which one is now
    // used, hence the second update.
    Exchange(Http("updateok"), [&] { m_client.UpdateUser(); });
    auto after = Exchange(Http("updateok"), [&] { m_client.UpdateUser(); });
    EXPECT_EQ(Header(after, "Authorization"), "Basic MTIzNDU3OmZyZXNo"); // 123457:fresh
}

// A failed connection makes all three calls return false with one error message each. This is the
// counterpart to the update answers above, where even an error page counts as a completed request.
TEST_F(AccountClientPeerTest, NoServerShowsTheTransportsTextAndFails)
{
    yunxia::SetAccountBaseUrl("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/cn/tarn/tarn_userdb/");
    g_uUserQQ = 5;
    // Emptied before the loop, so that the check at the end can tell that the calls filled them
    // in.
    g_strPOP3Server.clear();
    g_strBackMailPwd.clear();
    const std::vector<std::pair<const char*, std::function<bool()>>> calls {
        { "Login", [&] { return m_client.Login("5", "pw"); } },
        { "AddUser", [&] { return m_client.AddUser(); } },
        { "UpdateUser", [&] { return m_client.UpdateUser(); } },
    };
    for (const auto& [name, call] : calls) {
        m_prompter.Clear();
        EXPECT_FALSE(call()) << name;
        auto records = m_prompter.Records();
        // Stops the test on a wrong count, since the lines below read the first record.
        ASSERT_EQ(records.size(), 1u) << name;
        // In the user's words, never curl's English.
        EXPECT_EQ(records[0].text, "无法连接账户服务：连接被拒绝") << records[0].text;
        EXPECT_EQ(records[0].icon, yunxia::PromptIcon::Error) << name;
    }
    // The substitutes were made although the requests failed.
    EXPECT_EQ(g_strPOP3Server, g_settings.m_strFallbackPop3);
    EXPECT_EQ(g_strBackMailPwd, "ompq");
}

// The closed port shows that nothing was sent: had the client tried to connect, the message would
// be the one about a refused connection and would not mention GBK.
TEST_F(AccountClientPeerTest, TextGbkCannotWriteIsRefusedBeforeSending)
{
    yunxia::SetAccountBaseUrl("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/cn/tarn/tarn_userdb/");
    g_uUserQQ = 5;
    // These four UTF-8 bytes are an emoji, U+1F600, which has no GBK code. It is tried in a
    // profile field for the sign-up and in the password for the login.
    g_strUserMail = "\xF0\x9F\x98\x80@x";
    EXPECT_FALSE(m_client.AddUser());
    EXPECT_FALSE(m_client.Login("5", "\xF0\x9F\x98\x80"));
    auto texts = m_prompter.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("GBK"), std::string::npos);
}

} // namespace
