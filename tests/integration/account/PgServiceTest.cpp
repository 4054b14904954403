// Two service programs on one private PostgreSQL cluster: interchangeable, durable, and
// riding out a restart of the database.
#include "account/AccountClient.h"
#include "account/AccountTransport.h"
#include "account/CurlTransport.h"
#include "ops/SessionProfile.h"
#include "service/PgCluster.h"
#include "service/ServiceProcess.h"
#include "tools/RecordingPrompter.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace {

using yunxia::test::CServiceProcess;

// The load here comes from one address with a new connection per request; on a small machine
// closed connections still count for a moment, so the per-address limits (tested on their own)
// would measure themselves instead of the store.
const std::vector<std::string> kEnv { "YUNXIA_PUBLIC_PASSWORD=public-pw", "YUNXIA_SERVICE_SIGNUPS_PER_ADDRESS=0",
    "YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS=0" };

// Fetches one URL with a transport of its own per call. A failure is returned as text starting
// "transport failed: ", so callers tell it from an answer of the service by that prefix. An error
// answer such as "service unavailable" comes back as its body, which the restart test counts on.
std::string Get(const std::string& url)
{
    yunxia::CCurlTransport transport;
    std::string body;
    std::string error;
    if (!transport.Get(url, 4096, std::nullopt, body, error))
        return "transport failed: " + error;
    return body;
}

class PgServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cluster.Start()) << m_cluster.Failure();
        ASSERT_TRUE(m_a.Start(m_cluster.Uri(), m_folder.Path() + "/a.log", kEnv)) << m_a.Failure();
        // Started after the first process, so it is the one that meets a schema already in place.
        ASSERT_TRUE(m_b.Start(m_cluster.Uri(), m_folder.Path() + "/b.log", kEnv)) << m_b.Failure();
    }
    // The account client keeps its base URL, profile and login outside the fixture. Without these
    // resets the next test would begin with the address of a service that is gone.
    void TearDown() override
    {
        yunxia::SetAccountBaseUrl("");
        yunxia::ResetSessionProfile();
        yunxia::ForgetLogin();
    }

    // Members are destroyed in reverse order: both service objects go before the cluster they use,
    // and the folder with their logs goes last.
    yunxia::test::CTempFolder m_folder;
    yunxia::test::CPgCluster m_cluster;
    CServiceProcess m_a;
    CServiceProcess m_b;
};

TEST_F(PgServiceTest, ASignUpThroughOneIsAtOnceAnAccountOfTheOther)
{
    yunxia::test::CRecordingPrompter prompter;
    CAccountClient client;
    yunxia::SetAccountBaseUrl(m_a.BaseUrl());
    yunxia::ResetSessionProfile();
    // Above 2147483647, so the number turns negative wherever it is held as a signed 32-bit value
    // (3000000000 - 4294967296 = -1294967296). Sign-up, login and update must all agree on it.
    g_uUserQQ = 3000000000u;
    g_strUserPwd = "first-pw";
    g_strUserMail = "user@mail.example";
    g_strBackMailName = "backup@box.example";
    g_dwDataSelect = 3;
    g_uIntroUser = 4000000000u;
    ASSERT_TRUE(client.AddUser());

    // The second process had no part in the sign-up, so it can know the account only from the
    // shared cluster.
    yunxia::SetAccountBaseUrl(m_b.BaseUrl());
    yunxia::ResetSessionProfile();
    g_uUserQQ = 3000000000u;
    ASSERT_TRUE(client.Login(yunxia::SignedQQText(3000000000u), "first-pw"));
    EXPECT_EQ(g_uIntroUser, 4000000000u);
    EXPECT_EQ(g_strBackMailName, "backup@box.example");
    g_strBackMailName = "moved@box.example";
    g_strUserPwd = "second-pw";
    // Drops earlier texts, because the comparison below wants the update's message to be the only
    // one.
    prompter.Clear();
    EXPECT_TRUE(client.UpdateUser());
    EXPECT_EQ(prompter.Texts(), std::vector<std::string> { "用户设置更新成功！" });

    yunxia::SetAccountBaseUrl(m_a.BaseUrl());
    // The first process took the sign-up with this password. Refusing it now shows that it goes by
    // the cluster and not by something it remembered.
    EXPECT_FALSE(client.Login(yunxia::SignedQQText(3000000000u), "first-pw"));
    ASSERT_TRUE(client.Login(yunxia::SignedQQText(3000000000u), "second-pw"));
    EXPECT_EQ(g_strBackMailName, "moved@box.example");
    // Three steps up from /cn/tarn/tarn_userdb/ lead to /healthz at the root of the server.
    EXPECT_EQ(Get(m_b.BaseUrl() + "../../../healthz"), "ok");
    // The second process found the schema current: it said nothing about it.
    EXPECT_EQ(yunxia::test::ReadWholeFile(m_folder.Path() + "/b.log").find("NOTICE"), std::string::npos);
}

TEST_F(PgServiceTest, OfConcurrentSignUpsOfOneNumberThroughBothExactlyOneWins)
{
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed; the elements are read after the joins.
    std::vector<std::string> answers(16);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < answers.size(); ++i)
        clients.emplace_back([&, i] { answers[i] = Get((i % 2 ? m_a : m_b).SignUpUrl(424242, "pw" + std::to_string(i))); });
    for (auto& c : clients)
        c.join();
    // The size, 16, stands for "no winner yet", since real indexes end at 15.
    std::size_t won = answers.size();
    std::size_t refused = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i] == "tarok") {
            EXPECT_EQ(won, answers.size()) << "a second winner";
            won = i;
        } else if (answers[i] == "This QQ number has registered.") {
            ++refused;
        }
    }
    // Must stop the test here: with no winner, the login below would try "pw16", a password no
    // client sent.
    ASSERT_LT(won, answers.size());
    EXPECT_EQ(refused, answers.size() - 1);
    // Each client signed up with its own password, so a login with the winner's shows that the
    // stored account is the one whose request was answered tarok.
    EXPECT_NE(Get(m_a.LoginUrl(424242, "pw" + std::to_string(won))).find("g_uUserQQ=424242<BR>"), std::string::npos);
}

TEST_F(PgServiceTest, AKillOfOneProcessDuringSignUpsLosesNoneItAnswered)
{
    constexpr std::size_t kKillAfter = 200;
    yunxia::test::CAnsweredSignUps answered;
    std::atomic<std::uint32_t> next { 1000001 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            const CServiceProcess& service = i % 2 ? m_a : m_b;
            for (int attempt = 0; attempt < 5000 && !stop; ++attempt) {
                // The shared atomic counter gives each attempt a fresh number, so no sign-up is
                // refused because another client took it.
                const std::uint32_t qq = next++;
                const std::string body = Get(service.SignUpUrl(qq, "pw" + std::to_string(qq)));
                // The addresses are compared, so a transport failure ends the loop only for
                // clients of the killed process. Clients of the other one carry on, and the failed
                // attempt is not recorded as answered.
                if (body.rfind("transport failed", 0) == 0 && &service == &m_a)
                    break; // the killed one
                if (body == "tarok")
                    answered.Add(qq);
            }
        });
    ASSERT_TRUE(answered.WaitFor(kKillAfter, std::chrono::seconds(60)));
    // The clients are still sending at this point, so the kill can hit requests half done. A
    // sign-up stored but not yet answered may remain in the database; the test makes no claim
    // about it.
    const int status = m_a.Stop(SIGKILL);
    // The survivor goes on taking sign-ups after the kill.
    EXPECT_TRUE(answered.WaitFor(answered.Numbers().size() + 20, std::chrono::seconds(60)));
    stop = true;
    for (auto& c : clients)
        c.join();
    // Makes sure the process died of the signal; an orderly exit would have proved much less.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Looked up through the surviving process, including the numbers that the killed one answered.
    const std::vector<std::uint32_t> numbers = answered.Numbers();
    std::size_t missing = 0;
    for (std::uint32_t qq : numbers)
        if (Get(m_b.LoginUrl(qq, "pw" + std::to_string(qq))).find("<BR>g_strUserState=reguser<BR>") == std::string::npos)
            ++missing;
    EXPECT_EQ(missing, 0u) << "of " << numbers.size() << " answered sign-ups";
}

TEST_F(PgServiceTest, ADatabaseRestartUnderLoadGives503sThenServiceAgain)
{
    std::atomic<bool> stop { false };
    std::atomic<int> ok { 0 };
    std::atomic<int> unavailable { 0 };
    std::atomic<int> other { 0 };
    std::mutex otherLock;
    std::string otherBody; // the first answer that was neither, for the failure message
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i)
        load.emplace_back([&] {
            for (int n = 0; n < 100000 && !stop; ++n) {
                // Needs no sign-up first: the password for 1000 is the public one set in kEnv.
                const std::string body = Get(m_a.LoginUrl(1000, "public-pw"));
                if (body.find("g_strUserState=pubuser<BR>") != std::string::npos)
                    ++ok;
                else if (body == "service unavailable")
                    ++unavailable;
                else if (++other == 1) {
                    // The atomic increment yields 1 for a single thread, so the text is written
                    // once. The main thread reads it after the joins.
                    std::lock_guard lock(otherLock);
                    otherBody = body;
                }
            }
        });
    // Generous: a loaded machine may take long to restart the cluster and reconnect.
    auto waitFor = [](std::atomic<int>& counter, int beyond) {
        // Polls up to 2400 times at 50 ms, about 120 seconds. The counter must pass the mark, not
        // just reach it: with 20 it waits for 21.
        for (int i = 0; i < 2400 && counter.load() <= beyond; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return counter.load() > beyond;
    };
    EXPECT_TRUE(waitFor(ok, 20));
    ASSERT_TRUE(m_cluster.Stop()) << m_cluster.Failure();
    EXPECT_TRUE(waitFor(unavailable, 5));
    EXPECT_NE(Get(m_a.BaseUrl() + "../../../healthz"), "ok");
    ASSERT_TRUE(m_cluster.StartAgain()) << m_cluster.Failure();
    // The count from before the outage is already past 20, so the wait has to start from the
    // present value. With 150 logins so far, it ends at 171.
    const int before = ok.load();
    EXPECT_TRUE(waitFor(ok, before + 20)) << "no login after the database came back";
    stop = true;
    for (auto& t : load)
        t.join();
    // A transport failure counts here too, so the process has to keep answering all through the
    // outage.
    EXPECT_EQ(other.load(), 0) << "first such answer: " << otherBody;
    EXPECT_EQ(Get(m_a.BaseUrl() + "../../../healthz"), "ok");
    // The process rode it out: it is the same one, still running.
    EXPECT_EQ(::kill(m_a.Pid(), 0), 0);
}

} // namespace
