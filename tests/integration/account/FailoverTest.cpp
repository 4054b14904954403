// The primary database lost under sign-ups through two service programs: they reach it by a
// multi-host connection string that only takes a writable server, the synchronous standby is
// promoted, and the service goes on as if nothing but a short outage had happened.
#include "account/CurlTransport.h"
#include "service/PgAccountStore.h"
#include "service/PgCluster.h"
#include "service/ServiceProcess.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using yunxia::test::CServiceProcess;

const std::vector<std::string> kEnv { "YUNXIA_SERVICE_SIGNUPS_PER_ADDRESS=0", "YUNXIA_SERVICE_CONNECTIONS_PER_ADDRESS=0" };

// What the clients were answered, and when.
class CAnswers {
public:
    void Add(const std::string& body)
    {
        std::lock_guard lock(m_lock);
        if (body == "tarok") {
            if (m_marked && !m_firstOkAfterMark)
                m_firstOkAfterMark = Clock::now();
            ++m_ok;
        } else if (body == "service unavailable") {
            ++m_unavailable;
        } else if (m_other.empty()) {
            m_other = body.empty() ? "(empty)" : body;
        }
        m_changed.notify_all();
    }
    // Waits (bounded) until there have been `count` more answers of the kind than now.
    bool WaitForMore(bool ok, int count, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_lock);
        const int target = (ok ? m_ok : m_unavailable) + count;
        return m_changed.wait_for(lock, limit, [&] { return (ok ? m_ok : m_unavailable) >= target; });
    }
    // From now on, the first tarok is kept.
    void Mark()
    {
        std::lock_guard lock(m_lock);
        m_marked = true;
    }
    std::optional<Clock::time_point> FirstOkAfterMark() const
    {
        std::lock_guard lock(m_lock);
        return m_firstOkAfterMark;
    }
    std::string Other() const
    {
        std::lock_guard lock(m_lock);
        return m_other;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_ok = 0;
    int m_unavailable = 0;
    bool m_marked = false;
    std::optional<Clock::time_point> m_firstOkAfterMark;
    std::string m_other; // the first answer that was neither
};

// Straight to the database machines, or through a pgbouncer (transaction mode) on each.
enum class EPath { Direct, Pooler };

void PrintTo(EPath path, std::ostream* out) { *out << (path == EPath::Direct ? "direct" : "through pgbouncer"); }

class FailoverTest : public ::testing::TestWithParam<EPath> {};

TEST_P(FailoverTest, ThePrimaryLostUnderSignUpsAndTheStandbyPromotedLosesNoAnsweredSignUp)
{
    yunxia::test::CTempFolder folder;
    yunxia::test::CPgCluster primary;
    ASSERT_TRUE(primary.Start()) << primary.Failure();
    yunxia::test::CPgCluster standby;
    ASSERT_TRUE(standby.StartStandbyOf(primary)) << standby.Failure();
    std::string hosts = primary.HostPort() + "," + standby.HostPort();
    if (GetParam() == EPath::Pooler) {
        ASSERT_TRUE(primary.StartPooler()) << primary.Failure();
        ASSERT_TRUE(standby.StartPooler()) << standby.Failure();
        hosts = primary.PoolerHostPort() + "," + standby.PoolerHostPort();
    }
    const std::string conninfo = "postgresql://yunxia@" + hosts + "/postgres?target_session_attrs=read-write";
    CServiceProcess a;
    ASSERT_TRUE(a.Start(conninfo, folder.Path() + "/a.log", kEnv)) << a.Failure();
    CServiceProcess b;
    ASSERT_TRUE(b.Start(conninfo, folder.Path() + "/b.log", kEnv)) << b.Failure();

    yunxia::test::CAnsweredSignUps answered;
    CAnswers answers;
    std::atomic<std::uint32_t> next { 2000001 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&, i] {
            const CServiceProcess& service = i % 2 ? a : b;
            yunxia::CCurlTransport transport;
            for (int n = 0; n < 100000 && !stop; ++n) {
                const std::uint32_t qq = next++;
                std::string body;
                std::string error;
                if (!transport.Get(service.SignUpUrl(qq, "pw" + std::to_string(qq)), 1024, std::nullopt, body, error))
                    body = "transport failed: " + error;
                if (body == "tarok")
                    answered.Add(qq);
                answers.Add(body);
            }
        });

    ASSERT_TRUE(answers.WaitForMore(true, 100, std::chrono::seconds(60)));
    ASSERT_TRUE(primary.Kill()) << primary.Failure();
    // Both processes notice: sign-ups are answered 503 while no server takes writes.
    EXPECT_TRUE(answers.WaitForMore(false, 20, std::chrono::seconds(60)));
    ASSERT_TRUE(standby.Promote()) << standby.Failure();
    const auto promoted = Clock::now();
    answers.Mark();
    const bool recovered = answers.WaitForMore(true, 20, std::chrono::seconds(60));
    stop = true;
    for (auto& c : clients)
        c.join();
    ASSERT_TRUE(recovered) << "no sign-up answered after the promotion";
    const auto firstAfter = answers.FirstOkAfterMark();
    ASSERT_TRUE(firstAfter);
    EXPECT_LE(*firstAfter - promoted, std::chrono::seconds(10));
    EXPECT_EQ(answers.Other(), "") << "an answer other than tarok or 503";

    // Every sign-up answered tarok is on the new primary.
    std::string error;
    auto store = yunxia::OpenPgAccountStore(standby.Uri(), 2, error);
    ASSERT_TRUE(store) << error;
    const std::vector<std::uint32_t> numbers = answered.Numbers();
    std::size_t missing = 0;
    for (std::uint32_t qq : numbers)
        missing += store->Find(qq).record ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << numbers.size() << " answered sign-ups";
    std::printf("%zu sign-ups answered, all present; answering again %.2f s after the promotion\n", numbers.size(),
        std::chrono::duration<double>(*firstAfter - promoted).count());
}

INSTANTIATE_TEST_SUITE_P(Paths, FailoverTest, ::testing::Values(EPath::Direct, EPath::Pooler),
    [](const ::testing::TestParamInfo<EPath>& info) { return info.param == EPath::Direct ? "Direct" : "ThroughPgbouncer"; });

} // namespace
