// Password guessing against the handler, with the throttle's clock in the test's hand.
#include "service/AccountService.h"
#include "service/PgAccountStore.h"
#include "service/PgCluster.h"
#include "service/SqliteAccountStore.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

namespace yunxia {
namespace {

// Drives one service over a SQLite store by direct calls, with a clock that moves only when a test
// adds to m_now. Members are destroyed in reverse order, so the service goes before the store it
// was given, and the store before the folder with its file.
class ThrottleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_store = OpenSqliteAccountStore(m_folder.Path() + "/accounts.sqlite", error);
        ASSERT_TRUE(m_store) << error;
        SThrottlePolicy policy;
        // A small allowance, so that tests reach the limit quickly; SetUp itself spends two of the
        // three from 10.0.0.9.
        policy.signUpsAllowed = 3;
        m_service = std::make_unique<CAccountService>(*m_store, EHashCost::Minimum, policy, [this] { return m_now; });
        ASSERT_TRUE(m_service->SeedPublicAccount("public-pw"));
        for (const char* qq : { "11", "21" })
            ASSERT_EQ(SignUp(qq, "10.0.0.9").body, "tarok") << qq;
    }

    SServiceReply Request(const std::string& script, const std::string& query, const std::string& address,
        std::optional<SBasicCredentials> credentials = std::nullopt)
    {
        return m_service->Handle({ std::string(kScriptFolder) + script, query, std::move(credentials), address });
    }
    SServiceReply Login(const std::string& qq, const std::string& password, const std::string& address)
    {
        return Request(std::string("tarn_userlogin") + qq.back() + ".asp", "userqq=" + qq + "&userpwd=" + password, address);
    }
    SServiceReply SignUp(const std::string& qq, const std::string& address)
    {
        return Request(std::string("tarn_adduser") + qq.back() + ".asp",
            "g_uUserQQ=" + qq + "&g_strUserPwd=right&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn", address);
    }
    // Five wrong passwords for qq from address, each answered as written.
    void FailFiveTimes(const std::string& qq, const std::string& address)
    {
        for (int i = 0; i < 5; ++i) {
            // The guesses are ten seconds apart and the clock stays at the last one, so a refusal
            // straight after it shows the full wait of 60.
            m_now += 10;
            auto reply = Login(qq, "wrong" + std::to_string(i), address);
            ASSERT_EQ(reply.status, 200) << i;
            ASSERT_EQ(reply.body, "Not Register") << i;
        }
    }

    test::CTempFolder m_folder;
    std::unique_ptr<IAccountStore> m_store;
    std::unique_ptr<CAccountService> m_service;
    std::int64_t m_now = 1'800'000'000;
};

TEST_F(ThrottleTest, TheSixthGuessIsRefusedWithoutHashingAndTheRightPasswordWorksAfterTheWait)
{
    FailFiveTimes("11", "10.0.0.1");
    // The hashing done so far; it must not grow while attempts are refused, not even for the right
    // password.
    const std::uint64_t before = PasswordHashWork();
    // The second address has failed nothing, so the account rule alone refuses it. The wait stays
    // at 60 through all four tries, because a refused attempt adds no failure.
    for (const char* address : { "10.0.0.1", "10.0.0.2" }) {
        for (const char* password : { "wrong5", "right" }) {
            auto refused = Login("11", password, address);
            EXPECT_EQ(refused.status, 429) << address << password;
            // The written client shows its own message for this answer.
            EXPECT_EQ(refused.body, "Not Register") << address << password;
            EXPECT_GT(refused.retryAfter, 0) << address << password;
            EXPECT_EQ(refused.retryAfter, 60) << address << password;
        }
    }
    EXPECT_EQ(PasswordHashWork(), before);

    // After the window the right password logs in, and the success clears the account.
    m_now += 15 * 60;
    EXPECT_EQ(Login("11", "right", "10.0.0.2").status, 200);
    EXPECT_NE(Login("11", "right", "10.0.0.2").body.find("g_strUserState=reguser"), std::string::npos);
    // Five more failures are each answered with status 200, which could not be if the earlier five
    // still counted.
    FailFiveTimes("11", "10.0.0.3");
}

// The fifth failure sets 60 s and each later one doubles it: 120, 240, 480, then 960, which the
// limit cuts to 900. Each round first sees the refusal, then moves the clock to the very end of
// the wait, where a guess is let through again.
TEST_F(ThrottleTest, TheWaitDoublesWithEveryFailureAfterItUpToFifteenMinutes)
{
    FailFiveTimes("11", "10.0.0.1");
    for (std::int64_t expected : { 60, 120, 240, 480, 900 }) {
        auto refused = Login("11", "x", "10.0.0.1");
        ASSERT_EQ(refused.status, 429) << expected;
        EXPECT_EQ(refused.retryAfter, expected);
        m_now += expected;
        // A refusal has the same body, so it is the doubled wait of the next round that shows this
        // guess was checked and counted.
        EXPECT_EQ(Login("11", "x", "10.0.0.1").body, "Not Register") << expected;
    }
    // The longest wait is the window itself, so the count lapsed with it.
    EXPECT_EQ(Login("11", "x", "10.0.0.1").status, 200);
}

TEST_F(ThrottleTest, AnotherAccountFromTheSameAddressIsLimitedByTheAddressRule)
{
    FailFiveTimes("11", "10.0.0.1");
    auto sameAddress = Login("21", "right", "10.0.0.1");
    EXPECT_EQ(sameAddress.status, 429);
    EXPECT_EQ(sameAddress.body, "Not Register");
    EXPECT_NE(Login("21", "right", "10.0.0.5").body.find("g_uUserQQ=21<BR>"), std::string::npos);
    // A success elsewhere does not clear the guesser's address.
    EXPECT_EQ(Login("21", "right", "10.0.0.1").status, 429);
}

TEST_F(ThrottleTest, ThePublicAccountIsExemptFromTheAccountRuleOnly)
{
    // Six addresses with one failure each: an ordinary account would refuse the sixth guess, and
    // no address comes near its own limit.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Login("1000", "guess", "10.1.0." + std::to_string(i)).status, 200) << i;
    EXPECT_NE(Login("1000", "public-pw", "10.1.0.9").body.find("pubuser"), std::string::npos);
    // Five failures from a single address reach the address rule, which then refuses even the
    // right password.
    FailFiveTimes("1000", "10.2.0.1");
    EXPECT_EQ(Login("1000", "public-pw", "10.2.0.1").status, 429);
}

TEST_F(ThrottleTest, FailedUpdateAuthorisationsCountLikeFailedLogins)
{
    const std::string query = "g_uUserQQ=11&g_strUserPwd=new&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Request("tarn_updateuser1.asp", query, "10.0.0.1", SBasicCredentials { "11", "wrong" }).status, 403) << i;
    // A fresh address with the right password, so the refusal can only come from the failures held
    // against account 11. The login below meets the same count, so guesses cannot be split between
    // the two scripts.
    auto refused = Request("tarn_updateuser1.asp", query, "10.0.0.7", SBasicCredentials { "11", "right" });
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "update refused");
    EXPECT_EQ(Login("11", "right", "10.0.0.7").status, 429);
}

TEST_F(ThrottleTest, SignUpsAreLimitedPerAddress)
{
    // SetUp signed up two from 10.0.0.9; the third is the last allowed within the hour.
    EXPECT_EQ(SignUp("31", "10.0.0.9").body, "tarok");
    auto refused = SignUp("41", "10.0.0.9");
    EXPECT_EQ(refused.status, 429);
    EXPECT_GT(refused.retryAfter, 0);
    EXPECT_EQ(refused.body.find("tarok"), std::string::npos);
    // A refused sign-up must leave no record behind, so the number is still free for the next
    // address.
    EXPECT_FALSE(m_store->Find(41).record);
    EXPECT_EQ(SignUp("41", "10.0.0.8").body, "tarok");
    m_now += 60 * 60;
    EXPECT_EQ(SignUp("51", "10.0.0.9").body, "tarok");
    // In-process requests (the embedded service) have no address to count.
    for (const char* qq : { "61", "71", "81", "91" })
        EXPECT_EQ(SignUp(qq, "").body, "tarok") << qq;
}

TEST_F(ThrottleTest, SignUpsOfATakenNumberCountAgainstTheAddress)
{
    // Three probes (the allowance here) are told the number is taken, then the prober waits.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SignUp("11", "10.0.0.6").body, "This QQ number has registered.") << i;
    // The refusal must not tell that the number is taken, or probing could go on past the limit.
    auto refused = SignUp("11", "10.0.0.6");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body.find("registered"), std::string::npos) << refused.body;
}

// An IPv6 client is counted by the first four groups of its address, since one host can often
// choose the rest freely. 2001:db8:1:2::5 and 2001:db8:1:2:ffff:1:2:3 share a count;
// 2001:db8:1:3::5 has its own.
TEST_F(ThrottleTest, IPv6ClientsAreCountedByTheirSlash64)
{
    FailFiveTimes("11", "2001:db8:1:2::5");
    EXPECT_EQ(Login("21", "right", "2001:db8:1:2:ffff:1:2:3").status, 429);
    EXPECT_EQ(Login("21", "right", "2001:db8:1:3::5").status, 200);

    for (const char* qq : { "31", "41", "51" })
        EXPECT_EQ(SignUp(qq, "2001:db8:9:9::" + std::string(qq)).body, "tarok") << qq;
    EXPECT_EQ(SignUp("61", "2001:db8:9:9:abcd::1").status, 429);
    EXPECT_EQ(SignUp("61", "2001:db8:9:8::1").body, "tarok");
}

// Bursts of parallel requests, on both stores: however many threads check at once, no more
// attempts pass than the rules allow.
enum class EStore { Sqlite, Postgres };

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in its
// messages.
void PrintTo(EStore kind, std::ostream* out) { *out << (kind == EStore::Sqlite ? "SQLite" : "PostgreSQL"); }

class ThrottleBurstTest : public ::testing::TestWithParam<EStore> {
protected:
    void SetUp() override
    {
        std::string error;
        if (GetParam() == EStore::Sqlite) {
            m_store = OpenSqliteAccountStore(m_folder.Path() + "/accounts.sqlite", error);
        } else {
            ASSERT_TRUE(m_cluster.Start()) << m_cluster.Failure();
            m_store = OpenPgAccountStore(m_cluster.Uri(), 8, error);
        }
        ASSERT_TRUE(m_store) << error;
        // The policy is the default one here, and the clock stands still, so no count can lapse
        // during a burst, however slowly it runs.
        m_service = std::make_unique<CAccountService>(*m_store, EHashCost::Minimum, SThrottlePolicy {},
            [] { return std::int64_t { 1'800'000'000 }; });
    }

    // Runs request(i) for i < count on as many threads at once; the replies in order of i.
    std::vector<SServiceReply> Burst(int count, const std::function<SServiceReply(int)>& request)
    {
        std::vector<SServiceReply> replies(static_cast<std::size_t>(count));
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // A starting gate: each thread yields until all have arrived, so that the requests
                // overlap instead of running one by one while threads are still being created.
                ++ready;
                while (ready.load() < count)
                    std::this_thread::yield();
                // Each thread writes its own element of a vector that is not resized, so no lock
                // is needed; the joins make the results visible to the caller.
                replies[static_cast<std::size_t>(i)] = request(i);
            });
        for (auto& t : threads)
            t.join();
        return replies;
    }

    SServiceReply Handle(const std::string& script, const std::string& query, const std::string& address)
    {
        return m_service->Handle({ std::string(kScriptFolder) + script, query, std::nullopt, address });
    }

    test::CTempFolder m_folder;
    test::CPgCluster m_cluster;
    std::unique_ptr<IAccountStore> m_store;
    std::unique_ptr<CAccountService> m_service;
};

TEST_P(ThrottleBurstTest, SixtyFourParallelWrongPasswordsForOneAccountHaveFiveChecked)
{
    ASSERT_EQ(Handle("tarn_adduser1.asp", "g_uUserQQ=11&g_strUserPwd=right&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn", "")
                  .body,
        "tarok");
    // Taken after the sign-up, so that its hashing is left out of the difference.
    const std::uint64_t before = PasswordHashWork();
    const auto replies = Burst(64, [this](int i) {
        return Handle("tarn_userlogin1.asp", "userqq=11&userpwd=guess" + std::to_string(i),
            "10.4." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
    });
    int checked = 0;
    int throttled = 0;
    for (const auto& reply : replies) {
        // The status is needed because a throttled login carries the same body. Each comparison
        // adds 1 or 0.
        checked += reply.status == 200 && reply.body == "Not Register";
        throttled += reply.status == 429;
    }
    EXPECT_EQ(checked, 5);
    EXPECT_EQ(throttled, 64 - 5);
    EXPECT_EQ(PasswordHashWork() - before, 5u);
}

// The numbers 5000 to 5059 all differ, so none is refused as taken, and the limit of twenty must
// come from the address rule of the default policy.
TEST_P(ThrottleBurstTest, SixtyParallelSignUpsFromOneAddressCreateTwenty)
{
    const auto replies = Burst(60, [this](int i) {
        const std::string qq = std::to_string(5000 + i);
        return Handle(std::string("tarn_adduser") + qq.back() + ".asp",
            "g_uUserQQ=" + qq + "&g_strUserPwd=pw&g_strUserMail=m%40x.cn&g_strBackMailName=b%40x.cn", "10.5.0.1");
    });
    int created = 0;
    int throttled = 0;
    for (const auto& reply : replies) {
        created += reply.body == "tarok";
        throttled += reply.status == 429;
    }
    EXPECT_EQ(created, 20);
    EXPECT_EQ(throttled, 40);
    int stored = 0;
    // The store is asked as well: replies and records must agree on twenty.
    for (int i = 0; i < 60; ++i)
        stored += m_store->Find(static_cast<std::uint32_t>(5000 + i)).record.has_value();
    EXPECT_EQ(stored, 20);
}

INSTANTIATE_TEST_SUITE_P(Stores, ThrottleBurstTest, ::testing::Values(EStore::Sqlite, EStore::Postgres),
    [](const ::testing::TestParamInfo<EStore>& info) { return info.param == EStore::Sqlite ? "Sqlite" : "Postgres"; });

} // namespace
} // namespace yunxia
