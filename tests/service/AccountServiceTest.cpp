// The request handler on a throwaway database: scripts, digits, refusals and the layout of
// its answers. The full road through HTTP and the client is in integration/account.
#include "platform/Gbk.h"
#include "service/AccountService.h"
#include "service/SqliteAccountStore.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

// Every test gets its own folder, database and service. Members are destroyed in reverse order, so
// the service goes before the store it was built on, and the store before the folder holding its
// file.
class AccountServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_store = OpenSqliteAccountStore(m_folder.Path() + "/accounts.sqlite", error);
        ASSERT_TRUE(m_store) << error;
        m_service = std::make_unique<CAccountService>(*m_store, EHashCost::Minimum);
        // Creates account 1000, the public one. Tests rely on it being there, with this password,
        // before they sign anyone up.
        ASSERT_TRUE(m_service->SeedPublicAccount("public-pw"));
    }

    // Calls the handler directly, with the query still percent-encoded as a client would send it.
    // Credentials stand for HTTP Basic authentication and are absent unless a test passes them.
    SServiceReply Get(const std::string& script, const std::string& query,
        std::optional<SBasicCredentials> credentials = std::nullopt)
    {
        return m_service->Handle({ std::string(kScriptFolder) + script, query, std::move(credentials), "" });
    }

    // Signs up 123457 with password "pw".
    void AddAccount()
    {
        // The script ends in 7 because the number does; any other copy would refuse the request.
        // The %40 in the addresses decodes to "@".
        auto reply = Get("tarn_adduser7.asp",
            "g_uUserQQ=123457&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn&g_dwDataSelect=3"
            "&g_uIntroUser=1000&g_strPOP3Server=pop&g_strSMTPServer=smtp&g_strBackMailPwd=bp");
        // A failed ASSERT here leaves only this helper; the calling test still runs on.
        ASSERT_EQ(reply.body, "tarok");
    }

    test::CTempFolder m_folder;
    // Reads past the service, so a test sees what was really kept. An empty result means there is
    // no such account.
    std::optional<SAccountRecord> Stored(std::uint32_t qq) { return m_store->Find(qq).record; }

    std::unique_ptr<IAccountStore> m_store;
    std::unique_ptr<CAccountService> m_service;
};

TEST_F(AccountServiceTest, LoginAnswersTheTenFieldsInOrder)
{
    AddAccount();
    auto reply = Get("tarn_userlogin7.asp", "userqq=123457&userpwd=pw");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body,
        "g_uUserQQ=123457<BR>g_strUserPwd=pw<BR>g_strUserMail=m@x.cn<BR>g_strBackMailName=b@x.cn<BR>"
        "g_strBackMailPwd=bp<BR>g_dwDataSelect=3<BR>g_strPOP3Server=pop<BR>g_strSMTPServer=smtp<BR>"
        "g_uIntroUser=1000<BR>g_strUserState=reguser<BR>");
    // Passwords are compared with regard to case.
    EXPECT_EQ(Get("tarn_userlogin7.asp", "userqq=123457&userpwd=PW").body, "Not Register");
    // The digit fits the number 123458, which nobody registered; the answer is the same as for a
    // wrong password.
    EXPECT_EQ(Get("tarn_userlogin8.asp", "userqq=123458&userpwd=pw").body, "Not Register");
    // Account 1000 is told apart by its state, "pubuser" instead of "reguser".
    EXPECT_NE(Get("tarn_userlogin0.asp", "userqq=1000&userpwd=public-pw").body.find("g_strUserState=pubuser<BR>"), std::string::npos);
}

TEST_F(AccountServiceTest, NumbersOfTwoToThe31AndMoreTravelAsNegativeDecimals)
{
    // -1294967296 stands for 3000000000, as 4294967296 - 1294967296 shows. The script copy is
    // chosen by the last digit of the signed text, here 6, and not by the 0 of the unsigned
    // number. A selection of -1 likewise stands for 4294967295.
    auto reply = Get("tarn_adduser6.asp", "g_uUserQQ=-1294967296&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn&g_dwDataSelect=-1");
    ASSERT_EQ(reply.body, "tarok");
    auto login = Get("tarn_userlogin6.asp", "userqq=-1294967296&userpwd=pw");
    // rfind with position 0 matches only at the start, so this means "begins with".
    EXPECT_EQ(login.body.rfind("g_uUserQQ=-1294967296<BR>", 0), 0u);
    EXPECT_NE(login.body.find("g_dwDataSelect=-1<BR>"), std::string::npos);
}

TEST_F(AccountServiceTest, AScriptCopyServesOnlyNumbersEndingInItsDigit)
{
    AddAccount();
    const struct {
        const char* script;
        const char* query;
    } cases[] = {
        { "tarn_userlogin3.asp", "userqq=123457&userpwd=pw" },
        { "tarn_adduser3.asp", "g_uUserQQ=555557&g_strUserPwd=pw" },
        { "tarn_updateuser3.asp", "g_uUserQQ=123457&g_strUserPwd=pw" },
        { "tarn_adduser7.asp", "g_uUserQQ=-1294967296&g_strUserPwd=pw" }, // its digit is 6
    };
    for (const auto& c : cases) {
        // The credentials are right for 123457, so it is the digit that makes even the update
        // fail.
        auto reply = Get(c.script, c.query, SBasicCredentials { "123457", "pw" });
        EXPECT_EQ(reply.status, 400) << c.script;
        // A refusal must hold none of the words found in regular answers, so that it cannot be
        // mistaken for one of them.
        for (const char* keyword : { "Not Register", "tarok", "registered", "updateok", "No such", "g_uUserQQ" })
            EXPECT_EQ(reply.body.find(keyword), std::string::npos) << c.script;
    }
    // The refused sign-up must not have left an account behind.
    EXPECT_FALSE(Stored(555557));
}

TEST_F(AccountServiceTest, SignUpOfATakenNumberIsRefused)
{
    AddAccount();
    EXPECT_EQ(Get("tarn_adduser7.asp", "g_uUserQQ=123457&g_strUserPwd=other&g_strUserMail=o%40x.cn&g_strBackMailName=o%40x.cn").body,
        "This QQ number has registered.");
    // The public number is taken as well. The query also lacks the mail addresses, yet the answer
    // names the taken number.
    EXPECT_EQ(Get("tarn_adduser0.asp", "g_uUserQQ=1000&g_strUserPwd=x").body, "This QQ number has registered.");
    // The first password still holds.
    EXPECT_NE(Get("tarn_userlogin7.asp", "userqq=123457&userpwd=pw").body, "Not Register");
}

TEST_F(AccountServiceTest, UpdatesNeedTheAccountsOwnCredentials)
{
    AddAccount();
    const std::string query = "g_uUserQQ=123457&g_strUserPwd=pw&g_strUserMail=new%40x.cn&g_strBackMailName=b%40x.cn"
                              "&g_dwDataSelect=1&g_uIntroUser=1000&g_strPOP3Server=p&g_strSMTPServer=s&g_strBackMailPwd=bp";
    // The query carries the right password in g_strUserPwd every time, so these cases show that it
    // does not count as proof. The credentials of another account, though valid for that account,
    // do not help either.
    const struct {
        const char* name;
        std::optional<SBasicCredentials> credentials;
    } refused[] = {
        { "none", std::nullopt },
        { "wrong password", SBasicCredentials { "123457", "PW" } },
        { "another account", SBasicCredentials { "1000", "public-pw" } },
        { "no number", SBasicCredentials { "", "pw" } },
    };
    for (const auto& c : refused) {
        auto reply = Get("tarn_updateuser7.asp", query, c.credentials);
        EXPECT_EQ(reply.status, 403) << c.name;
        EXPECT_EQ(reply.body, "update refused") << c.name;
    }
    // The answer alone is not enough: the stored mail must still be the one from sign-up.
    EXPECT_EQ(Stored(123457)->mail, "m@x.cn");

    EXPECT_EQ(Get("tarn_updateuser7.asp", query, SBasicCredentials { "123457", "pw" }).body, "updateok");
    EXPECT_EQ(Stored(123457)->mail, "new@x.cn");
    // The state is not part of the query, and an update must leave it as it was.
    EXPECT_EQ(Stored(123457)->state, "reguser");
}

// The credentials carry the old password and the query the new one. Afterwards the old one must
// stop working at once.
TEST_F(AccountServiceTest, AnUpdateCanChangeThePassword)
{
    AddAccount();
    ASSERT_EQ(Get("tarn_updateuser7.asp", "g_uUserQQ=123457&g_strUserPwd=fresh&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn",
                  SBasicCredentials { "123457", "pw" })
                  .body,
        "updateok");
    EXPECT_EQ(Get("tarn_userlogin7.asp", "userqq=123457&userpwd=pw").body, "Not Register");
    EXPECT_NE(Get("tarn_userlogin7.asp", "userqq=123457&userpwd=fresh").body, "Not Register");
}

TEST_F(AccountServiceTest, ThePublicAccountCannotBeChanged)
{
    // The credentials are the correct ones for account 1000, so the refusal comes from the account
    // being public.
    auto reply = Get("tarn_updateuser0.asp", "g_uUserQQ=1000&g_strUserPwd=mine", SBasicCredentials { "1000", "public-pw" });
    EXPECT_EQ(reply.status, 403);
    EXPECT_NE(Get("tarn_userlogin0.asp", "userqq=1000&userpwd=public-pw").body, "Not Register");
}

TEST_F(AccountServiceTest, AnUnknownNumberCostsAHashAndIsToldNothing)
{
    AddAccount();
    // A wrong password for an account and any password for a number without one: the same
    // work, the same answer, so neither login nor update tells which numbers exist.
    for (const char* number : { "123457", "777777" }) {
        const std::string n = number;
        // PasswordHashWork only counts up, so the difference around a request is the number of
        // hashes that request cost.
        std::uint64_t before = PasswordHashWork();
        EXPECT_EQ(Get("tarn_userlogin7.asp", "userqq=" + n + "&userpwd=guess").body, "Not Register") << n;
        // Exactly one hash for either number. Skipping it for an unknown number would make that
        // answer faster and give away which numbers exist.
        EXPECT_EQ(PasswordHashWork() - before, 1u) << n;
        before = PasswordHashWork();
        auto update = Get("tarn_updateuser7.asp", "g_uUserQQ=" + n + "&g_strUserPwd=guess&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn",
            SBasicCredentials { n, "guess" });
        // Status and text are those of any refused update, whether or not the account exists.
        EXPECT_EQ(update.status, 403) << n;
        EXPECT_EQ(update.body, "update refused") << n;
        EXPECT_EQ(PasswordHashWork() - before, 1u) << n;
    }
}

TEST_F(AccountServiceTest, SignUpAppliesTheDialogsRules)
{
    // Each entry breaks one rule and keeps the others, so the 400 can be traced to the rule it is
    // named after.
    const struct {
        const char* name;
        const char* query;
    } refused[] = {
        { "number 0", "g_uUserQQ=0&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn" },
        { "empty password", "g_uUserQQ=20&g_strUserPwd=&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn" },
        { "mail without @", "g_uUserQQ=30&g_strUserPwd=pw&g_strUserMail=mx.cn&g_strBackMailName=b%40x.cn" },
        { "mail without .", "g_uUserQQ=40&g_strUserPwd=pw&g_strUserMail=m%40xcn&g_strBackMailName=b%40x.cn" },
        { "backup mailbox without @", "g_uUserQQ=50&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=bx.cn" },
        { "no backup mailbox", "g_uUserQQ=60&g_strUserPwd=pw&g_strUserMail=m%40x.cn" },
    };
    for (const auto& c : refused) {
        const std::string query = c.query;
        // The number is read from behind the first "=", so g_uUserQQ has to come first in every
        // query; stoul stops at the "&". For "g_uUserQQ=20&..." this gives 20, hence digit 0 and
        // tarn_adduser0.asp. With the matching script the refusal cannot be due to the digit.
        const std::uint32_t qq = static_cast<std::uint32_t>(std::stoul(query.substr(query.find('=') + 1)));
        const char digit = std::to_string(qq).back();
        auto reply = Get(std::string("tarn_adduser") + digit + ".asp", query);
        EXPECT_EQ(reply.status, 400) << c.name;
        for (const char* keyword : { "tarok", "registered" })
            EXPECT_EQ(reply.body.find(keyword), std::string::npos) << c.name;
        EXPECT_FALSE(Stored(qq)) << c.name;
    }
    // The dot may come before the "@", as the dialog allows.
    EXPECT_EQ(Get("tarn_adduser0.asp", "g_uUserQQ=70&g_strUserPwd=pw&g_strUserMail=a.b%40c&g_strBackMailName=d.e%40f").body, "tarok");
    // An update may not empty the password either.
    AddAccount();
    // The credentials are right, so the answer is 400 for the empty password and not 403.
    auto emptied = Get("tarn_updateuser7.asp", "g_uUserQQ=123457&g_strUserPwd=&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn",
        SBasicCredentials { "123457", "pw" });
    EXPECT_EQ(emptied.status, 400);
    // The old password still logs in, so nothing of the refused update was written.
    EXPECT_NE(Get("tarn_userlogin7.asp", "userqq=123457&userpwd=pw").body, "Not Register");
}

TEST_F(AccountServiceTest, ThePublicPasswordFollowsTheSetting)
{
    // Seeding again over an existing public account replaces its password instead of leaving the
    // first one in place.
    ASSERT_TRUE(m_service->SeedPublicAccount("changed"));
    EXPECT_EQ(Get("tarn_userlogin0.asp", "userqq=1000&userpwd=public-pw").body, "Not Register");
    EXPECT_NE(Get("tarn_userlogin0.asp", "userqq=1000&userpwd=changed").body, "Not Register");
}

TEST_F(AccountServiceTest, RefusesWhatTheLoginAnswerCouldNotCarryBack)
{
    // Two such values make 8000 bytes, well over the limit of 4096, while a single one would still
    // fit.
    const std::string longValue(4000, 'a');
    // Appended to most cases so that the mail rules are met and only the named fault remains.
    const std::string mails = "&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn";
    // A value holding "<BR>" would end its field early in the login answer, and one holding "Not
    // Register" would make a successful login look refused. "Not Registered" counts too, since the
    // refusal is contained in it. Such values are therefore turned away at sign-up, before they
    // are stored.
    const struct {
        const char* name;
        std::string query;
    } cases[] = {
        { "<BR> in a value", "g_uUserQQ=5&g_strUserPwd=pw&g_strUserMail=a%40b.c%3CBR%3Eb&g_strBackMailName=b%40x.cn" },
        { "NUL in a value", "g_uUserQQ=5&g_strUserPwd=pw&g_strBackMailPwd=a%00b" + mails },
        { "<BR> in the password", "g_uUserQQ=5&g_strUserPwd=%3CBR%3E" + mails },
        { "the login refusal in a value", "g_uUserQQ=5&g_strUserPwd=pw&g_strSMTPServer=Not%20Register" + mails },
        { "the login refusal in the password", "g_uUserQQ=5&g_strUserPwd=Not%20Registered" + mails },
        { "answer over 4096 bytes",
            "g_uUserQQ=5&g_strUserPwd=pw&g_strUserMail=" + longValue + "%40x.cn&g_strBackMailName=" + longValue + "%40x.cn" },
        { "no password", "g_uUserQQ=5" + mails },
        { "number not a number", "g_uUserQQ=5x&g_strUserPwd=pw" + mails },
        { "selection not a number", "g_uUserQQ=5&g_strUserPwd=pw&g_dwDataSelect=abc" + mails },
    };
    for (const auto& c : cases) {
        // The number 5 goes with script copy 5, so the digit check passes.
        EXPECT_EQ(Get("tarn_adduser5.asp", c.query).status, 400) << c.name;
        EXPECT_FALSE(Stored(5)) << c.name;
    }
}

TEST_F(AccountServiceTest, AnswersGbk)
{
    // The escapes are GBK bytes: %C3%DC is 密 and %C4%E3%BA%C3 is 你好.
    ASSERT_EQ(Get("tarn_adduser5.asp", "g_uUserQQ=5&g_strUserPwd=%C3%DC&g_strUserMail=%C4%E3%BA%C3%40x.cn&g_strBackMailName=b%40x.cn").body,
        "tarok");
    auto body = Get("tarn_userlogin5.asp", "userqq=5&userpwd=%C3%DC").body;
    // The answer must hold the very bytes that were sent, not a UTF-8 form of them.
    EXPECT_NE(body.find("g_strUserMail=\xC4\xE3\xBA\xC3@x.cn<BR>"), std::string::npos);
    // The whole body has to convert as GBK. If it does not, the empty fallback makes the search
    // fail and with it the test.
    EXPECT_NE(GbkToUtf8(body).value_or("").find("g_strUserPwd=密<BR>"), std::string::npos);
}

TEST_F(AccountServiceTest, UnknownPathsAreNotFound)
{
    // In turn: no digit, a letter, two digits, a valid script in a foreign folder, and the bare
    // root. Handle is called directly because Get would put the script folder in front.
    for (const char* path : { "/cn/tarn/tarn_userdb/tarn_userlogin.asp", "/cn/tarn/tarn_userdb/tarn_userloginx.asp",
             "/cn/tarn/tarn_userdb/tarn_userlogin77.asp", "/other/tarn_userlogin7.asp", "/" })
        EXPECT_EQ(m_service->Handle({ path, "userqq=7&userpwd=x", std::nullopt, "" }).status, 404) << path;
    // The health check answers outside the script folder and without credentials.
    EXPECT_EQ(m_service->Handle({ "/healthz", "", std::nullopt, "" }).status, 200);
}

} // namespace
} // namespace yunxia
