// Bursts of parallel requests through two service programs on one PostgreSQL cluster, the
// way a proxy in front passes them on: the limits hold for the sum of both processes.
#include "service/PgCluster.h"
#include "service/RawHttpClient.h"
#include "service/ServiceProcess.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

using yunxia::test::CServiceProcess;

// The test is the proxy (127.0.0.1) and names each client in X-Real-IP.
const std::vector<std::string> kEnv { "YUNXIA_SERVICE_TRUSTED_PROXY=127.0.0.1",
    "YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS=0" };

std::size_t Count(const std::string& text, const std::string& word)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

class BurstLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cluster.Start()) << m_cluster.Failure();
        ASSERT_TRUE(m_a.Start(m_cluster.Uri(), m_folder.Path() + "/a.log", kEnv)) << m_a.Failure();
        ASSERT_TRUE(m_b.Start(m_cluster.Uri(), m_folder.Path() + "/b.log", kEnv)) << m_b.Failure();
    }

    // Sends request i (a target and the client it names) for every i < count at once, half
    // through each process; how many answers had each status.
    std::map<int, int> Burst(int count, const std::function<std::pair<std::string, std::string>(int)>& request)
    {
        std::vector<int> statuses(static_cast<std::size_t>(count));
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                const auto [target, client] = request(i);
                ++ready;
                while (ready.load() < count)
                    std::this_thread::yield();
                statuses[static_cast<std::size_t>(i)] = yunxia::test::GetStatus(
                    (i % 2 ? m_a : m_b).Port(), "127.0.0.1", "/cn/tarn/tarn_userdb/" + target, "X-Real-IP: " + client + "\r\n");
            });
        for (auto& t : threads)
            t.join();
        std::map<int, int> byStatus;
        for (int status : statuses)
            ++byStatus[status];
        return byStatus;
    }

    // Both request logs so far.
    std::string Logs() const
    {
        return yunxia::test::ReadWholeFile(m_folder.Path() + "/a.log") + yunxia::test::ReadWholeFile(m_folder.Path() + "/b.log");
    }

    static std::string SignUp(int qq)
    {
        const std::string n = std::to_string(qq);
        return "tarn_adduser" + n.substr(n.size() - 1) + ".asp?g_uUserQQ=" + n
            + "&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn";
    }

    yunxia::test::CTempFolder m_folder;
    yunxia::test::CPgCluster m_cluster;
    CServiceProcess m_a;
    CServiceProcess m_b;
};

TEST_F(BurstLimitTest, SixtyFourParallelWrongLoginsForOneAccountHaveFiveChecked)
{
    ASSERT_EQ(yunxia::test::GetStatus(m_a.Port(), "127.0.0.1", "/cn/tarn/tarn_userdb/" + SignUp(11), "X-Real-IP: 10.6.9.9\r\n"), 200);
    auto statuses = Burst(64, [](int i) {
        return std::pair { "tarn_userlogin1.asp?userqq=11&userpwd=guess" + std::to_string(i),
            "10.6.0." + std::to_string(i + 1) };
    });
    EXPECT_EQ(statuses[200], 5);
    EXPECT_EQ(statuses[429], 64 - 5);
    EXPECT_EQ(Count(Logs(), " 200 not-register"), 5u) << Logs();
}

TEST_F(BurstLimitTest, SixtyParallelSignUpsFromOneAddressCreateTwentyAndProbesAreLimitedToo)
{
    auto statuses = Burst(60, [](int i) { return std::pair { SignUp(7000 + i), std::string("10.7.0.1") }; });
    EXPECT_EQ(statuses[200], 20);
    EXPECT_EQ(statuses[429], 40);
    EXPECT_EQ(Count(Logs(), " 200 tarok"), 20u);

    // Sign-ups of a number that is taken tell it is, twenty times from one address.
    ASSERT_EQ(yunxia::test::GetStatus(m_a.Port(), "127.0.0.1", "/cn/tarn/tarn_userdb/" + SignUp(6999), "X-Real-IP: 10.8.9.9\r\n"), 200);
    statuses = Burst(30, [](int) { return std::pair { SignUp(6999), std::string("10.8.0.1") }; });
    EXPECT_EQ(statuses[200], 20);
    EXPECT_EQ(statuses[429], 10);
    EXPECT_EQ(Count(Logs(), " 200 registered"), 20u);
}

} // namespace
