// The client's three requests answered by the real service program over HTTP.
#include "account/AccountClient.h"
#include "account/AccountTransport.h"
#include "ops/SessionProfile.h"
#include "service/ServiceProcess.h"
#include "tools/RecordingPrompter.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using yunxia::test::CRecordingPrompter;
using yunxia::test::CServiceProcess;
using yunxia::test::CTempFolder;

// Runs sign-up, login and update through the account client against a service process started anew
// for each test, with its database in that test's own folder. Requests and answers pass through
// the global profile variables: a test fills them, AddUser and UpdateUser send them, and a
// successful Login writes the stored account back into them. The login remembered from the last
// Login is separate state, and updates depend on it. So a test signs up, logs in, changes globals,
// updates, then logs in again to see what was really stored.
const std::string kPublicPassword = "open-sesame-1000";

class AccountServiceRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The public account is never signed up by a test; its password reaches the service
        // through this setting. The service has to be running before BaseUrl is asked for, and a
        // failed start leaves SetUp here.
        ASSERT_TRUE(m_service.Start(m_folder.Path() + "/accounts.sqlite", m_folder.Path() + "/service.log",
            { "YUNXIA_PUBLIC_PASSWORD=" + kPublicPassword }))
            << m_service.Failure();
        yunxia::SetAccountBaseUrl(m_service.BaseUrl());
        yunxia::ResetSessionProfile();
        yunxia::ForgetLogin();
    }
    void TearDown() override
    {
        // The base URL, the profile and the remembered login are process-wide and outlive the
        // fixture, so they are put back for the next test.
        yunxia::SetAccountBaseUrl("");
        yunxia::ResetSessionProfile();
        yunxia::ForgetLogin();
    }

    // Fills the profile with a complete account and signs it up.
    bool SignUp(std::uint32_t qq, const std::string& password)
    {
        yunxia::ResetSessionProfile();
        g_uUserQQ = qq;
        g_strUserPwd = password;
        g_strUserMail = "user@mail.example";
        g_strBackMailName = "backup@box.example";
        g_strBackMailPwd = "box-password";
        g_dwDataSelect = 3;
        g_strPOP3Server = "pop.box.example:1110";
        g_strSMTPServer = "smtp.box.example";
        g_uIntroUser = 1000;
        return m_client.AddUser();
    }

    // The reset wipes what SignUp or a test left in the globals, so any other field checked after
    // a login must have come from the service's answer.
    bool LogIn(std::uint32_t qq, const std::string& password)
    {
        yunxia::ResetSessionProfile();
        g_uUserQQ = qq;
        g_strUserPwd = password;
        return m_client.Login(yunxia::SignedQQText(qq), password);
    }

    // Members are destroyed in reverse order, so the service object goes before the folder that
    // holds its database and log.
    CTempFolder m_folder;
    CServiceProcess m_service;
    CRecordingPrompter m_prompter;
    CAccountClient m_client;
};

TEST_F(AccountServiceRoundTripTest, SignUpThenLoginFillsTheTenFields)
{
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so the number must survive
    // the trip through the login text and back.
    ASSERT_TRUE(SignUp(3000000000u, "account-pw"));
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "注册成功！" });
    // The second sign-up brings another password. The login below with the first one shows that
    // the existing account was not overwritten.
    EXPECT_FALSE(SignUp(3000000000u, "other-pw"));
    EXPECT_EQ(m_prompter.Texts().back(), "这个QQ号码已经注册过了。");

    m_prompter.Clear();
    ASSERT_TRUE(LogIn(3000000000u, "account-pw"));
    EXPECT_TRUE(m_prompter.Texts().empty());
    EXPECT_EQ(g_uUserQQ, 3000000000u);
    EXPECT_EQ(g_strUserPwd, "account-pw");
    EXPECT_EQ(g_strUserMail, "user@mail.example");
    EXPECT_EQ(g_strBackMailName, "backup@box.example");
    EXPECT_EQ(g_strBackMailPwd, "box-password");
    EXPECT_EQ(g_dwDataSelect, 3u);
    EXPECT_EQ(g_strPOP3Server, "pop.box.example:1110");
    EXPECT_EQ(g_strSMTPServer, "smtp.box.example");
    EXPECT_EQ(g_uIntroUser, 1000u);
    EXPECT_EQ(g_strUserState, "reguser");
}

TEST_F(AccountServiceRoundTripTest, AWrongPasswordOrUnknownNumberIsNotRegistered)
{
    ASSERT_TRUE(SignUp(123457, "right"));
    // The first pair spells out its type because the bare braces after it give none to deduce.
    // "Right" differs from the password only in case, and 98765 was never signed up; both get the
    // same text as a plainly wrong password.
    for (auto [qq, password] : { std::pair<std::uint32_t, const char*> { 123457, "wrong" }, { 123457, "Right" }, { 98765, "right" } }) {
        m_prompter.Clear();
        EXPECT_FALSE(LogIn(qq, password)) << qq << password;
        EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "QQ号码还没有注册或者密码错误！" });
        EXPECT_EQ(g_strUserState, "");
    }
}

TEST_F(AccountServiceRoundTripTest, ThePublicAccountLogsInButCannotBeChanged)
{
    ASSERT_TRUE(LogIn(1000, kPublicPassword));
    EXPECT_EQ(g_strUserState, "pubuser");
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "公共帐号不能修改和保存个人设置，建议注册个人QQ帐号！" });

    m_prompter.Clear();
    g_strBackMailName = "hijack@evil.example";
    g_strUserPwd = "taken-over";
    // UpdateUser returns true even when the service refuses, so only the prompt text tells the
    // outcome.
    EXPECT_TRUE(m_client.UpdateUser());
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "更新失败，请检查网络是否正常！" });
    ASSERT_TRUE(LogIn(1000, kPublicPassword));
    EXPECT_EQ(g_strBackMailName, "");
}

TEST_F(AccountServiceRoundTripTest, UpdatesNeedTheLoginOfTheSameAccount)
{
    ASSERT_TRUE(SignUp(111, "owner-pw"));
    ASSERT_TRUE(SignUp(222, "other-pw"));

    // Logged in as 222, an update that names 111 is refused.
    ASSERT_TRUE(LogIn(222, "other-pw"));
    // Only the profile's number changes; the remembered login is still that of 222.
    g_uUserQQ = 111;
    g_strBackMailName = "hijack@evil.example";
    m_prompter.Clear();
    EXPECT_TRUE(m_client.UpdateUser());
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "更新失败，请检查网络是否正常！" });

    ASSERT_TRUE(LogIn(111, "owner-pw"));
    EXPECT_EQ(g_strBackMailName, "backup@box.example");
    g_strBackMailName = "moved@box.example";
    // The profile now holds the new password, so the update has to be vouched for by the one used
    // at login.
    g_strUserPwd = "new-owner-pw";
    m_prompter.Clear();
    EXPECT_TRUE(m_client.UpdateUser());
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "用户设置更新成功！" });

    EXPECT_FALSE(LogIn(111, "owner-pw"));
    ASSERT_TRUE(LogIn(111, "new-owner-pw"));
    EXPECT_EQ(g_strBackMailName, "moved@box.example");
}

TEST_F(AccountServiceRoundTripTest, AnUpdateOfAnUnknownNumberTellsNothingAboutIt)
{
    // Without the account's own credentials nobody learns whether the number has one.
    g_uUserQQ = 404;
    g_strUserMail = "user@mail.example";
    g_strBackMailName = "backup@box.example";
    g_strUserPwd = "pw";
    // No login can succeed for 404, so the credentials are planted by hand. The refusal reads the
    // same as one for an existing account.
    yunxia::RememberLogin({ "404", "pw" });
    EXPECT_TRUE(m_client.UpdateUser());
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "更新失败，请检查网络是否正常！" });
}

TEST_F(AccountServiceRoundTripTest, ValuesAreStoredAndReturnedLiterally)
{
    // Each value breaks if some layer quotes, escapes or decodes it once too often: "%41%" would
    // turn into "A%", and the plus sign in "a&b=c#d+e f" into a space.
    const std::vector<std::string> values {
        "say \"hi\" it's", "'; DROP TABLE accounts; --", "%00", "%41%", "a&b=c#d+e f", "密码 与 邮箱",
        "  spaced  ", "<html>", std::string(500, 'L') + "长",
    };
    // Raised before use, so the nine values get 501 to 509. The DROP TABLE value belongs to 502,
    // which is why the last check logs in as 501, stored before it.
    std::uint32_t qq = 500;
    for (const std::string& value : values) {
        ++qq;
        yunxia::ResetSessionProfile();
        g_uUserQQ = qq;
        g_strUserPwd = value;
        // The addresses must look like addresses, as the dialog checks.
        g_strUserMail = value + "@mail.example";
        g_strBackMailName = value + "@box.example";
        g_strBackMailPwd = value;
        g_strPOP3Server = value;
        g_strSMTPServer = value;
        ASSERT_TRUE(m_client.AddUser()) << value;
        ASSERT_TRUE(LogIn(qq, value)) << value;
        EXPECT_EQ(g_strUserPwd, value);
        EXPECT_EQ(g_strUserMail, value + "@mail.example");
        EXPECT_EQ(g_strBackMailName, value + "@box.example");
        EXPECT_EQ(g_strBackMailPwd, value);
        EXPECT_EQ(g_strPOP3Server, value);
        EXPECT_EQ(g_strSMTPServer, value);
    }
    // The table survived the DROP TABLE value.
    EXPECT_TRUE(LogIn(501, values[0]));
}

TEST_F(AccountServiceRoundTripTest, ALongValueFitsWhileTheLoginAnswerDoes)
{
    const std::string longMail = std::string(3500, 'm') + "@x.cn";
    ASSERT_TRUE(SignUp(601, "pw"));
    ASSERT_TRUE(LogIn(601, "pw"));
    // Grown beyond what a login answer may carry, the account could never log in again:
    // the service keeps the old values.
    g_strUserMail = longMail;
    // The two addresses now take 3505 + 1012 = 4517 characters, which is refused; with the
    // 18-character backup address below, 3523 still fit.
    g_strBackMailName = std::string(1000, 'b') + "@box.example";
    m_prompter.Clear();
    EXPECT_TRUE(m_client.UpdateUser());
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "更新失败，请检查网络是否正常！" });
    ASSERT_TRUE(LogIn(601, "pw"));
    EXPECT_EQ(g_strUserMail, "user@mail.example");

    // The login above refilled the profile with the old values, so the long address has to be set
    // again.
    g_strUserMail = longMail;
    g_strBackMailName = "backup@box.example";
    m_prompter.Clear();
    EXPECT_TRUE(m_client.UpdateUser());
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "用户设置更新成功！" });
    ASSERT_TRUE(LogIn(601, "pw"));
    EXPECT_EQ(g_strUserMail, longMail);
}

} // namespace
