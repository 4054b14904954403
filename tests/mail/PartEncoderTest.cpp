/*
 * Checks the encoders that turn one text or one file into a MIME part, and the registry that hands
 * them out by part kind. AppendPart adds a header and the encoded content to a string the caller
 * owns, and leaves that string alone when a file cannot be read. Word wrapping is compared with a
 * slow reference that copies the text at each break. Mails share one pair of registered encoders,
 * so building more mails must not make the registry grow.
 */
#include "mail/PartEncoder.h"
#include "mail/BackupMailSource.h"
#include "mail/PartEncoderRegistry.h"
#include "mail/MimeMail.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using yunxia::test::CTempFolder;

const std::string kOctetHeader =
    "Content-Type: application/octet-stream; file=user.db\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=user.db\r\n"
    "\r\n";

TEST(TextPartEncoder, HeaderAndUnwrappedBody)
{
    CTextPartEncoder encoder(PART_KIND_TEXT, 76);
    std::string out = "<";
    EXPECT_TRUE(encoder.AppendPart("This is Yur QQ msg", "", out));
    EXPECT_EQ(out, "<Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\nThis is Yur QQ msg");
    // The second argument is placed directly behind the type, so it has to bring its own
    // semicolon.
    EXPECT_EQ(encoder.BuildHeader("x", "; charset=gbk"),
              "Content-Type: text/plain; charset=gbk\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n");
}

TEST(TextPartEncoder, WordWrap)
{
    CTextPartEncoder encoder(PART_KIND_TEXT, 76);
    std::string words;
    for (int i = 0; i < 30; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "word%02d", i);
        if (i)
            words += ' ';
        words += word;
    }
    ASSERT_EQ(words.size(), 209u);
    const std::string wrapped = encoder.WrapText(words);
    const size_t first = wrapped.find("\r\n");
    const size_t second = wrapped.find("\r\n", first + 2);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(wrapped.find("\r\n", second + 2), std::string::npos);
    // Eleven words and ten blanks fill 76 columns, so word11 and word22 start new lines and eight
    // words, 55 characters, remain. The blank at each break is dropped: 76 + 76 + 55 is 207 of the
    // 209.
    EXPECT_EQ(first, 76u);
    EXPECT_EQ(second - first - 2, 76u);
    EXPECT_EQ(wrapped.size() - second - 2, 55u);
    EXPECT_EQ(wrapped.substr(first + 2, 6), "word11");
    EXPECT_EQ(wrapped.substr(second + 2, 6), "word22");

    // Without a blank the remembered position is still 0, so the break lands in front of the word
    // and the word stays whole.
    EXPECT_EQ(encoder.WrapText(std::string(100, 'x')), "\r\n" + std::string(100, 'x'));
    // 77 characters still fit: the counter is 76 at the last one, and a break needs more than 76.
    const std::string short77(77, 'y');
    EXPECT_EQ(encoder.WrapText(short77), short77);
}

// The wrap as first described: every break copies the whole text.
std::string WrapByCopying(std::string copy, int width)
{
    const char* blanks = " \t\r\n\v\f";
    // Index 0 also means that no space has been seen. It is not reset after a break, so a long
    // word can break again at the same index.
    size_t lastSpace = 0;
    int count = 0;
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] == ' ')
            lastSpace = i;
        if (copy[i] == '\r' && i + 1 < copy.size() && copy[i + 1] == '\n')
            count = 0;
        if (count > width) {
            std::string head = copy.substr(0, lastSpace);
            // For a head of blanks only, find_last_not_of returns npos, and npos + 1 is 0, so the
            // whole head goes. A tail of blanks only is emptied too, by erase(0, npos).
            head.erase(head.find_last_not_of(blanks) + 1);
            std::string tail = copy.substr(lastSpace);
            tail.erase(0, tail.find_first_not_of(blanks));
            // The index is not moved back: the scan goes on at i + 1 in the rebuilt text, whose
            // length and positions may have shifted, and a matching encoder has to reproduce that.
            copy = head + "\r\n" + tail;
            count = 0;
        } else {
            ++count;
        }
    }
    return copy;
}

TEST(TextPartEncoder, WrapMatchesTheCopyingDescription)
{
    // Runs of blanks around the break points, line ends already in the text, and narrow
    // widths that break at the same remembered space again and again.
    const std::string pieces[] = { "a", "bc", "word", " ", "  ", "\t", "\r\n", "\r", "\n", " \r\n ", "\v" };
    std::mt19937 rng(11);
    for (int width : { 76, 8, 1, 0 }) {
        CTextPartEncoder encoder(PART_KIND_TEXT, width);
        for (int round = 0; round < 300; ++round) {
            std::string text;
            const size_t length = rng() % 400;
            while (text.size() < length)
                text += pieces[rng() % std::size(pieces)];
            ASSERT_EQ(encoder.WrapText(text), WrapByCopying(text, width)) << "width " << width << ": " << text;
        }
    }
}

TEST(OctetPartEncoder, BodyLayoutBySize)
{
    CTempFolder folder;
    // The layout is that of 54-byte reads, 72 characters a line, until a read comes up short. 55
    // bytes give lines of 72 and 4; exactly 54 need a second, empty read, which writes an empty
    // line of its own before the closing one.
    struct Case { size_t size; std::vector<size_t> lineLengths; };
    // Lengths of the lines after the header block; the last entry is the closing empty line.
    const Case cases[] = {
        { 0, { 0, 0 } },
        { 10, { 16, 0 } },
        { 54, { 72, 0, 0 } },
        { 55, { 72, 4, 0 } },
        { 108, { 72, 72, 0, 0 } },
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (size_t i = 0; i < c.size; ++i)
            bytes += static_cast<char>('0' + i % 10);
        const std::string path = folder.WriteFile("user.db", bytes);
        COctetPartEncoder encoder(PART_KIND_FILE);
        std::string out;
        ASSERT_TRUE(encoder.AppendPart(path, "", out));
        ASSERT_EQ(out.substr(0, kOctetHeader.size()), kOctetHeader) << c.size;
        std::string body = out.substr(kOctetHeader.size());
        std::vector<size_t> lengths;
        for (size_t pos = 0; pos < body.size();) {
            size_t end = body.find("\r\n", pos);
            // Must stop the test: npos + 2 wraps to 1 and the loop would start over.
            ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
            lengths.push_back(end - pos);
            pos = end + 2;
        }
        EXPECT_EQ(lengths, c.lineLengths) << c.size;
        if (c.size == 10) {
            EXPECT_EQ(body, "MDEyMzQ1Njc4OQ==\r\n\r\n");
        }
    }
}

TEST(OctetPartEncoder, NamesAndMissingFile)
{
    COctetPartEncoder encoder(PART_KIND_FILE);
    const std::string header = encoder.BuildHeader("/some/where/a b.db", "");
    EXPECT_NE(header.find("; file=a b.db\r\n"), std::string::npos);
    EXPECT_NE(header.find("filename=a b.db\r\n"), std::string::npos);
    // The file name starts after the last slash or backslash, whatever the platform.
    EXPECT_NE(encoder.BuildHeader("C:\\QQ\\123\\msg.db", "").find("filename=msg.db\r\n"), std::string::npos);

    std::string out = "kept";
    EXPECT_FALSE(encoder.AppendPart("/nonexistent/user.db", "", out));
    EXPECT_EQ(out, "kept");
    CTempFolder folder;
    EXPECT_FALSE(encoder.AppendPart(folder.Path(), "", out)) << "a folder is not a file";
    EXPECT_EQ(out, "kept");
}

TEST(PartEncoderRegistry, EveryMailUsesTheFirstMailsPairAndAddsNone)
{
    // Constructing a mail is enough to make both encoders available; nothing has been composed
    // yet.
    CMimeMail first;
    CPartEncoder* text = g_partEncoderRegistry.Find(PART_KIND_TEXT);
    CPartEncoder* file = g_partEncoderRegistry.Find(PART_KIND_FILE);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(file, nullptr);
    const size_t before = g_partEncoderRegistry.Count();
    // Planning a volume set sizes a mail per volume: none of them may leave encoders behind.
    yunxia::SBackupMailFields fields;
    fields.m_strMailbox = "alice@yunxia.test";
    fields.m_strSubject = "tar10001_msg.db";
    fields.m_strAttachmentName = "msg.db";
    // Base64 and the headers only add bytes, so the composed size must exceed the file size even
    // for an empty file.
    for (std::uint64_t size = 0; size < 1000; ++size)
        EXPECT_GT(yunxia::CBackupMailSource::ComposedSize(fields, size), size);
    CMimeMail second;
    EXPECT_EQ(g_partEncoderRegistry.Count(), before);
    EXPECT_EQ(g_partEncoderRegistry.Find(PART_KIND_TEXT), text);
    EXPECT_EQ(g_partEncoderRegistry.Find(PART_KIND_FILE), file);
    EXPECT_EQ(g_partEncoderRegistry.Find(7), nullptr);
    g_partEncoderRegistry.Register(nullptr);
    EXPECT_EQ(g_partEncoderRegistry.Count(), before);
}

} // namespace
