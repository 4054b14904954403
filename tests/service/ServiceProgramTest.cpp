// The service as a program: options, the request log, shutdown, the database file.
#include "account/CurlTransport.h"
#include "service/ServiceProcess.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

namespace yunxia::test {
namespace {

std::string Fetch(const CServiceProcess& service, const std::string& scriptAndQuery,
    const std::optional<SAccountCredentials>& credentials = std::nullopt)
{
    CCurlTransport transport;
    std::string body;
    std::string error;
    EXPECT_TRUE(transport.Get(service.BaseUrl() + scriptAndQuery, 4096, credentials, body, error)) << error;
    return body;
}

TEST(ServiceProgramTest, HelpAndUsageErrors)
{
    auto help = RunServiceProgram({ "--help" });
    EXPECT_TRUE(WIFEXITED(help.status) && WEXITSTATUS(help.status) == 0);
    EXPECT_NE(help.out.find("usage: yunxia-account-service"), std::string::npos);
    EXPECT_NE(help.out.find("--listen"), std::string::npos);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             { "--port", "1" }, { "--db" }, { "--pwhash", "fast" }, { "--listen", "127.0.0.1:70000" } }) {
        auto run = RunServiceProgram(args);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << args[0];
        EXPECT_FALSE(run.err.empty()) << args[0];
    }
}

TEST(ServiceProgramTest, LogsEachRequestWithoutValuesAndStopsCleanlyOnSigterm)
{
    CTempFolder folder;
    const std::string db = folder.Path() + "/accounts.sqlite";
    const std::string log = folder.Path() + "/service.log";
    CServiceProcess service;
    ASSERT_TRUE(service.Start(db, log, { "YUNXIA_PUBLIC_PASSWORD=sesame-public" })) << service.Failure();

    EXPECT_NE(Fetch(service, "tarn_userlogin0.asp?userqq=1000&userpwd=sesame-public").find("pubuser"), std::string::npos);
    EXPECT_EQ(Fetch(service,
                  "tarn_adduser4.asp?g_uUserQQ=424244&g_strUserPwd=hunter2secret&g_strUserMail=mail%40secret"
                  "&g_strBackMailName=box%40secret&g_dwDataSelect=3&g_uIntroUser=0&g_strPOP3Server=pop.secret"
                  "&g_strSMTPServer=smtp.secret&g_strBackMailPwd=boxpwsecret"),
        "tarok");
    EXPECT_EQ(Fetch(service, "tarn_updateuser4.asp?g_uUserQQ=424244&g_strUserPwd=hunter2secret",
                  SAccountCredentials { "424244", "wrongsecret" }),
        "update refused");

    const int status = service.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string text = ReadWholeFile(log);
    EXPECT_NE(text.find("GET /cn/tarn/tarn_userdb/tarn_userlogin0.asp 200"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /cn/tarn/tarn_userdb/tarn_adduser4.asp 200"), std::string::npos) << text;
    EXPECT_NE(text.find("GET /cn/tarn/tarn_userdb/tarn_updateuser4.asp 403"), std::string::npos) << text;
    for (const char* secret : { "secret", "sesame", "424244", "userpwd", "?", "Authorization" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;

    struct stat info {};
    ASSERT_EQ(::stat(db.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ServiceProgramTest, AccountsOutliveARestart)
{
    CTempFolder folder;
    const std::string db = folder.Path() + "/accounts.sqlite";
    {
        CServiceProcess service;
        ASSERT_TRUE(service.Start(db, folder.Path() + "/1.log")) << service.Failure();
        ASSERT_EQ(Fetch(service, "tarn_adduser1.asp?g_uUserQQ=31&g_strUserPwd=pw"), "tarok");
    }
    CServiceProcess service;
    ASSERT_TRUE(service.Start(db, folder.Path() + "/2.log")) << service.Failure();
    EXPECT_NE(Fetch(service, "tarn_userlogin1.asp?userqq=31&userpwd=pw").find("g_uUserQQ=31<BR>"), std::string::npos);
}

TEST(ServiceProgramTest, ADatabaseThatCannotBeOpenedStopsTheStart)
{
    CTempFolder folder;
    auto run = RunServiceProgram({ "--listen", "127.0.0.1:0", "--db", folder.Path() + "/missing/dir/a.sqlite" });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
    EXPECT_NE(run.err.find("cannot open database"), std::string::npos) << run.err;
}

} // namespace
} // namespace yunxia::test
