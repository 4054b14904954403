// Mails one after another through the real Postfix and Dovecot without an idle wait for each
// verdict: two connections where the server allows them, one where the second is refused, a
// refused mail failing with the server's reason, and version 1 sets of older backups beside
// the version 2 sets backups write now.
#include "OpsServerFixture.h"

#include "mail/BackupMailSource.h"
#include "ops/BackupLink.h"
#include "ops/DeliveryPipe.h"
#include "ops/OperationSnapshot.h"
#include "ops/RunnerWait.h"
#include "ops/VolumeSend.h"
#include "tools/MailServerEnv.h"
#include "volumes/MemoryStreams.h"
#include "volumes/Sha256.h"
#include "volumes/VolumeHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>

namespace yunxia::test {
namespace {

// A file that claims more bytes than the server takes: it must be refused before any is read.
class CClaimedSize final : public IByteSource {
public:
    // Size() repeats this number, while Read() has no bytes to back it.
    explicit CClaimedSize(std::uint64_t size) : m_uSize(size) {}
    bool Read(unsigned char*, std::size_t, std::size_t& got) override
    {
        // Reading fails at once with m_strError as its text, so a mail whose body was read too
        // early would not look like the server's own refusal.
        got = 0;
        return false;
    }
    std::uint64_t Size() const override { return m_uSize; }
    const std::string& Error() const override { return m_strError; }

private:
    std::uint64_t m_uSize;
    std::string m_strError = "read although the server should have refused it";
};

// Each test builds its pipe inside an inner scope: the pipe works on link.Drop() and its opener
// points back to this fixture, so it has to be gone before link.Disconnect() and before the
// fixture ends.
class CPipelinedDeliveryTest : public COpsServerTest {
protected:
    void TearDown() override
    {
        // g_settings outlives a test, and two tests here lower the limit to 300000. Without this
        // the small limit would carry over into tests that run later in the same process.
        g_settings.m_uMailSizeLimit = SSettings().m_uMailSizeLimit;
        COpsServerTest::TearDown();
    }
    // An opener that says when it has ended, so a test knows the second connection's fate.
    CDeliveryPipe::Opener Announcing(CDeliveryPipe::Opener open)
    {
        // The returned opener can run once per promise, because a second set_value on the same
        // promise throws. A test that opens twice needs a new m_opened in between.
        return [this, open = std::move(open)] {
            std::unique_ptr<IMailLink> link = open();
            // The result is announced before the link is handed back, so a waiting test may wake
            // while the pipe still counts one connection.
            m_opened.set_value(link != nullptr);
            return link;
        };
    }
    bool OpeningEnded()
    {
        // A promise gives out its future once, so this too is called at most once for each
        // m_opened.
        std::future<bool> ended = m_opened.get_future();
        EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return ended.get();
    }
    // Mail "pipe N" into the pipe; false with the reason.
    bool SendNumbered(CDeliveryPipe& pipe, int n, std::string& reason, std::uint64_t claimed = 0)
    {
        // The number seeds the content, so every mail of a test has its own 20000 bytes. A claimed
        // size other than zero swaps in the source that only pretends to hold that many. Both
        // sources are locals: Send must be done with them when it returns, even if the verdict
        // comes later.
        CMemorySource bytes(RandomBytes(20000, static_cast<unsigned>(n)));
        CClaimedSize tooBig(claimed);
        CBackupMailSource source(ExtraHeaderMailFields(MailboxAddress(kUser), "pipe " + std::to_string(n), "piece.bin", ""),
                                 claimed != 0 ? static_cast<IByteSource&>(tooBig) : bytes);
        return pipe.Send(source.Envelope(), source, reason);
    }
    // Counts the stored mails whose subject is "pipe 1" to "pipe upTo". The line ends on both
    // sides make the match exact: with upTo 1, a mail "pipe 10" is not counted. A mail stored
    // twice counts twice, so a duplicate shows up as a total that is too high.
    static size_t CountSubjects(const std::vector<std::string>& stored, int upTo)
    {
        size_t found = 0;
        for (int n = 1; n <= upTo; ++n)
            found += std::count_if(stored.begin(), stored.end(), [n](const std::string& message) {
                return message.find("\r\nSubject: pipe " + std::to_string(n) + "\r\n") != std::string::npos;
            });
        return found;
    }

    std::promise<bool> m_opened;
};

TEST_F(CPipelinedDeliveryTest, MailsOverTwoConnectionsAreEachConfirmedAndStoredOverSmtpAndImap)
{
    for (bool imap : { false, true }) {
        SCOPED_TRACE(imap ? "IMAP APPEND" : "SMTP");
        const std::string folder = "&TpFTI1kHTv0-";
        if (imap) {
            // Mails left in the folder by an earlier run would be counted with the new ones.
            RemoveMailFolder(kUser, folder);
            // The IMAP address goes into the same global as the POP3 one, and must be there before
            // TakeSnapshot() reads the settings. It is put back at the end of the round.
            g_strPOP3Server = m_servers.imap;
        }
        ClearMailbox(kUser);
        // The SMTP round has used up the promise, so the IMAP round needs a fresh one.
        m_opened = {};
        const SOperationSnapshot snapshot = TakeSnapshot();
        CBackupLink link(snapshot);
        ASSERT_TRUE(link.Connect()) << link.FailureReason();
        int sent = 0;
        {
            CDeliveryPipe pipe(link.Drop(), Announcing(SecondLinkOpener(snapshot)));
            std::string reason;
            ASSERT_TRUE(SendNumbered(pipe, ++sent, reason)) << reason;
            ASSERT_TRUE(OpeningEnded());
            // The next Send takes the second connection up; a few more go over both.
            while (pipe.Connections() < 2 && sent < 20)
                ASSERT_TRUE(SendNumbered(pipe, ++sent, reason)) << reason;
            // The limit of 20 mails ends the loop above even if the second connection is not taken
            // up; this line then reports it.
            EXPECT_EQ(pipe.Connections(), 2u);
            for (int more = 0; more < 6; ++more)
                ASSERT_TRUE(SendNumbered(pipe, ++sent, reason)) << reason;
            // Send can return true before the server has answered for that mail, so success is
            // known only once Flush has collected the outstanding verdicts.
            EXPECT_TRUE(pipe.Flush(reason)) << reason;
        }
        link.Disconnect();
        if (imap) {
            // Confirmed means stored: nothing to wait for.
            EXPECT_EQ(CountSubjects(StoredFolderMessages(kUser, folder), sent), static_cast<size_t>(sent));
            RemoveMailFolder(kUser, folder);
            g_strPOP3Server = m_servers.pop3;
        } else {
            // Postfix confirms a mail when it has queued it, and delivery to the mailbox follows
            // later, so the SMTP round has to wait before it counts.
            ASSERT_TRUE(WaitForMessageCount(kUser, static_cast<size_t>(sent), std::chrono::seconds(60)));
            EXPECT_EQ(CountSubjects(StoredMessages(kUser), sent), static_cast<size_t>(sent));
        }
    }
}

TEST_F(CPipelinedDeliveryTest, ASecondConnectionRefusedLeavesOneAndEveryMailArrives)
{
    SOperationSnapshot snapshot = TakeSnapshot();
    // A copy, so that only the second connection gets the dead address and the first still reaches
    // the real server.
    SOperationSnapshot nobodyListens = snapshot;
    nobodyListens.m_strSMTPServer = "127.0.0.1:1";
    CBackupLink link(snapshot);
    ASSERT_TRUE(link.Connect()) << link.FailureReason();
    {
        CDeliveryPipe pipe(link.Drop(), Announcing(SecondLinkOpener(nobodyListens)));
        std::string reason;
        ASSERT_TRUE(SendNumbered(pipe, 1, reason)) << reason;
        // False means the opener returned no link. Waiting for it here makes sure that mails 2 to
        // 5 are sent after the refusal.
        EXPECT_FALSE(OpeningEnded());
        for (int n = 2; n <= 5; ++n)
            ASSERT_TRUE(SendNumbered(pipe, n, reason)) << reason;
        EXPECT_TRUE(pipe.Flush(reason)) << reason;
        EXPECT_EQ(pipe.Connections(), 1u);
    }
    link.Disconnect();
    ASSERT_TRUE(WaitForMessageCount(kUser, 5, std::chrono::seconds(60)));
    EXPECT_EQ(CountSubjects(StoredMessages(kUser), 5), 5u);
}

// Postfix announces its message_size_limit as SIZE after EHLO and refuses a mail declared
// larger: the pipe fails with that reply, and nothing is sent after it.
TEST_F(CPipelinedDeliveryTest, ARefusedMailFailsThePipeWithTheServersReason)
{
    ::setenv("SSL_CERT_FILE", m_servers.caFile.c_str(), 1);
    ::unsetenv("YUNXIA_MAIL_TLS");
    // These settings must precede TakeSnapshot(), which both the link and the opener of the second
    // connection work from.
    g_settings.m_bMailTlsRequired = true;
    g_strSMTPServer = m_servers.smtpStartTls;
    const SOperationSnapshot snapshot = TakeSnapshot();
    CBackupLink link(snapshot);
    ASSERT_TRUE(link.Connect()) << link.FailureReason();
    // The oversized claim is built from the cap. With a cap of 0 it would be a single byte, which
    // no server refuses for its size.
    ASSERT_GT(link.ServerCap(), 0u);
    {
        CDeliveryPipe pipe(link.Drop(), SecondLinkOpener(snapshot));
        std::string reason;
        ASSERT_TRUE(SendNumbered(pipe, 1, reason)) << reason;
        // One byte over the cap is enough, as headers and encoding only add to the size.
        EXPECT_FALSE(SendNumbered(pipe, 2, reason, link.ServerCap() + 1));
        EXPECT_NE(reason.find("552"), std::string::npos) << reason;
        // A separate string, so the first reason stays available for comparison: after the
        // refusal, Send and Flush must both fail with that same text.
        std::string after;
        EXPECT_FALSE(SendNumbered(pipe, 3, after));
        EXPECT_EQ(after, reason);
        EXPECT_FALSE(pipe.Flush(after));
        EXPECT_EQ(after, reason);
    }
    link.Disconnect();
    ASSERT_TRUE(WaitForMessageCount(kUser, 1, std::chrono::seconds(60)));
    const std::vector<std::string> stored = StoredMessages(kUser);
    EXPECT_EQ(CountSubjects(stored, 1), 1u);
    // Counting up to 3 and still finding one mail shows that neither the refused mail nor the one
    // after it was stored.
    EXPECT_EQ(CountSubjects(stored, 3), 1u) << "only the mail before the refusal";
}

// The volume mails of a set as the first version wrote them: every header names its
// payload's digest and the whole file's.
std::vector<std::string> FirstVersionSet(const std::string& bytes, std::size_t pieces)
{
    // Fields shared by the whole set are filled once and copied into each header; index, payload
    // size and payload digest differ per piece.
    SVolumeHeader set;
    set.m_uFormat = kFirstVolumeFormat;
    set.m_strSetId = NewSetId();
    set.m_uQQ = 123456;
    set.m_strFile = "msg.db";
    set.m_uCount = static_cast<std::uint32_t>(pieces);
    set.m_uFileSize = bytes.size();
    set.m_fileSha = Sha256Of({ reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() });
    std::vector<std::string> mails;
    // Rounded up so that no bytes are left over: 500000 bytes in 3 pieces gives 166667, 166667 and
    // 166666. The piece count must not be zero, and must be small enough that each start lies
    // within the data, or substr throws.
    const std::size_t each = (bytes.size() + pieces - 1) / pieces;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::string piece = bytes.substr(i * each, each);
        SVolumeHeader header = set;
        // Volumes are numbered from 1, so the last index equals m_uCount.
        header.m_uIndex = static_cast<std::uint32_t>(i + 1);
        header.m_uPayloadSize = piece.size();
        header.m_payloadSha = Sha256Of({ reinterpret_cast<const unsigned char*>(piece.data()), piece.size() });
        CMemorySource payload(piece);
        CBackupMailSource source(VolumeMailFields(MailboxAddress(kUser), header), payload);
        std::string text;
        std::string_view chunk;
        // An empty chunk marks the end of the mail.
        while (source.Next(chunk) && !chunk.empty())
            text.append(chunk);
        mails.push_back(text);
    }
    return mails;
}

TEST_F(CPipelinedDeliveryTest, VersionOneAndVersionTwoSetsInOneMailboxTheNewestWins)
{
    g_dwDataSelect = kSelectMsgDb;
    // Small enough that the 600000 bytes of the middle backup need several volume mails.
    g_settings.m_uMailSizeLimit = 300000;
    const std::string oldest = RandomBytes(500000, 21), middle = RandomBytes(600000, 22), newest = RandomBytes(450000, 23);
    for (const std::string& mail : FirstVersionSet(oldest, 3))
        DeliverRaw(kUser, mail);
    WriteData("msg.db", middle);
    RunOperation(true);
    ASSERT_EQ(Result(), 1) << CopyLog();
    const std::vector<std::string> stored = StoredMessages(kUser);
    ASSERT_GT(stored.size(), 3u);
    // The last stored mail belongs to the backup just made, as the three version 1 mails were
    // delivered before it.
    EXPECT_NE(stored.back().find("X-Yunxia-Volume-Format: 2\r\n"), std::string::npos);

    // The data file is overwritten first, so a match with a backup can come only from the restore.
    auto restored = [this] {
        WriteData("msg.db", "the old data");
        const std::string log = RunOperation(false);
        EXPECT_EQ(Result(), 1) << log;
        return ReadWholeFile(DataPath("msg.db"));
    };
    EXPECT_EQ(restored(), middle);
    // A version 1 set arriving after the version 2 set must win: the order in the mailbox decides,
    // not the format.
    for (const std::string& mail : FirstVersionSet(newest, 3))
        DeliverRaw(kUser, mail);
    EXPECT_EQ(restored(), newest);
    // The catalog shows all three, newest first.
    const SCatalog catalog = ReadProfileCatalog();
    ASSERT_EQ(catalog.m_backups.size(), 3u);
    EXPECT_EQ(catalog.m_backups[0].m_eStatus, EBackupStatus::Complete);
    EXPECT_EQ(catalog.m_backups[1].m_eStatus, EBackupStatus::Complete);
    EXPECT_EQ(catalog.m_backups[2].m_eStatus, EBackupStatus::Complete);
}

TEST_F(CPipelinedDeliveryTest, AnAbortMidSetStopsBothConnectionsAndLeavesNoCompleteSet)
{
    g_dwDataSelect = kSelectMsgDb;
    g_settings.m_uMailSizeLimit = 300000;
    // 40 MiB at no more than 300000 bytes a mail makes about 140 mails or more, so the abort falls
    // well inside the set.
    WriteData("msg.db", RandomBytes(40 * 1024 * 1024, 24));
    ASSERT_TRUE(StartUntilLogged(true, "正在发送聊天记录")) << CopyLog();
    m_runner.Abort();
    JoinWithin(m_runner, std::chrono::seconds(30));
    EXPECT_FALSE(m_runner.IsFinished());
    EXPECT_EQ(Result(), 0);
    // Mails sent before the abort may be listed as a backup, but not as a complete one. An empty
    // catalog passes too.
    for (const SBackupEntry& backup : ReadProfileCatalog().m_backups)
        EXPECT_NE(backup.m_eStatus, EBackupStatus::Complete);
}

} // namespace
} // namespace yunxia::test
