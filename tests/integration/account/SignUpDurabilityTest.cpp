// Killing the service with SIGKILL in the middle of a burst of sign-ups loses none that
// it answered "tarok".
#include "account/CurlTransport.h"
#include "service/ServiceProcess.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using yunxia::test::CServiceProcess;

constexpr int kClients = 8;
constexpr std::size_t kKillAfter = 300; // answered sign-ups before the kill

TEST(SignUpDurabilityTest, EverySignUpAnsweredTarokSurvivesAKill)
{
    yunxia::test::CTempFolder folder;
    // Both service processes are given this one file; the second has to find in it what the killed
    // one left.
    const std::string db = folder.Path() + "/accounts.sqlite";
    CServiceProcess service;
    ASSERT_TRUE(service.Start(db, folder.Path() + "/1.log", { "YUNXIA_SERVICE_SIGNUPS_PER_ADDRESS=0" })) << service.Failure();

    yunxia::test::CAnsweredSignUps answered;
    std::atomic<std::uint32_t> next { 10 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            yunxia::CCurlTransport transport;
            // Bounds the loop if stop is never set. Eight clients with 5000 attempts each can make
            // 40000 sign-ups, far more than the 300 awaited.
            for (int attempt = 0; attempt < 5000 && !stop; ++attempt) {
                const std::uint32_t qq = next++;
                std::string body;
                std::string error;
                if (!transport.Get(service.SignUpUrl(qq, "pw" + std::to_string(qq)), 1024, std::nullopt, body, error))
                    break; // the service is gone
                // Recorded only once the answer has reached the client. A sign-up cut off by the
                // kill is left out, whether or not it was stored.
                if (body == "tarok")
                    answered.Add(qq);
            }
        });
    }
    ASSERT_TRUE(answered.WaitFor(kKillAfter, std::chrono::seconds(60)));
    // Comes before stop is set, so that the clients are still sending when the process dies.
    const int status = service.Stop(SIGKILL);
    stop = true;
    for (auto& c : clients)
        c.join();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    CServiceProcess restarted;
    ASSERT_TRUE(restarted.Start(db, folder.Path() + "/2.log")) << restarted.Failure();
    yunxia::CCurlTransport transport;
    const std::vector<std::uint32_t> numbers = answered.Numbers();
    std::size_t missing = 0;
    for (std::uint32_t qq : numbers) {
        const std::string n = std::to_string(qq);
        std::string body;
        std::string error;
        ASSERT_TRUE(transport.Get(restarted.LoginUrl(qq, "pw" + n), 4096, std::nullopt, body, error)) << error;
        if (body.find("g_strBackMailName=box" + n + "@x.cn<BR>") == std::string::npos)
            ++missing;
    }
    EXPECT_EQ(missing, 0u) << "of " << numbers.size() << " answered sign-ups";
    std::printf("%zu sign-ups answered before the kill, all present after the restart\n", numbers.size());
}

} // namespace
