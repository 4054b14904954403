/*
 * Checks that a backup mail streamed in chunks equals, byte for byte, the mail composed whole in
 * memory, and that its size is known before anything is read. An in-memory payload source feeds
 * the mail source, Drain pulls chunks until an empty one or a failure, and the result is compared
 * with ComposeBackupMail and with base64 lines built separately. Further tests cover payloads that
 * fail or run short, extra header lines, refused fields, and the file-backed payload source when
 * its file is missing or shrinks.
 */
#include "mail/BackupMailSource.h"
#include "mail/Base64Coder.h"
#include "mail/FileByteSource.h"
#include "tools/BackupMail.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace yunxia::test {
namespace {

// A payload held in memory that hands out at most step bytes a read, and can fail or end early.
class CMemorySource final : public IByteSource {
public:
    // UINT64_MAX stands for "no failure" in failAt and for "the real size" in claimed. The real
    // size is read from m_bytes, not from the moved-from parameter, so m_bytes has to stay
    // declared before m_claimed.
    CMemorySource(std::string bytes, std::size_t step, std::uint64_t failAt = UINT64_MAX, std::uint64_t claimed = UINT64_MAX)
        : m_bytes(std::move(bytes)), m_step(step), m_failAt(failAt), m_claimed(claimed == UINT64_MAX ? m_bytes.size() : claimed)
    {
    }
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        got = 0;
        if (m_at >= m_failAt) {
            m_error = "读取文件出错：读写出错（输入/输出错误）";
            return false;
        }
        // Stops a read exactly at m_failAt, so the bytes before it are still delivered and the
        // next call fails. With failAt 300000 and 65536 bytes a read, four full reads reach
        // 262144, a fifth gives 37856 and the sixth fails. At the end of the data the read
        // succeeds with got 0.
        got = std::min({ capacity, m_step, m_bytes.size() - m_at, static_cast<std::size_t>(m_failAt - m_at) });
        std::copy_n(m_bytes.data() + m_at, got, buffer);
        m_at += got;
        return true;
    }
    std::uint64_t Size() const override { return m_claimed; }
    const std::string& Error() const override { return m_error; }

private:
    std::string m_bytes;
    std::size_t m_step;
    std::uint64_t m_failAt;
    std::uint64_t m_claimed;
    std::size_t m_at = 0;
    std::string m_error;
};

// Mailbox, subject and attachment name must match the arguments given to ComposeBackupMail below,
// or the byte comparison fails.
SBackupMailFields Fields(const std::string& name)
{
    SBackupMailFields fields;
    fields.m_strMailbox = "alice@yunxia.test";
    fields.m_strSubject = "tar123456_" + name;
    fields.m_strAttachmentName = name;
    return fields;
}

// Everything the source hands out, with the largest chunk seen; "<failed: reason>" on failure.
std::string Drain(IMailSource& source, std::size_t* largest = nullptr)
{
    std::string all;
    std::string_view chunk;
    for (;;) {
        if (!source.Next(chunk))
            return "<failed: " + source.Error() + ">";
        // Success with an empty chunk marks the end of the mail; a failure returns false instead.
        if (chunk.empty())
            return all;
        if (largest)
            *largest = std::max(*largest, chunk.size());
        all.append(chunk);
    }
}

// The base64 lines of the written format, straight from the bit-by-bit coder, 54 bytes a call.
std::string ReferenceLines(const std::string& bytes)
{
    CBase64Coder coder;
    std::string lines;
    std::size_t at = 0;
    for (;;) {
        // A payload that is a multiple of 54 gets one more round with n = 0, which still appends a
        // line break: 54 bytes take two rounds, 55 bytes take 54 and then 1.
        const std::size_t n = std::min<std::size_t>(54, bytes.size() - at);
        lines += coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()) + at, static_cast<int>(n)) + "\r\n";
        at += n;
        if (n < 54)
            return lines;
    }
}

class CBackupMailSourceTest : public ::testing::Test {
protected:
    // The streamed and the composed mail are built at different moments; a fixed clock keeps a
    // second ticking over between them from making them differ.
    void SetUp() override { CMailEnvelope::SetClockForTest([] { return std::time_t(1020693802); }); }
    void TearDown() override { CMailEnvelope::SetClockForTest(nullptr); }
};

TEST_F(CBackupMailSourceTest, StreamsTheBytesTheMultipartMailComposes)
{
    constexpr std::size_t kChunk = 54 * 2048; // the payload bytes of one encoded chunk
    // Sizes on both sides of a line end and of a chunk end, where padding, the last line and the
    // carry between chunks can go wrong.
    for (std::size_t size : { std::size_t(0), std::size_t(1), std::size_t(53), std::size_t(54), std::size_t(55),
                              kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 53, 3 * kChunk }) {
        SCOPED_TRACE(size);
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        const std::string written = ComposeBackupMail("alice@yunxia.test", "tar123456_msg.db", "msg.db", bytes);
        // Odd read sizes, so that reads and lines never line up.
        CMemorySource payload(bytes, 7919);
        CBackupMailSource source(Fields("msg.db"), payload);
        ASSERT_TRUE(source.IsComposable());
        std::size_t largest = 0;
        const std::string streamed = Drain(source, &largest);
        EXPECT_EQ(streamed, written);
        EXPECT_EQ(source.Size(), written.size());
        EXPECT_EQ(CBackupMailSource::ComposedSize(Fields("msg.db"), size), written.size());
        // A full chunk is 2048 lines of 72 characters plus CRLF, 151552 bytes, which fits under
        // the limit of 163840.
        EXPECT_LE(largest, 160u * 1024) << "chunks stay bounded";
        // 19 is the length of the searched text, so lines points at the first base64 character;
        // the 38 bytes after the base64 part are left out of the comparison.
        const std::size_t lines = written.find("filename=msg.db\r\n\r\n") + 19;
        EXPECT_EQ(written.substr(lines, written.size() - lines - 38), ReferenceLines(bytes));
    }
}

TEST_F(CBackupMailSourceTest, AFailingOrShortPayloadNeverEndsTheMail)
{
    const std::string bytes = RandomBytes(500000);
    struct Case {
        const char* what;
        std::uint64_t failAt;
        std::uint64_t claimed;
        const char* reason;
    } cases[] = {
        { "read error part way", 300000, UINT64_MAX, "读取文件出错：读写出错（输入/输出错误）" },
        { "fewer bytes than announced", UINT64_MAX, 600000, "附件数据比预期的短" },
    };
    // The first case fails after 300000 of 500000 bytes; the second delivers all 500000 while
    // Size() announces 600000, so only the comparison with the announced size can reveal the
    // shortfall.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemorySource payload(bytes, 65536, c.failAt, c.claimed);
        CBackupMailSource source(Fields("msg.db"), payload);
        EXPECT_EQ(Drain(source), std::string("<failed: ") + c.reason + ">");
        std::string_view chunk;
        EXPECT_FALSE(source.Next(chunk)) << "a failed source stays failed";
    }
}

TEST_F(CBackupMailSourceTest, VolumeMailsCarryTheirOwnSubjectNameAndHeaderLines)
{
    SBackupMailFields fields = Fields("msg.db.001");
    fields.m_strSubject = "tar123456 msg.db 1/2";
    fields.m_aExtraHeaderLines = { "X-Yunxia-Set: abc", "X-Yunxia-Volume: 1/2" };
    CMemorySource payload("0123456789", 3);
    CBackupMailSource source(fields, payload);
    const std::string mail = Drain(source);
    EXPECT_NE(mail.find("\r\nX-Mailer: Qinghe\r\nX-Yunxia-Set: abc\r\nX-Yunxia-Volume: 1/2\r\nMIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(mail.find("Subject: tar123456 msg.db 1/2\r\n"), std::string::npos);
    // The header block includes the blank line that ends it, hence the 4 added for the two CRLFs.
    EXPECT_EQ(source.HeaderBlock(), mail.substr(0, mail.find("\r\n\r\n") + 4));
    EXPECT_EQ(DecodeAttachment(mail, "msg.db.001"), "0123456789");
    EXPECT_EQ(source.Size(), mail.size());
    EXPECT_EQ(CBackupMailSource::ComposedSize(fields, 10), mail.size());

    // A line break in either field would start a header line of its own, so the source has to
    // refuse the mail and hand out nothing.
    for (auto unsafe : { &SBackupMailFields::m_strMailbox, &SBackupMailFields::m_strSubject }) {
        SBackupMailFields bad = Fields("msg.db");
        bad.*unsafe += "\r\nBcc: mallory@evil.test";
        CMemorySource none("", 1);
        CBackupMailSource refused(bad, none);
        EXPECT_FALSE(refused.IsComposable());
        std::string_view chunk;
        EXPECT_FALSE(refused.Next(chunk));
    }
}

TEST(CFileByteSourceTest, ReasonsForMissingAndShrinkingFiles)
{
    CTempFolder folder;
    {
        CFileByteSource missing(folder.Path() + "/gone.db");
        EXPECT_FALSE(missing.IsOpen());
        EXPECT_EQ(missing.Error(), "没有找到");
    }
    const std::string path = folder.WriteFile("msg.db", RandomBytes(200000));
    CFileByteSource source(path);
    ASSERT_TRUE(source.IsOpen());
    EXPECT_EQ(source.Size(), 200000u);
    unsigned char buffer[65536];
    std::size_t got = 0;
    ASSERT_TRUE(source.Read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, sizeof buffer);
    ASSERT_EQ(::truncate(path.c_str(), 100000), 0); // the file shrinks under us
    // The remaining 34464 bytes still arrive as a successful short read; the error comes only with
    // the next read, when nothing is left although 200000 bytes were announced.
    ASSERT_TRUE(source.Read(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 100000u - sizeof buffer);
    EXPECT_FALSE(source.Read(buffer, sizeof buffer, got));
    EXPECT_EQ(source.Error(), "文件在备份中途变短了");
}

} // namespace
} // namespace yunxia::test
