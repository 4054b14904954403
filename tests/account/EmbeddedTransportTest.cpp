// The default "embedded:" service: the client's requests answered in-process from a
// database in the user's data folder.
#include "account/AccountClient.h"
#include "account/AccountTransport.h"
#include "account/EmbeddedTransport.h"
#include "ops/SessionProfile.h"
#include "platform/Settings.h"
#include "tools/RecordingPrompter.h"
#include "tools/ScopedSettings.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Runs sign-up, login and update through the account client against a database file in a temporary
// folder. The fixture points the data home there, selects the in-process service and resets the
// profile and login state. The tests fill the profile globals the client works on, call it, then
// check those globals, the recorded prompts or the file modes.
class EmbeddedTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_settings.m_strDataHome = m_folder.Path() + "/data";
        yunxia::SetAccountBaseUrl("embedded:");
        yunxia::ResetSessionProfile();
        yunxia::ForgetLogin();
    }
    void TearDown() override
    {
        yunxia::SetAccountBaseUrl("");
        yunxia::ResetSessionProfile();
        yunxia::ForgetLogin();
    }

    // A failed stat gives 0, so a missing file or folder fails the 0700 and 0600 comparisons.
    static mode_t Mode(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }

    yunxia::test::CScopedSettings m_settings;
    yunxia::test::CTempFolder m_folder;
    yunxia::test::CRecordingPrompter m_prompter;
    CAccountClient m_client;
};

TEST_F(EmbeddedTransportTest, ThePublicAccountIsThereFromTheStart)
{
    g_uUserQQ = 1000;
    EXPECT_TRUE(m_client.Login("1000", g_settings.m_strPublicPassword));
    EXPECT_EQ(g_strUserState, "pubuser");
    EXPECT_EQ(m_prompter.Texts(), std::vector<std::string> { "公共帐号不能修改和保存个人设置，建议注册个人QQ帐号！" });

    const std::string db = m_folder.Path() + "/data/yunxia/accounts.sqlite";
    EXPECT_EQ(yunxia::EmbeddedDatabasePath(), db);
    EXPECT_EQ(Mode(m_folder.Path() + "/data/yunxia"), 0700u);
    EXPECT_EQ(Mode(db), 0600u);
}

TEST_F(EmbeddedTransportTest, SignUpLoginAndUpdateWithoutAServer)
{
    g_uUserQQ = 88;
    g_strUserPwd = "pw";
    g_strUserMail = "me@x.cn";
    g_strBackMailName = "box@x.cn";
    ASSERT_TRUE(m_client.AddUser());

    // Drops the values typed for the sign-up, so the mail name checked after the login has to come
    // from the database.
    yunxia::ResetSessionProfile();
    g_uUserQQ = 88;
    ASSERT_TRUE(m_client.Login("88", "pw"));
    EXPECT_EQ(g_strBackMailName, "box@x.cn");
    EXPECT_EQ(g_strBackMailPwd, "ompq");

    g_strUserMail = "new@x.cn";
    EXPECT_TRUE(m_client.UpdateUser());
    EXPECT_EQ(m_prompter.Texts().back(), "用户设置更新成功！");

    // Another data folder is another database.
    g_settings.m_strDataHome = m_folder.Path() + "/other";
    // The same client is used with no new setup, so the changed data home has to take effect at
    // the next request.
    EXPECT_FALSE(m_client.Login("88", "pw"));
    EXPECT_EQ(m_prompter.Texts().back(), "QQ号码还没有注册或者密码错误！");
}

} // namespace
