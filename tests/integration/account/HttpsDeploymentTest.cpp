// A private deployment over HTTPS: nginx with a certificate of the operator's own CA in front
// of the service program. The account client trusts that CA when SSL_CERT_FILE names it, as
// the mail side does, and refuses the server otherwise.
#include "account/AccountClient.h"
#include "account/AccountTransport.h"
#include "ops/SessionProfile.h"
#include "service/ServiceProcess.h"
#include "tools/RecordingPrompter.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace {

// tests/tools/https/front in a folder of its own, stopped when the object goes.
class CHttpsFront {
public:
    ~CHttpsFront() { Run("stop"); }
    bool Start(int upstreamPort) { return Run("start", " " + std::to_string(upstreamPort)); }
    std::string Port() const { return std::to_string(std::atoi(yunxia::test::ReadWholeFile(m_folder.Path() + "/port").c_str())); }
    std::string CaFile() const { return m_folder.Path() + "/ca.pem"; }

private:
    bool Run(const std::string& command, const std::string& more = {})
    {
        // Our own script and folder: nothing here comes from outside the test.
        const std::string line = "'" YUNXIA_HTTPS_FRONT_SCRIPT "' " + command + " '" + m_folder.Path() + "'" + more + " >> '"
            + m_folder.Path() + "/front.out' 2>&1";
        const int status = std::system(line.c_str());
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    yunxia::test::CTempFolder m_folder;
};

class HttpsDeploymentTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ::unsetenv("SSL_CERT_FILE");
        yunxia::SetAccountBaseUrl("");
        yunxia::ResetSessionProfile();
    }
};

TEST_F(HttpsDeploymentTest, TheClientTrustsThePrivateCaThatSslCertFileNames)
{
    yunxia::test::CTempFolder folder;
    yunxia::test::CServiceProcess service;
    ASSERT_TRUE(service.Start(folder.Path() + "/accounts.sqlite", folder.Path() + "/service.log",
        { "YUNXIA_PUBLIC_PASSWORD=public-pw" }))
        << service.Failure();
    CHttpsFront front;
    ASSERT_TRUE(front.Start(service.Port())) << yunxia::test::ReadWholeFile(folder.Path() + "/front.out");

    yunxia::test::CRecordingPrompter prompter;
    CAccountClient client;
    yunxia::SetAccountBaseUrl("https://127.0.0.1:" + front.Port() + "/cn/tarn/tarn_userdb/");
    yunxia::ResetSessionProfile();
    g_uUserQQ = 1000;
    // The system's trust store does not know the operator's CA.
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_FALSE(client.Login("1000", "public-pw"));
    ASSERT_EQ(prompter.Texts().size(), 1u);
    EXPECT_NE(prompter.Texts()[0].find("安全连接失败"), std::string::npos) << prompter.Texts()[0];

    ::setenv("SSL_CERT_FILE", front.CaFile().c_str(), 1);
    prompter.Clear();
    EXPECT_TRUE(client.Login("1000", "public-pw"));
    EXPECT_EQ(g_strUserState, "pubuser");
}

} // namespace
