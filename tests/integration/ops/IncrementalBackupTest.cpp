// Incremental backups through the real Postfix and Dovecot: a database that changes day by day,
// packs lost or planted, sealed repositories under attack, and every older kind of backup
// beside the snapshots in one mailbox.
#include "OpsServerFixture.h"

#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "platform/FileSystem.h"
#include "repo/RepoHeader.h"
#include "repo/RepoKey.h"
#include "tools/BackupMail.h"
#include "tools/RecordingPrompter.h"

#include <fstream>
#include <thread>
#include <random>

namespace yunxia::test {
namespace {

const std::string kPassphrase = "seven days of 云匣";
const std::string kOld = "the old data file, byte for byte";
constexpr std::size_t kPage = 4096;

std::string HeaderOf(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 4); }

// The value of field in a stored message's header ("" without one).
std::string Field(const std::string& message, const std::string& field)
{
    const std::string header = HeaderOf(message);
    const std::size_t at = header.find("\r\n" + field + ": ");
    if (at == std::string::npos)
        return "";
    const std::size_t start = at + 4 + field.size();
    return header.substr(start, header.find("\r\n", start) - start);
}

// A database file made of pages that a day of use rewrites in place, adds to or cuts.
class CPagedFile {
public:
    explicit CPagedFile(std::size_t pages) : m_bytes(RandomBytes(pages * kPage + 100, 3)) {}
    void Day(unsigned day)
    {
        std::mt19937 rng(day);
        const std::size_t pages = m_bytes.size() / kPage;
        for (int i = 0; i < 5; ++i) {
            const std::string page = RandomBytes(kPage, day * 100 + static_cast<unsigned>(i));
            m_bytes.replace((rng() % pages) * kPage, kPage, page);
        }
        if (day % 3 == 0)
            m_bytes.resize(m_bytes.size() - 3 * kPage); // a vacuum
        else
            m_bytes += RandomBytes(2 * kPage + day, day);
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

class CIncrementalTest : public COpsServerTest {
protected:
    // Whether msg.db holds bytes (the mismatch as sizes: the bytes are binary).
    ::testing::AssertionResult HoldsMsg(const std::string& bytes) const
    {
        const std::string held = ReadWholeFile(DataPath("msg.db"));
        if (held == bytes)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "msg.db holds " << held.size() << " bytes, not the " << bytes.size() << " expected";
    }
    void SetUp() override
    {
        COpsServerTest::SetUp();
        g_settings.m_bBackupIncremental = true;
        g_settings.m_uMailSizeLimit = 200000; // several packs for the first backup
        g_dwDataSelect = kSelectMsgDb;
    }
    // Backs up msg.db holding bytes and waits until every mail it sent is stored; returns the
    // bytes it put on the wire.
    std::uint64_t BackUpMsg(const std::string& bytes)
    {
        WriteData("msg.db", bytes);
        const size_t before = StoredMessages(kUser).size();
        const std::string log = RunOperation(true);
        EXPECT_EQ(Result(), 1) << log;
        const std::optional<SSentSummary> sent = SentSummary(log);
        EXPECT_TRUE(sent) << log;
        if (!sent)
            return 0;
        EXPECT_TRUE(WaitForMessageCount(kUser, before + sent->mails, std::chrono::seconds(30)));
        return sent->bytes;
    }
    std::string Restore()
    {
        WriteData("msg.db", kOld);
        return RunOperation(false);
    }
    // Stored messages of a kind, oldest first, as indexes into StoredMessages.
    static std::vector<size_t> Stored(const std::string& kind)
    {
        std::vector<size_t> found;
        const std::vector<std::string> stored = StoredMessages(kUser);
        for (size_t i = 0; i < stored.size(); ++i)
            if (Field(stored[i], "X-Yunxia-Repo-Kind") == kind)
                found.push_back(i);
        return found;
    }
};

TEST_F(CIncrementalTest, SevenDailyBackupsEachComeBackByteForByteAndSendLittle)
{
    CPagedFile db(150);
    const std::uint64_t first = BackUpMsg(db.Bytes());
    EXPECT_GT(first, db.Bytes().size()); // all of it once, in base64
    EXPECT_GE(Stored("pack").size(), 3u);
    for (unsigned day = 1; day <= 7; ++day) {
        SCOPED_TRACE(day);
        db.Day(day);
        const std::uint64_t sent = BackUpMsg(db.Bytes());
        // Five pages changed and two added: a few pages in base64 and a snapshot, not the file.
        EXPECT_LT(sent, db.Bytes().size() / 8);
        const std::string log = Restore();
        EXPECT_EQ(Result(), 1) << log;
        EXPECT_TRUE(HoldsMsg(db.Bytes()));
        EXPECT_EQ(DataFiles(), std::vector<std::string> { "msg.db" });
        const std::string taken = "增量备份，第 " + std::to_string(day + 1) + " 次";
        EXPECT_TRUE(WithDatesMasked(log).ends_with(RestoredBlock("聊天记录", taken) + std::string(kLogEndLine))) << log;
    }
    EXPECT_EQ(Stored("snapshot").size(), 8u);
    for (const std::string& message : StoredMessages(kUser)) {
        // Older versions look for the tag anywhere in the header: it must not be there.
        EXPECT_EQ(HeaderOf(message).find("tar123456_msg.db"), std::string::npos);
        EXPECT_NE(Field(message, "Subject").find("tar123456 msg.db "), std::string::npos);
    }
}

TEST_F(CIncrementalTest, ABackupCutShortLeavesPacksTheNextOneReuses)
{
    CPagedFile db(150);
    BackUpMsg(db.Bytes());
    db.Day(1);
    // As if the connection broke after the packs: the snapshot never arrived.
    const std::vector<size_t> snapshots = Stored("snapshot");
    ASSERT_TRUE(RemoveFile(StoredMessagePaths(kUser).at(snapshots.front())));
    // A new machine: nothing but the mailbox to go by. The arrived packs are reused.
    EXPECT_LT(BackUpMsg(db.Bytes()), db.Bytes().size() / 8);
    const std::string log = Restore();
    EXPECT_EQ(Result(), 1) << log;
    EXPECT_TRUE(HoldsMsg(db.Bytes()));
}

TEST_F(CIncrementalTest, AMissingOrDamagedPackFallsBackToTheOlderSnapshot)
{
    CPagedFile db(150);
    for (int damage : { 0, 1 }) {
        SCOPED_TRACE(damage ? "a pack changed" : "a pack deleted");
        BackUpMsg(db.Bytes());
        const std::string older = db.Bytes();
        db.Day(static_cast<unsigned>(10 + damage));
        BackUpMsg(db.Bytes());
        const std::string path = StoredMessagePaths(kUser).at(Stored("pack").back());
        if (damage) {
            std::string text = ReadWholeFile(path); // as stored: the size Dovecot knows stays
            const size_t at = text.find("\n\n", text.find("filename=msg.db.pack")) + 2 + 10;
            text[at] = text[at] == 'A' ? 'B' : 'A';
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        } else {
            ASSERT_TRUE(RemoveFile(path));
        }
        std::string log = Restore();
        EXPECT_EQ(Result(), 1) << log;
        EXPECT_TRUE(HoldsMsg(older));
        EXPECT_NE(log.find(damage ? "损坏" : "缺少数据包"), std::string::npos) << log;
        EXPECT_NE(log.find("查找更早的备份"), std::string::npos) << log;
        EXPECT_EQ(DataFiles(), std::vector<std::string> { "msg.db" });
        // The next backup sends again what the mailbox lost; a changed pack is known as such
        // only to the machine whose restore found it.
        db.Day(20 + static_cast<unsigned>(damage));
        BackUpMsg(db.Bytes());
        log = Restore();
        EXPECT_TRUE(HoldsMsg(db.Bytes())) << log;
        EXPECT_EQ(log.find("查找更早的备份"), std::string::npos) << log;
    }
}

TEST_F(CIncrementalTest, ADamagedCopyOfAPackGivesWayToAnIntactCopy)
{
    CPagedFile db(150);
    BackUpMsg(db.Bytes());
    // A copy of the first pack with one character changed arrives later: it is tried first.
    std::string copy = StoredMessages(kUser).at(Stored("pack").front());
    const size_t at = copy.find("\n\n", copy.find("filename=msg.db.pack")) + 2 + 10;
    copy[at] = copy[at] == 'A' ? 'B' : 'A';
    DeliverRaw(kUser, copy);
    const std::string log = Restore();
    EXPECT_EQ(Result(), 1) << log;
    EXPECT_TRUE(HoldsMsg(db.Bytes()));
    EXPECT_EQ(log.find("查找更早的备份"), std::string::npos) << log;
}

TEST_F(CIncrementalTest, WholeMailsVolumeSetsAndSnapshotsInOneMailboxTheNewestWins)
{
    CPagedFile db(60);
    const auto backUpAs = [&](bool incremental, std::uint64_t cap) {
        g_settings.m_bBackupIncremental = incremental;
        g_settings.m_uMailSizeLimit = cap;
        const size_t before = StoredMessages(kUser).size();
        WriteData("msg.db", db.Bytes());
        RunOperation(true);
        ASSERT_EQ(Result(), 1) << CopyLog();
        if (incremental)
            return;
        // Whole mode: one mail, or a volume set whose count each volume names.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (StoredMessages(kUser).size() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string count = Field(StoredMessages(kUser).back(), "X-Yunxia-Volume-Count");
        ASSERT_TRUE(WaitForMessageCount(kUser, before + (count.empty() ? 1 : std::stoul(count)), std::chrono::seconds(30)));
    };
    const auto restored = [&]() {
        const std::string log = Restore();
        EXPECT_EQ(Result(), 1) << log;
        return ReadWholeFile(DataPath("msg.db")) == db.Bytes();
    };
    const auto backUpIncrementally = [&]() {
        g_settings.m_bBackupIncremental = true;
        g_settings.m_uMailSizeLimit = 200000;
        BackUpMsg(db.Bytes());
    };
    backUpAs(false, 0); // the written single mail
    EXPECT_TRUE(restored());
    db.Day(1);
    backUpIncrementally();
    EXPECT_TRUE(restored());
    db.Day(2);
    backUpAs(false, 100000); // a volume set
    EXPECT_TRUE(restored());
    db.Day(3);
    backUpIncrementally();
    EXPECT_TRUE(restored());
    db.Day(4);
    backUpAs(false, 0);
    EXPECT_TRUE(restored());
}

TEST_F(CIncrementalTest, OverImapTheBackupFolderAndInboxMakeOneRepository)
{
    ASSERT_FALSE(m_servers.imaps.empty()) << "servers.env has no IMAP listeners (YUNXIA_TEST_IMAPS)";
    const std::string folder = "&TpFTI1kHTv0-"; // 云匣备份, the default
    RemoveMailFolder(kUser, folder);
    CPagedFile db(100);
    BackUpMsg(db.Bytes()); // over SMTP, into INBOX
    // From now on APPEND into the backup folder; the send server points nowhere useful.
    ::setenv("SSL_CERT_FILE", m_servers.caFile.c_str(), 1);
    ::unsetenv("YUNXIA_MAIL_TLS");
    g_settings.m_bMailTlsRequired = true;
    g_strPOP3Server = m_servers.imaps;
    g_strSMTPServer = "127.0.0.1:1";
    for (unsigned day = 1; day <= 3; ++day) {
        SCOPED_TRACE(day);
        db.Day(day);
        WriteData("msg.db", db.Bytes());
        const std::string log = RunOperation(true);
        ASSERT_EQ(Result(), 1) << log;
        const std::optional<SSentSummary> sent = SentSummary(log);
        ASSERT_TRUE(sent) << log;
        EXPECT_LT(sent->bytes, db.Bytes().size() / 8) << "the chunks in INBOX are reused";
        EXPECT_GE(StoredFolderMessages(kUser, folder).size(), day * 2u); // a pack and a snapshot a day at least
        const std::string restore = Restore();
        EXPECT_EQ(Result(), 1) << restore;
        EXPECT_TRUE(HoldsMsg(db.Bytes())) << restore;
    }
    RemoveMailFolder(kUser, folder);
}

class CSealedIncrementalTest : public CIncrementalTest {
protected:
    void SetUp() override
    {
        CIncrementalTest::SetUp();
        g_strBackupPassphrase = kPassphrase;
        m_day0 = m_db.Bytes();
        BackUpMsg(m_day0);
        m_db.Day(1);
        BackUpMsg(m_db.Bytes());
    }
    // The restore took yesterday's backup (true) or today's.
    void ExpectRestored(const std::string& bytes, const std::string& why)
    {
        const std::string log = Restore();
        EXPECT_EQ(Result(), 1) << why << "\n" << log;
        EXPECT_TRUE(HoldsMsg(bytes)) << why << "\n" << log;
        EXPECT_EQ(DataFiles(), std::vector<std::string> { "msg.db" });
    }
    std::string m_day0;
    CPagedFile m_db { 80 };
};

TEST_F(CSealedIncrementalTest, OnlyThePassphraseOpensItAndNothingOfTheFileShows)
{
    ExpectRestored(m_db.Bytes(), "sealed, with the passphrase");
    for (const std::string& message : StoredMessages(kUser)) {
        EXPECT_FALSE(Field(message, "X-Yunxia-Repo-Kind").empty());
        EXPECT_EQ(message.find(kPassphrase), std::string::npos);
    }
    EXPECT_EQ(Stored("key").size(), 1u); // one key mail, kept by every later backup
    g_strBackupPassphrase = "";
    std::string log = Restore();
    EXPECT_EQ(Result(), 0);
    EXPECT_TRUE(HoldsMsg(kOld));
    EXPECT_NE(log.find("加密的备份，需要备份口令"), std::string::npos) << log;
    g_strBackupPassphrase = "a wrong passphrase";
    log = Restore();
    EXPECT_EQ(Result(), 0);
    EXPECT_TRUE(HoldsMsg(kOld));
}

TEST_F(CSealedIncrementalTest, PlantedReplayedAndSwappedMailsAreRejected)
{
    const std::vector<std::string> stored = StoredMessages(kUser);
    const std::vector<size_t> snapshots = Stored("snapshot");
    ASSERT_EQ(snapshots.size(), 2u);
    const std::string older = stored[snapshots[0]];
    const std::string newer = stored[snapshots[1]];

    // Yesterday's snapshot sent again: it arrives last but its sequence is older.
    DeliverRaw(kUser, older);
    ExpectRestored(m_db.Bytes(), "replayed older snapshot");

    // Today's snapshot claiming a higher sequence: the sequence is authenticated.
    std::string planted = newer;
    planted.replace(planted.find("X-Yunxia-Sequence: 2"), 20, "X-Yunxia-Sequence: 9");
    DeliverRaw(kUser, planted);
    ExpectRestored(m_db.Bytes(), "planted newer snapshot");

    // A plain backup of other bytes, as anyone could send: with a passphrase it is not taken.
    const std::vector<size_t> packs = Stored("pack");
    g_strBackupPassphrase.clear();
    BackUpMsg(RandomBytes(30000, 99));
    g_strBackupPassphrase = kPassphrase;
    ExpectRestored(m_db.Bytes(), "planted plain backup");

    // Today's pack replaced by one of yesterday's under today's id: its binding fails, and
    // the restore falls back to yesterday's snapshot, whose packs are whole.
    const std::string todaysId = Field(stored[packs.back()], "X-Yunxia-Id");
    std::string swapped = stored[packs.front()];
    const std::string id = Field(swapped, "X-Yunxia-Id");
    ASSERT_NE(id, todaysId);
    swapped.replace(swapped.find("X-Yunxia-Id: " + id), 13 + id.size(), "X-Yunxia-Id: " + todaysId);
    ASSERT_TRUE(RemoveFile(StoredMessagePaths(kUser).at(packs.back())));
    DeliverRaw(kUser, swapped);
    ExpectRestored(m_day0, "swapped pack");
}

// Without the passphrase, plain backups beside sealed snapshots may be planted: a plain mail and
// a plain snapshot are refused, or taken once the wizard's question is answered yes.
TEST_F(CSealedIncrementalTest, WithoutThePassphrasePlainBackupsBesideSealedSnapshotsNeedConsent)
{
    g_strBackupPassphrase.clear();
    DeliverRaw(kUser, ComposeBackupMail("tar123456_msg.db", "msg.db", "planted by a stranger"));
    const std::string plain = RandomBytes(30000, 99);
    BackUpMsg(plain);

    std::string log = Restore();
    EXPECT_EQ(Result(), 0) << log;
    EXPECT_TRUE(HoldsMsg(kOld)) << log;
    EXPECT_NE(log.find("跳过聊天记录的增量备份：邮箱中有加密的备份，未加密的备份不采用"), std::string::npos) << log;
    EXPECT_NE(log.find("跳过聊天记录的一个备份：邮箱中有加密的备份，未加密的备份不采用"), std::string::npos) << log;
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strReason, "加密的备份，需要备份口令");

    CRecordingPrompter prompter;
    g_eUnsealedBackups = EUnsealedBackups::Ask;
    prompter.QueueAnswer(PromptAnswer::No);
    log = Restore();
    EXPECT_TRUE(HoldsMsg(kOld)) << log;
    ASSERT_EQ(prompter.Records().size(), 1u);
    EXPECT_NE(prompter.Records()[0].text.find("聊天记录在邮箱中有加密的备份（最新的："), std::string::npos);
    EXPECT_EQ(prompter.Records()[0].text.find("日期不明"), std::string::npos) << prompter.Records()[0].text;
    prompter.QueueAnswer(PromptAnswer::Yes);
    ExpectRestored(plain, "plain snapshot taken with consent");
    EXPECT_EQ(prompter.Records().size(), 2u);
}

TEST_F(CSealedIncrementalTest, ForgedKeyMailsNeitherOpenNorBurnTheProcessor)
{
    const std::string genuine = StoredMessages(kUser).at(Stored("key").front());
    // A key mail naming costs far above ours, and one wrapped with another passphrase.
    std::string error;
    SSealParams cheap = NewSealParams();
    std::optional<CSealKey> wrapping = CSealKey::Derive("someone else", cheap, error);
    ASSERT_TRUE(wrapping) << error;
    SSealParams costly = cheap;
    costly.m_uMemLimit = 1ull << 30;
    costly.m_uOpsLimit = 100;
    for (const SSealParams* claimed : { &costly, &cheap }) {
        CRepoKey forged = CRepoKey::Generate();
        const Bytes payload = forged.KeyMailPayload(123456, *claimed, *wrapping);
        SRepoHeader header;
        header.m_eKind = ERepoKind::Key;
        header.m_uQQ = 123456;
        header.m_id = forged.Id();
        header.m_uPayloadSize = payload.size();
        header.m_payloadSha = Sha256Of(payload);
        std::string mail = ComposeBackupMail(RepoSubject(header), RepoAttachmentName(header),
                                             std::string(payload.begin(), payload.end()));
        mail.insert(mail.find("\r\nMIME-Version: ") + 2, *RepoHeaderLines(header));
        DeliverRaw(kUser, mail);
    }
    ExpectRestored(m_db.Bytes(), "forged key mails before the genuine one");
    // The next backup keeps the genuine key: no new key mail, and the day restores.
    m_db.Day(2);
    BackUpMsg(m_db.Bytes());
    EXPECT_EQ(Stored("key").size(), 3u);
    ExpectRestored(m_db.Bytes(), "after a backup beside forged key mails");
    EXPECT_FALSE(genuine.empty());
}

} // namespace
} // namespace yunxia::test
