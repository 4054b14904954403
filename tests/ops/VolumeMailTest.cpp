/*
 * Checks the mails that carry a backup file's volumes, at two levels. The first test composes
 * single volume mails straight from a header and a payload, then inspects the header block and the
 * composed length. The second runs SendVolumeSet over a real temporary file against a drop that
 * records the text of each mail, and reads the header fields back out of that text with Field. The
 * step the drop runs after each mail is what lets the test write to the file between two volumes
 * of one pass.
 */
#include "mail/BackupMailSource.h"
#include "ops/QQDataJob.h"
#include "ops/VolumeSend.h"
#include "volumes/SealKey.h"
#include "volumes/SealLayout.h"

#include "ops/OperationSnapshot.h"
#include "tools/TempFolder.h"
#include "volumes/Sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace yunxia::test {
namespace {

// A source of n zero bytes.
class CZeros final : public IByteSource {
public:
    explicit CZeros(std::uint64_t n) : m_uLeft(n), m_uSize(n) {}
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        // A short last read is normal: 1000 bytes read with a capacity of 600 give 600, then 400,
        // then 0. The end shows as got being 0, not as a false return.
        got = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_uLeft));
        std::fill_n(buffer, got, 0);
        m_uLeft -= got;
        return true;
    }
    std::uint64_t Size() const override { return m_uSize; }
    const std::string& Error() const override { return m_strError; }

private:
    // Only this one counts down; m_uSize keeps the full length, so Size() answers the same before,
    // during and after reading.
    std::uint64_t m_uLeft;
    std::uint64_t m_uSize;
    // Stays empty because Read cannot fail; it exists so that Error() has a string to return a
    // reference to.
    std::string m_strError;
};

TEST(CVolumeMailTest, AComposedVolumeNeverCarriesTheFileTagInItsHeaderBlock)
{
    // The numbers include 2147483648, the first that no longer fits a signed 32-bit integer, and
    // 4294967295, the largest unsigned one.
    for (std::uint32_t qq : { 1u, 123456u, 2147483648u, 4294967295u }) {
        for (const char* file : { "user.db", "msg.db" }) {
            for (bool sealed : { false, true }) {
                SCOPED_TRACE(std::to_string(qq) + " " + file + (sealed ? " sealed" : ""));
                SVolumeHeader header;
                header.m_strSetId = NewSetId();
                header.m_uQQ = qq;
                header.m_strFile = file;
                header.m_uIndex = 2;
                header.m_uCount = 12;
                header.m_uPayloadSize = 1000;
                // A sealed volume states its seal parameters and the sealed size, a plain one the
                // file size; the other kind's fields keep their initial values.
                if (sealed) {
                    header.m_seal = NewSealParams();
                    header.m_uSealedSize = 12000;
                } else {
                    header.m_uFileSize = 12000;
                }
                CZeros payload(1000);
                CBackupMailSource source(VolumeMailFields("alice@yunxia.test", header), payload);
                ASSERT_TRUE(source.IsComposable());
                const std::string& block = source.HeaderBlock();
                EXPECT_EQ(block.find(FileTag(qq, file)), std::string::npos) << block;
                // The line breaks on both sides are part of the search, so an index of 20 or a
                // longer field name ending the same way would not match.
                EXPECT_NE(block.find("\r\nX-Yunxia-Volume-Index: 2\r\n"), std::string::npos) << block;
                // The size the volume plan is given is the size of what is sent.
                std::string all;
                std::string_view chunk;
                // An empty chunk ends the mail. A false return ends the loop too, and a mail cut
                // short that way shows up in the size comparison below.
                while (source.Next(chunk) && !chunk.empty())
                    all.append(chunk);
                EXPECT_EQ(all.size(), CBackupMailSource::ComposedSize(VolumeMailFields("alice@yunxia.test", header), 1000));
            }
        }
    }
}

// A drop that keeps every mail whose text it read to the end, and runs a step after each.
class CKeepingDrop final : public IMailDrop {
public:
    // Runs after failed submissions as well as good ones, and after the mail has been stored, so
    // the step already sees the new mail counted in m_mails. An empty function is skipped.
    std::function<void()> m_afterEach;
    std::vector<std::string> m_mails;

    bool Submit(const CMailEnvelope&, IMailSource& text, std::string& reason) override
    {
        std::string all;
        std::string_view chunk;
        bool ok = true;
        // The assignment keeps the last answer of Next: true with an empty chunk means the text
        // ended, false means it broke off. In the second case the partial text is dropped and the
        // source's error becomes the reason.
        while ((ok = text.Next(chunk)) && !chunk.empty())
            all.append(chunk);
        if (ok)
            m_mails.push_back(all);
        else
            reason = text.Error();
        if (m_afterEach)
            m_afterEach();
        return ok;
    }
    bool Confirm(std::string&) override { return true; }
};

// Gives the value of the first header line with this name, or an empty string if there is none, so
// a missing field and an empty one look the same to the tests. A field on the very first line is
// not found, as a line break must come before the name.
std::string Field(const std::string& mail, const std::string& name)
{
    const std::size_t at = mail.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    // The 4 covers the line break before the name and the colon and space after it. If no line
    // break follows the value, the count below becomes huge and substr stops at the end of the
    // mail.
    const std::size_t start = at + name.size() + 4;
    return mail.substr(start, mail.find("\r\n", start) - start);
}

// One pass: a plain set's digest goes into a last volume of no bytes; a file written to while
// it is read fails the volume holding its last byte, so no set of it is ever complete.
TEST(CVolumeMailTest, OnePassSetsEndWithTheDigestAndAFileChangedMeanwhileCompletesNone)
{
    // 250000 bytes against the 100000 given to SendVolumeSet make at least three volumes, so some
    // are still to come when the file changes after the first.
    const std::string bytes = RandomBytes(250000, 3);
    for (bool sealed : { false, true }) {
        for (bool change : { false, true }) {
            SCOPED_TRACE(std::string(sealed ? "sealed" : "plain") + (change ? ", changed after volume 1" : ""));
            CTempFolder folder;
            const std::string path = folder.WriteFile("msg.db", bytes);
            // An old time, so that the write below moves it whatever the clock's grain.
            const timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
            SOperationSnapshot snapshot;
            snapshot.m_uUserQQ = 123456;
            snapshot.m_strBackMailName = "alice@yunxia.test";
            if (sealed)
                snapshot.m_strBackupPassphrase = "correct horse";
            CKeepingDrop drop;
            // Set only after drop exists, because the step refers back to the drop that stores it.
            if (change)
                drop.m_afterEach = [&] {
                    // Writes once, after the first mail; later calls find more mails and leave the
                    // file alone.
                    if (drop.m_mails.size() != 1)
                        return;
                    const int fd = ::open(path.c_str(), O_WRONLY);
                    // A failed ASSERT here leaves only this lambda; the pass itself goes on.
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::pwrite(fd, "X", 1, 100), 1); // same size, one page rewritten
                    ::close(fd);
                };
            std::string reason;
            const bool sent = SendVolumeSet(drop, {}, snapshot, "msg.db", path, 100000, reason);
            // The first mail already announces the total. With no mail at all the count is 0 and
            // the next line ends the test.
            const std::size_t count = drop.m_mails.empty() ? 0 : std::stoul(Field(drop.m_mails[0], "X-Yunxia-Volume-Count"));
            ASSERT_GE(count, 3u);
            for (const std::string& mail : drop.m_mails) {
                EXPECT_EQ(Field(mail, "X-Yunxia-Volume-Format"), "2");
                EXPECT_EQ(Field(mail, "X-Yunxia-Payload-SHA256"), "");
            }
            if (change) {
                EXPECT_FALSE(sent);
                EXPECT_EQ(reason, "文件在备份中途被改动了");
                // The mail whose reading failed was not kept, so the drop holds fewer than the
                // announced count.
                EXPECT_LT(drop.m_mails.size(), count);
                for (const std::string& mail : drop.m_mails)
                    EXPECT_EQ(Field(mail, "X-Yunxia-File-SHA256"), "");
                continue;
            }
            EXPECT_TRUE(sent) << reason;
            ASSERT_EQ(drop.m_mails.size(), count);
            const std::string& last = drop.m_mails.back();
            EXPECT_EQ(Field(last, "X-Yunxia-Volume-Index"), std::to_string(count));
            // The empty last volume and the file digest in its header belong to plain sets only,
            // and no earlier volume may carry that digest.
            if (!sealed) {
                EXPECT_EQ(Field(last, "X-Yunxia-Payload-Size"), "0");
                EXPECT_EQ(Field(last, "X-Yunxia-File-SHA256"),
                          HexText(Sha256Of({ reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() })));
                for (std::size_t i = 0; i + 1 < count; ++i)
                    EXPECT_EQ(Field(drop.m_mails[i], "X-Yunxia-File-SHA256"), "");
            }
        }
    }
}

} // namespace
} // namespace yunxia::test
