// One contract, both stores: SQLite on a temp file and PostgreSQL on a private cluster.
#include "service/PgAccountStore.h"
#include "service/PgCluster.h"
#include "service/SqliteAccountStore.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <functional>
#include <thread>
#include <vector>

namespace yunxia {
namespace {

// The test parameter: it selects which store SetUp opens.
enum class EKind { Sqlite, Postgres };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of EKind.
// Failure messages then name the store instead of dumping its value.
void PrintTo(EKind kind, std::ostream* out) { *out << (kind == EKind::Sqlite ? "SQLite" : "PostgreSQL"); }

// Each TEST_P below runs once per kind against a fresh, empty store. A cluster object exists for
// SQLite too but is started only for PostgreSQL. As members are destroyed in reverse order, the
// store closes its connections before the cluster and the folder go away.
class AccountStoreContractTest : public ::testing::TestWithParam<EKind> {
protected:
    void SetUp() override
    {
        std::string error;
        if (GetParam() == EKind::Sqlite) {
            m_store = OpenSqliteAccountStore(m_folder.Path() + "/accounts.sqlite", error);
        } else {
            // A fatal failure in SetUp keeps the test body from running, so no test meets a null
            // store.
            ASSERT_TRUE(m_cluster.Start()) << m_cluster.Failure();
            // The store may use up to four sessions, which gives the parallel tests real
            // concurrency on the server.
            m_store = OpenPgAccountStore(m_cluster.Uri(), 4, error);
        }
        ASSERT_TRUE(m_store) << error;
    }

    // A record full of values that break careless SQL: both kinds of quotes, a statement in a
    // name, percent signs and text beyond ASCII. The contract is that all of them come back
    // unchanged.
    static SAccountRecord Record(std::uint32_t qq, const std::string& hash)
    {
        SAccountRecord r;
        r.qq = qq;
        r.passwordHash = hash;
        r.mail = "say \"hi\" it's 邮箱";
        r.backMailName = "'; DROP TABLE accounts; --";
        r.backMailPwd = "%41% a&b=c";
        // This value and introUser below lie above 2147483647, so a store with signed 32-bit
        // columns would have to convert them in both directions.
        r.dataSelect = 0xffffffffu;
        r.pop3Server = "pop.example:1110";
        // An empty text must come back empty and not turn into a missing value.
        r.smtpServer = "";
        r.introUser = 0x80000000u;
        r.state = "reguser";
        return r;
    }

    test::CTempFolder m_folder;
    test::CPgCluster m_cluster;
    std::unique_ptr<IAccountStore> m_store;
};

void ExpectSame(const SAccountRecord& a, const SAccountRecord& b)
{
    EXPECT_EQ(a.qq, b.qq);
    EXPECT_EQ(a.passwordHash, b.passwordHash);
    EXPECT_EQ(a.mail, b.mail);
    EXPECT_EQ(a.backMailName, b.backMailName);
    EXPECT_EQ(a.backMailPwd, b.backMailPwd);
    EXPECT_EQ(a.dataSelect, b.dataSelect);
    EXPECT_EQ(a.pop3Server, b.pop3Server);
    EXPECT_EQ(a.smtpServer, b.smtpServer);
    EXPECT_EQ(a.introUser, b.introUser);
    EXPECT_EQ(a.state, b.state);
}

TEST_P(AccountStoreContractTest, AccountsAreAddedOnceAndUpdatedOnlyOverTheHashThatWasRead)
{
    // The largest 32-bit number also checks that the key column keeps the full unsigned range.
    const SAccountRecord first = Record(4294967295u, "hash-1");
    SAccountRecord changed = first;
    changed.mail = "new@mail.example";
    changed.passwordHash = "hash-2";

    // The steps build on each other, so their order matters. Update replaces a record only while
    // the stored hash is the one passed in: "hash-0" was never stored and conflicts, "hash-1"
    // fits. Repeating that update still reports Updated, although the stored hash is now "hash-2",
    // because the stored record already equals the one sent. Writing first over "hash-1"
    // conflicts, since it would undo the change. Casting to int lets results of different enum
    // types share one table.
    const struct {
        const char* step;
        std::function<int()> run;
        int expected;
    } steps[] = {
        { "find before", [&] { return m_store->Find(first.qq).record ? 1 : 0; }, 0 },
        { "insert", [&] { return static_cast<int>(m_store->Insert(first)); }, static_cast<int>(EInsertResult::Inserted) },
        { "insert of another", [&] { return static_cast<int>(m_store->Insert(Record(first.qq, "other"))); },
            static_cast<int>(EInsertResult::Exists) },
        // Sent again after a lost answer: the first one had done it.
        { "the same insert again", [&] { return static_cast<int>(m_store->Insert(first)); },
            static_cast<int>(EInsertResult::Inserted) },
        { "update over a stale hash", [&] { return static_cast<int>(m_store->Update(changed, "hash-0")); },
            static_cast<int>(EUpdateResult::Conflict) },
        { "update over the hash read", [&] { return static_cast<int>(m_store->Update(changed, "hash-1")); },
            static_cast<int>(EUpdateResult::Updated) },
        { "the same update again", [&] { return static_cast<int>(m_store->Update(changed, "hash-1")); },
            static_cast<int>(EUpdateResult::Updated) },
        { "another update over the replaced hash", [&] { return static_cast<int>(m_store->Update(first, "hash-1")); },
            static_cast<int>(EUpdateResult::Conflict) },
        { "update of a missing account", [&] { return static_cast<int>(m_store->Update(Record(7, "h"), "h")); },
            static_cast<int>(EUpdateResult::Conflict) },
        { "ping", [&] { return static_cast<int>(m_store->Ping()); }, static_cast<int>(EStoreStatus::Ok) },
    };
    for (const auto& s : steps)
        EXPECT_EQ(s.run(), s.expected) << s.step;

    // After all the steps the record must be the changed one; neither a conflict nor a repeat may
    // have altered it.
    SFindResult found = m_store->Find(first.qq);
    ASSERT_EQ(found.status, EStoreStatus::Ok);
    ASSERT_TRUE(found.record);
    ExpectSame(*found.record, changed);
    // The refused update of number 7 must not have created an account.
    EXPECT_FALSE(m_store->Find(7).record);
}

TEST_P(AccountStoreContractTest, AttemptsAreTakenWhileTheRuleAllowsThemThenWaitAndLapse)
{
    // Three attempts are free, then the waits begin at 60 and double. The third falls on 1200, so
    // 1259 is refused and 1260 taken; the fourth, on 1260, waits 120, so 1379 is refused and 1380
    // taken. At 2280, which is 1380 + 900, the count has lapsed and starts again at 1.
    const SAttemptRule rule { 3, 900, 60, 900 };
    const struct {
        const char* step;
        std::int64_t at;
        bool taken;
        std::uint32_t failures; // after the step
        std::int64_t last;
    } steps[] = {
        { "first", 1000, true, 1, 1000 },
        { "second", 1100, true, 2, 1100 },
        { "third, the last allowed", 1200, true, 3, 1200 },
        { "during the first wait", 1259, false, 3, 1200 },
        { "after it", 1260, true, 4, 1260 },
        { "during the doubled wait", 1379, false, 4, 1260 },
        { "after it", 1380, true, 5, 1380 },
        { "a window after the latest: lapsed", 2280, true, 1, 2280 },
    };
    for (const auto& s : steps) {
        // The time is an argument, so the test steps through waits without sleeping.
        SFailureCount count = m_store->TakeAttempt("account:5", s.at, rule);
        ASSERT_EQ(count.status, EStoreStatus::Ok) << s.step;
        EXPECT_EQ(count.taken, s.taken) << s.step;
        // A refused attempt leaves count and time as they were, so trying too early does not
        // lengthen the wait.
        EXPECT_EQ(count.failures, s.failures) << s.step;
        EXPECT_EQ(count.last, s.last) << s.step;
    }
    // After the lapse the start of the window has moved to the new attempt as well.
    EXPECT_EQ(m_store->Failures("account:5").first, 2280);
    // Giving back undoes one attempt, here from 1 to 0; the second call below must not push the
    // count under zero.
    EXPECT_EQ(m_store->GiveBackAttempt("account:5"), EStoreStatus::Ok);
    EXPECT_EQ(m_store->Failures("account:5").failures, 0u);
    EXPECT_EQ(m_store->GiveBackAttempt("account:5"), EStoreStatus::Ok);
    EXPECT_EQ(m_store->Failures("account:5").failures, 0u) << "never below nothing";
    // A key that was never used reads as zero failures and is no error.
    EXPECT_EQ(m_store->Failures("address:127.0.0.1").failures, 0u);
    // Two taken, two given back: nothing left of the key, not even its row.
    m_store->TakeAttempt("address:10.0.0.1", 3000, rule);
    m_store->TakeAttempt("address:10.0.0.1", 3001, rule);
    m_store->GiveBackAttempt("address:10.0.0.1");
    EXPECT_EQ(m_store->Failures("address:10.0.0.1").failures, 1u);
    m_store->GiveBackAttempt("address:10.0.0.1");
    // A last time of 0 is what a key without a row reports, which sets it apart from a row whose
    // count is merely 0.
    EXPECT_EQ(m_store->Failures("address:10.0.0.1").last, 0) << "the row is gone";
    m_store->TakeAttempt("account:5", 3000, rule);
    // Clearing forgets the key's failures in one call, where giving back takes off one attempt at
    // a time.
    EXPECT_EQ(m_store->ClearFailures("account:5"), EStoreStatus::Ok);
    EXPECT_EQ(m_store->Failures("account:5").failures, 0u);
}

TEST_P(AccountStoreContractTest, OfParallelAttemptsOnlyTheAllowedAreTaken)
{
    // All 24 attempts carry the same time, so no wait can run out between them: 5 are taken and 19
    // refused. Checking and counting have to be one atomic step in the store, or two threads could
    // both see four failures and both be let in.
    const SAttemptRule rule { 5, 900, 60, 900 };
    std::atomic<int> taken { 0 };
    std::atomic<int> refused { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 24; ++i)
        threads.emplace_back([&] {
            const SFailureCount count = m_store->TakeAttempt("account:77", 5000, rule);
            // An unavailable store counts as neither taken nor refused, so the totals below would
            // fall short and the test fail.
            if (count.status == EStoreStatus::Ok)
                ++(count.taken ? taken : refused);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 5);
    EXPECT_EQ(refused.load(), 19);
    EXPECT_EQ(m_store->Failures("account:77").failures, 5u);
}

TEST_P(AccountStoreContractTest, OfConcurrentInsertsOfOneNumberExactlyOneWins)
{
    std::atomic<int> inserted { 0 };
    std::atomic<int> exists { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Each thread sends its own hash. With equal records a loser would look like the same
            // insert sent again and also be told Inserted, and the count of winners would be
            // wrong.
            switch (m_store->Insert(Record(31337, "hash-" + std::to_string(i)))) {
            case EInsertResult::Inserted: ++inserted; break;
            case EInsertResult::Exists: ++exists; break;
            default: break;
            }
        });
    for (auto& t : threads)
        t.join();
    // The remaining seven must be told Exists; any other result would go uncounted and show up as
    // a sum below eight.
    EXPECT_EQ(inserted.load(), 1);
    EXPECT_EQ(exists.load(), 7);
}

// The lambda supplies the suffix of the test names. GoogleTest allows only letters, digits and
// underscores there, so it cannot reuse arbitrary text.
INSTANTIATE_TEST_SUITE_P(Stores, AccountStoreContractTest, ::testing::Values(EKind::Sqlite, EKind::Postgres),
    [](const ::testing::TestParamInfo<EKind>& info) { return info.param == EKind::Sqlite ? "Sqlite" : "Postgres"; });

TEST(PgAccountStoreTest, TwoProcessesStartingTogetherSetUpTheSchemaOnce)
{
    test::CPgCluster cluster;
    ASSERT_TRUE(cluster.Start()) << cluster.Failure();
    // Sized before the threads start: each thread writes only its own element, and neither vector
    // grows while they run.
    std::vector<std::unique_ptr<IAccountStore>> stores(6);
    std::vector<std::string> errors(stores.size());
    std::vector<std::thread> threads;
    // Six stores open at the same moment on an empty database, each with its own connections. All
    // must succeed, whichever of them creates the tables.
    for (std::size_t i = 0; i < stores.size(); ++i)
        threads.emplace_back([&, i] { stores[i] = OpenPgAccountStore(cluster.Uri(), 2, errors[i]); });
    for (auto& t : threads)
        t.join();
    for (std::size_t i = 0; i < stores.size(); ++i)
        ASSERT_TRUE(stores[i]) << errors[i];
    SAccountRecord r;
    r.qq = 9;
    r.passwordHash = "h";
    r.state = "reguser";
    EXPECT_EQ(stores[0]->Insert(r), EInsertResult::Inserted);
    // The last store finds what the first one wrote, so they share one set of tables.
    EXPECT_TRUE(stores[5]->Find(9).record);
}

TEST(PgAccountStoreTest, ALostServerIsUnavailableThenReconnected)
{
    test::CPgCluster cluster;
    ASSERT_TRUE(cluster.Start()) << cluster.Failure();
    std::string error;
    auto store = OpenPgAccountStore(cluster.Uri(), 2, error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(store->Ping(), EStoreStatus::Ok);

    // The store stays open while its server goes away, leaving it with dead sessions.
    ASSERT_TRUE(cluster.Stop()) << cluster.Failure();
    // Each call must report Unavailable through its own result type; a lost server is not an empty
    // result or an existing account.
    EXPECT_EQ(store->Ping(), EStoreStatus::Unavailable);
    EXPECT_EQ(store->Find(1).status, EStoreStatus::Unavailable);
    SAccountRecord r;
    r.qq = 11;
    r.passwordHash = "h";
    r.state = "reguser";
    EXPECT_EQ(store->Insert(r), EInsertResult::Unavailable);

    ASSERT_TRUE(cluster.StartAgain()) << cluster.Failure();
    // The first write on a session lost with the server goes through on a new one.
    EXPECT_EQ(store->Insert(r), EInsertResult::Inserted);
    EXPECT_TRUE(store->TakeAttempt("account:11", 100, SAttemptRule {}).taken);
    // More calls than the store's two sessions, to show that it keeps working after the first
    // reconnect.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(store->Find(11).status, EStoreStatus::Ok) << i;
}

TEST(PgAccountStoreTest, ThroughAPoolerInTransactionModeEverythingWorks)
{
    // Two stores of four sessions each share the pooler's two server sessions, so that one
    // store's statements land on sessions the other used a moment before.
    test::CPgCluster cluster;
    ASSERT_TRUE(cluster.Start()) << cluster.Failure();
    ASSERT_TRUE(cluster.StartPooler()) << cluster.Failure();
    std::string error;
    auto first = OpenPgAccountStore(cluster.PoolerUri(), 4, error);
    ASSERT_TRUE(first) << error;
    auto second = OpenPgAccountStore(cluster.PoolerUri(), 4, error);
    ASSERT_TRUE(second) << error;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Odd threads use one store and even threads the other, four threads each.
            IAccountStore& store = t % 2 ? *first : *second;
            for (std::uint32_t k = 0; k < 20; ++k) {
                SAccountRecord r;
                // Thread 3 in round 4 gets 305. With 20 rounds and steps of 100 no two threads
                // share a number, so every insert must be a first one.
                r.qq = static_cast<std::uint32_t>(t) * 100 + k + 1;
                r.passwordHash = "h" + std::to_string(r.qq);
                r.state = "reguser";
                // One key per thread keeps the attempt counts from mixing.
                const std::string key = "address:10.0.0." + std::to_string(t);
                // The calls run from left to right and stop at the first that fails: the update
                // needs the inserted record, and giving back needs the attempt taken before it.
                // Each round returns its attempt, so the count never nears the limit of 1000.
                const bool ok = store.Insert(r) == EInsertResult::Inserted && store.Find(r.qq).record
                    && store.Update(r, r.passwordHash) == EUpdateResult::Updated
                    && store.TakeAttempt(key, 100, SAttemptRule { 1000, 900, 60, 900 }).taken
                    && store.GiveBackAttempt(key) == EStoreStatus::Ok && store.Ping() == EStoreStatus::Ok;
                // Only the shared counter is touched from the threads; the check itself waits
                // until all have joined.
                failures += ok ? 0 : 1;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(PgAccountStoreTest, OnAStandbyACurrentSchemaIsOnlyReadAndWritesWaitForThePromotion)
{
    test::CPgCluster primary;
    ASSERT_TRUE(primary.Start()) << primary.Failure();
    test::CPgCluster standby;
    // The standby follows the primary while its database still has no tables.
    ASSERT_TRUE(standby.StartStandbyOf(primary)) << standby.Failure();
    std::string error;
    // Nothing to read yet, and nothing may be written: a clear refusal.
    EXPECT_FALSE(OpenPgAccountStore(standby.Uri(), 2, error));
    EXPECT_NE(error.find("schema"), std::string::npos) << error;

    // Opening on the primary creates the schema, which then reaches the standby by replication.
    auto onPrimary = OpenPgAccountStore(primary.Uri(), 2, error);
    ASSERT_TRUE(onPrimary) << error;
    SAccountRecord r;
    r.qq = 9;
    r.passwordHash = "h";
    r.state = "reguser";
    ASSERT_EQ(onPrimary->Insert(r), EInsertResult::Inserted);
    // The standby has the commit on disk at once; replaying it takes a moment.
    std::unique_ptr<IAccountStore> onStandby;
    // Waits for two things in turn: the schema, before which the store cannot be opened on the
    // standby, and then the record. At 200 rounds of 50 ms it gives up after about ten seconds.
    for (int i = 0; i < 200 && !(onStandby && onStandby->Find(9).record); ++i) {
        if (!onStandby)
            onStandby = OpenPgAccountStore(standby.Uri(), 2, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(onStandby && onStandby->Find(9).record) << error;
    r.qq = 19;
    // Writes on a standby are reported as Unavailable, which tells a caller that they may work
    // later.
    EXPECT_EQ(onStandby->Insert(r), EInsertResult::Unavailable);
    EXPECT_EQ(onStandby->TakeAttempt("account:9", 100, SAttemptRule {}).status, EStoreStatus::Unavailable);
    // Ping fails too, although Find has just worked, so Ping answers for writing and not merely
    // for a reachable server.
    EXPECT_EQ(onStandby->Ping(), EStoreStatus::Unavailable);

    // The primary is gone before the standby is promoted, so at no time do two servers accept
    // writes.
    ASSERT_TRUE(primary.Kill()) << primary.Failure();
    ASSERT_TRUE(standby.Promote()) << standby.Failure();
    // The store opened on the standby is used again without reopening, and the insert refused
    // earlier now goes through.
    EXPECT_EQ(onStandby->Insert(r), EInsertResult::Inserted);
    EXPECT_EQ(onStandby->Ping(), EStoreStatus::Ok);
}

} // namespace
} // namespace yunxia
