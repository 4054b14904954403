// Volume sets and sealed backups through the real Postfix and Dovecot: files above the cap,
// damaged, incomplete and forged sets, planted mails, and the passphrase kept out of sight.
#include "OpsServerFixture.h"

#include "mail/Base64Coder.h"
#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "platform/FileSystem.h"
#include "tools/RecordingPrompter.h"
#include "volumes/Sha256.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace yunxia::test {
namespace {

const std::string kPassphrase = "correct horse battery staple 云匣";
const std::string kOld = "the old data file, byte for byte";

std::string HeaderOf(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 4); }

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class CVolumeRestoreTest : public COpsServerTest {
protected:
    void SetUp() override
    {
        COpsServerTest::SetUp();
        g_dwDataSelect = kSelectMsgDb;
    }
    static void SetCap(std::uint64_t cap) { g_settings.m_uMailSizeLimit = cap; }
    // Backs up msg.db holding bytes and waits until every mail of it is stored; returns how
    // many mails that took (the volume count, or 1).
    size_t BackUpMsg(const std::string& bytes)
    {
        WriteData("msg.db", bytes);
        const size_t before = StoredMessages(kUser).size();
        RunOperation(true);
        EXPECT_EQ(Result(), 1) << CopyLog();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (StoredMessages(kUser).size() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string newest = StoredMessages(kUser).back();
        const size_t at = newest.find("X-Yunxia-Volume-Count: ");
        const size_t count = at == std::string::npos ? 1 : std::stoul(newest.substr(at + 23));
        EXPECT_TRUE(WaitForMessageCount(kUser, before + count, std::chrono::seconds(30)));
        return count;
    }
    // Restores msg.db over kOld; returns the log, its dates masked.
    std::string Restore()
    {
        WriteData("msg.db", kOld);
        return WithDatesMasked(RunOperation(false));
    }
    static std::string Volumes(size_t count, bool sealed = false)
    {
        return (sealed ? "加密，分为 " : "分为 ") + std::to_string(count) + " 封邮件";
    }
    // Changes one character of the first base64 line of stored message index.
    static void DamageStored(size_t index)
    {
        const std::string path = StoredMessagePaths(kUser).at(index);
        std::string text = ReadWholeFile(path);
        size_t at = text.find("\n\n", text.find("filename=msg.db")) + 2 + 10;
        text[at] = text[at] == 'A' ? 'B' : 'A';
        WriteFileBytes(path, text);
    }
};

TEST_F(CVolumeRestoreTest, AFileAboveTheCapTravelsAsVolumesAndComesBackByteForByte)
{
    SetCap(300000);
    const std::string bytes = RandomBytes(1000003, 11);
    const size_t count = BackUpMsg(bytes);
    EXPECT_GE(count, 4u);
    EXPECT_EQ(CopyLog(), BackupLog(SentBlock("聊天记录")));
    const std::vector<std::string> stored = StoredMessages(kUser);
    ASSERT_EQ(stored.size(), count);
    for (size_t index = 1; index <= count; ++index) {
        SCOPED_TRACE(index);
        const size_t place = PlaceOfSubject(stored, "tar123456 msg.db " + std::to_string(index) + "/" + std::to_string(count));
        ASSERT_LT(place, stored.size());
        const std::string& volume = stored[place];
        // What we sent: without the lines the servers put in front and the Message-Id Postfix adds.
        std::string sent = volume.substr(volume.find("\r\nFrom: ") + 2);
        const size_t id = sent.find("\r\nMessage-Id: ");
        if (id != std::string::npos)
            sent.erase(id, sent.find("\r\n", id + 2) - id);
        EXPECT_LE(sent.size(), 300000u);
        // Older versions look for the tag anywhere in the header: it must not be there.
        EXPECT_EQ(HeaderOf(volume).find("tar123456_msg.db"), std::string::npos);
        EXPECT_NE(volume.find("filename=msg.db.00" + std::to_string(index) + "\r\n"), std::string::npos);
    }
    EXPECT_EQ(Restore(), RestoreLog(PerNumberFolder(), kLoginLines + RestoredBlock("聊天记录", Volumes(count))));
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), bytes);
    EXPECT_EQ(DataFiles(), std::vector<std::string> { "msg.db" });
}

TEST_F(CVolumeRestoreTest, AnIncompleteOrDamagedNewerSetFallsBackToTheOlderOne)
{
    SetCap(300000);
    const std::string older = RandomBytes(700000, 1);
    const size_t olderCount = BackUpMsg(older);
    for (int damage : { 0, 1 }) {
        SCOPED_TRACE(damage ? "one base64 character changed" : "one volume deleted");
        const size_t newerCount = BackUpMsg(RandomBytes(700000, 2));
        const std::vector<std::string> paths = StoredMessagePaths(kUser);
        // The first volume of the newest set (one that carries bytes of the file), wherever
        // the servers stored it.
        const std::vector<std::string> stored = StoredMessages(kUser);
        const std::vector<std::string> newer(stored.begin() + static_cast<std::ptrdiff_t>(olderCount), stored.end());
        const size_t ofNewest = olderCount + PlaceOfSubject(newer, "tar123456 msg.db 1/" + std::to_string(newerCount));
        ASSERT_LT(ofNewest, paths.size());
        if (damage)
            DamageStored(ofNewest);
        else
            ASSERT_TRUE(RemoveFile(paths[ofNewest]));
        const std::string log = Restore();
        EXPECT_EQ(Result(), 1) << log;
        EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), older);
        EXPECT_NE(log.find(damage ? "SHA-256" : "跳过聊天记录的一个备份：分卷不全"), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with(RestoredBlock("聊天记录", Volumes(olderCount)) + std::string(kLogEndLine))) << log;
        // Drop what is left of the newer set before the next round (Dovecot has moved the
        // files it served, so their names are read again).
        const std::vector<std::string> now = StoredMessagePaths(kUser);
        for (size_t i = olderCount; i < now.size(); ++i)
            ASSERT_TRUE(RemoveFile(now[i]));
    }
}

TEST_F(CVolumeRestoreTest, TheNewestOfWrittenMailsAndSetsWins)
{
    SetCap(300000);
    const std::string single = "small enough for one written mail";
    const std::string large = RandomBytes(400000, 3);
    EXPECT_EQ(BackUpMsg(single), 1u);
    EXPECT_GE(BackUpMsg(large), 2u);
    Restore();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), large);
    BackUpMsg(single);
    Restore();
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), single);
    EXPECT_EQ(Result(), 1);
}

TEST_F(CVolumeRestoreTest, SealedBackupsRoundTripAndKeepThePassphraseOutOfSight)
{
    g_strBackupPassphrase = kPassphrase;
    struct Case {
        std::uint64_t cap;
        size_t size;
        bool several;
    } cases[] = { { 0, 5000, false }, { 300000, 700000, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.several);
        ClearMailbox(kUser);
        SetCap(c.cap);
        const std::string bytes = RandomBytes(c.size, 4);
        const size_t count = BackUpMsg(bytes);
        EXPECT_EQ(count > 1, c.several);
        const std::string backupLog = CopyLog();
        EXPECT_EQ(backupLog, BackupLog(SentBlock("聊天记录", true)));
        for (const std::string& message : StoredMessages(kUser)) {
            EXPECT_EQ(HeaderOf(message).find("tar123456_msg.db"), std::string::npos);
            EXPECT_NE(message.find("X-Yunxia-Seal: "), std::string::npos);
            EXPECT_EQ(message.find("X-Yunxia-File-SHA256"), std::string::npos) << "a sealed set names no plaintext digest";
        }
        const std::string log = Restore();
        EXPECT_EQ(log, RestoreLog(PerNumberFolder(), kLoginLines + RestoredBlock("聊天记录", Volumes(count, true))));
        EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), bytes);

        const std::string hash = HexText(Sha256Of({ reinterpret_cast<const unsigned char*>(kPassphrase.data()), kPassphrase.size() }));
        CBase64Coder coder;
        const std::string b64 = coder.Encode(reinterpret_cast<const unsigned char*>(kPassphrase.data()), static_cast<int>(kPassphrase.size()));
        for (const std::string& secret : { kPassphrase, hash, b64 }) {
            for (const std::string& message : StoredMessages(kUser))
                EXPECT_EQ(message.find(secret), std::string::npos);
            EXPECT_EQ(backupLog.find(secret), std::string::npos);
            EXPECT_EQ(log.find(secret), std::string::npos);
        }
    }
}

TEST_F(CVolumeRestoreTest, WrongPassphraseOrNoneKeepsTheOldFile)
{
    g_strBackupPassphrase = kPassphrase;
    BackUpMsg(RandomBytes(5000, 5));
    struct Case {
        const char* passphrase;
        const char* reason;
        const char* line;
    } cases[] = {
        { "not the passphrase", "备份口令错误，或备份已损坏", "失败！（备份口令错误，或备份已损坏，查找更早的备份）" },
        { "", "加密的备份，需要备份口令", "跳过聊天记录的一个备份：加密的备份，需要备份口令" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase);
        g_strBackupPassphrase = c.passphrase;
        const std::string log = Restore();
        EXPECT_EQ(Result(), 0);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("聊天记录 没有在邮箱中找到！"), std::string::npos) << log;
        ASSERT_EQ(Failures().size(), 1u);
        EXPECT_EQ(Failures()[0].m_strReason, c.reason);
        EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);
        EXPECT_EQ(DataFiles(), std::vector<std::string> { "msg.db" });
    }
}

TEST_F(CVolumeRestoreTest, WithAPassphraseAPlantedNewerWrittenMailNeverWins)
{
    g_strBackupPassphrase = kPassphrase;
    const std::string genuine = RandomBytes(5000, 6);
    BackUpMsg(genuine);
    DeliverRaw(kUser, ComposeBackupMail("tar123456_msg.db", "msg.db", "planted by a stranger"));
    const std::string log = Restore();
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), genuine);
    EXPECT_NE(log.find("跳过聊天记录的一个备份：未加密的备份"), std::string::npos) << log;
}

TEST_F(CVolumeRestoreTest, ForgedSwappedOrTruncatedSealedVolumesAreRejected)
{
    g_strBackupPassphrase = kPassphrase;
    SetCap(300000);
    const std::string older = RandomBytes(700000, 7);
    const size_t n = BackUpMsg(older);
    ASSERT_EQ(BackUpMsg(RandomBytes(700000, 8)), n);
    std::vector<std::string> paths = StoredMessagePaths(kUser);
    const std::vector<std::string> stored = StoredMessages(kUser);
    ASSERT_EQ(stored.size(), 2 * n);
    // The older set is stored first, each set's volumes in any order.
    const std::vector<std::string> olderSet(stored.begin(), stored.begin() + n);
    const std::vector<std::string> newerSet(stored.begin() + n, stored.end());
    auto placeOf = [n](const std::vector<std::string>& set, size_t index) {
        return PlaceOfSubject(set, "tar123456 msg.db " + std::to_string(index) + "/" + std::to_string(n));
    };
    const size_t olderSecond = placeOf(olderSet, 2);
    const size_t olderLast = placeOf(olderSet, n);
    const size_t newerSecond = n + placeOf(newerSet, 2);
    ASSERT_TRUE(olderSecond < n && olderLast < n && newerSecond < 2 * n);
    // Volume 2 of the older set, relabelled as volume 2 of the newer one (set id and seal line
    // taken over), so that only the cipher can tell.
    auto field = [](const std::string& message, const std::string& name) {
        size_t at = message.find("\r\n" + name + ": ") + 2;
        return message.substr(at, message.find("\r\n", at) - at);
    };
    std::string forged = stored[olderSecond];
    for (const char* name : { "X-Yunxia-Set", "X-Yunxia-Seal" })
        forged.replace(forged.find(field(forged, name)), field(forged, name).size(), field(stored[newerSecond], name));
    WriteFileBytes(paths[newerSecond], forged);
    std::string log = Restore();
    EXPECT_EQ(Result(), 1) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), older);
    EXPECT_NE(log.find("失败！（备份口令错误，或备份已损坏，查找更早的备份）"), std::string::npos) << log;

    // The older set alone, its last volume cut short by whole base64 lines. Dovecot has moved
    // the files it served, so their names are read again; their order stays.
    paths = StoredMessagePaths(kUser);
    for (size_t i = n; i < 2 * n; ++i)
        ASSERT_TRUE(RemoveFile(paths[i]));
    std::string last = ReadWholeFile(paths[olderLast]);
    const size_t end = last.rfind("\n\n--");
    ASSERT_NE(end, std::string::npos);
    last.erase(end - 730, 730);
    WriteFileBytes(paths[olderLast], last);
    log = Restore();
    EXPECT_EQ(Result(), 0) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);
    EXPECT_EQ(DataFiles(), std::vector<std::string> { "msg.db" });
}

// Without the passphrase, an unsealed backup of a file that also has sealed ones is not taken:
// it may be planted by a stranger, or older than the sealed ones. The user may allow it.
TEST_F(CVolumeRestoreTest, WithoutAPassphraseUnsealedBackupsBesideSealedOnesNeedConsent)
{
    const std::string olderPlain = RandomBytes(4000, 9);
    BackUpMsg(olderPlain);
    g_strBackupPassphrase = kPassphrase;
    BackUpMsg(RandomBytes(5000, 10));
    g_strBackupPassphrase.clear();

    std::string log = Restore();
    EXPECT_EQ(Result(), 0) << log;
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strReason, "加密的备份，需要备份口令");
    EXPECT_NE(log.find("跳过聊天记录的一个备份：邮箱中有加密的备份"), std::string::npos) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);

    DeliverRaw(kUser, ComposeBackupMail("tar123456_msg.db", "msg.db", "planted by a stranger"));
    log = Restore();
    EXPECT_EQ(Result(), 0) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);

    // The wizard asks, naming both dates; No keeps the old file, Yes takes the unsealed one.
    CRecordingPrompter prompter;
    g_eUnsealedBackups = EUnsealedBackups::Ask;
    prompter.QueueAnswer(PromptAnswer::No);
    log = Restore();
    EXPECT_EQ(Result(), 0) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), kOld);
    ASSERT_EQ(prompter.Records().size(), 1u);
    const SPromptRecord question = prompter.Records()[0];
    EXPECT_EQ(question.buttons, PromptButtons::YesNo);
    EXPECT_NE(question.text.find("聊天记录在邮箱中有加密的备份（最新的："), std::string::npos) << question.text;
    EXPECT_EQ(question.text.find("日期不明"), std::string::npos) << question.text; // both Date fields read
    prompter.QueueAnswer(PromptAnswer::Yes);
    log = Restore();
    EXPECT_EQ(Result(), 1) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "planted by a stranger");

    g_eUnsealedBackups = EUnsealedBackups::Take; // yunxia-cli restore --allow-unsealed
    WriteData("msg.db", kOld);
    log = RunOperation(false);
    EXPECT_EQ(Result(), 1) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), "planted by a stranger");
    EXPECT_EQ(prompter.Records().size(), 2u); // nothing asked
}

// A copy of a genuine volume, or a forged one that knows only the set id, sent after the newest
// sealed set, does not make the restore fall back to an older set.
TEST_F(CVolumeRestoreTest, ResentOrForgedVolumesDoNotVetoTheNewestSealedSet)
{
    g_strBackupPassphrase = kPassphrase;
    SetCap(300000);
    const size_t n = BackUpMsg(RandomBytes(700000, 11));
    const std::string newer = RandomBytes(700000, 12);
    ASSERT_EQ(BackUpMsg(newer), n);
    ASSERT_GE(n, 2u);
    const std::vector<std::string> stored = StoredMessages(kUser);
    std::string genuine;
    for (size_t i = n; i < 2 * n && genuine.empty(); ++i)
        if (stored[i].find("X-Yunxia-Volume-Index: 2\r\n") != std::string::npos)
            genuine = stored[i];
    ASSERT_FALSE(genuine.empty());
    DeliverRaw(kUser, genuine);
    // Same set id, its own seal line (another salt): a variant of its own, never complete.
    std::string forged = genuine;
    const size_t salt = forged.find("salt=") + 5;
    forged[salt] = forged[salt] == 'A' ? 'B' : 'A';
    DeliverRaw(kUser, forged);
    ASSERT_TRUE(WaitForMessageCount(kUser, 2 * n + 2, std::chrono::seconds(30)));

    const std::string log = Restore();
    EXPECT_EQ(Result(), 1) << log;
    EXPECT_EQ(ReadWholeFile(DataPath("msg.db")), newer);
}

// A file that would need hundreds of volumes fails before anything of it is sent; that is the
// file's own fault, so the next file still goes.
TEST_F(CVolumeRestoreTest, AFileNeedingTooManyVolumesFailsAloneAndTheNextFileIsSent)
{
    g_dwDataSelect = kSelectUserDb | kSelectMsgDb;
    SetCap(100000);
    WriteData("user.db", "");
    std::filesystem::resize_file(DataPath("user.db"), 60'000'000); // sparse: only its size matters
    const std::string msg = RandomBytes(3000, 13);
    WriteData("msg.db", msg);
    const size_t before = StoredMessages(kUser).size();
    const std::string log = RunOperation(true);
    EXPECT_EQ(Result(), 0) << log;
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].m_strFile, "user.db");
    EXPECT_NE(Failures()[0].m_strReason.find("超过 500 个"), std::string::npos) << Failures()[0].m_strReason;
    ASSERT_TRUE(WaitForMessageCount(kUser, before + 1, std::chrono::seconds(30)));
    const std::string stored = StoredMessages(kUser).back();
    EXPECT_NE(stored.find("Subject: tar123456_msg.db\r\n"), std::string::npos);
    EXPECT_EQ(stored.find("user.db"), std::string::npos);
}

} // namespace
} // namespace yunxia::test
