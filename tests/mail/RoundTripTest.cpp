/*
 * Encodes random files and checks that they can be recovered and that the base64 body has the
 * exact expected layout. One test decodes the attachment out of a whole composed mail; the other
 * rebuilds the body in 54-byte steps with CBase64Coder and compares it with the output of
 * COctetPartEncoder. Fixed seeds give the same files on each run.
 */
#include "mail/Base64Coder.h"
#include "mail/MimeMail.h"
#include "tools/BackupMail.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using yunxia::test::CTempFolder;
using yunxia::test::DecodeAttachment;

TEST(MailRoundTrip, RandomFilesComeBackByteForByte)
{
    CTempFolder folder;
    std::mt19937 rng(2026);
    // Sizes sit just below, on and above a 54-byte line, two lines and 16384 lines, where a short
    // read or the end of a block is easiest to miscount.
    std::vector<size_t> sizes = { 0, 1, 2, 3, 53, 54, 55, 107, 108, 109, 1000, 54 * 16384, 54 * 16384 + 1,
                                  54 * 16384 - 1, 3 * 1024 * 1024 + 17 };
    for (size_t k = 0; k < 20; ++k)
        sizes.push_back(rng() % 20000);
    for (size_t size : sizes) {
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        const std::string path = folder.WriteFile("msg.db", bytes);
        CMimeMail mail;
        mail.AddRecipients("a@b");
        mail.m_strBody = "This is Yur QQ msg";
        mail.AddPart(path, PART_KIND_FILE, "");
        mail.Compose();
        ASSERT_EQ(DecodeAttachment(mail.m_strBody, "msg.db"), bytes) << "size " << size;
        EXPECT_EQ(mail.m_strBody.find("\r\n."), std::string::npos) << "no line starts with a dot";
        // 38 is the closing line with the CR LF before it: 2 + 2 + 30 + 2 + 2.
        EXPECT_EQ(mail.m_strBody.substr(mail.m_strBody.size() - 38), "\r\n--TK_MAIL_PaRt_BoUnDaRy_05151998--\r\n");
    }
}

TEST(MailRoundTrip, FastBodyMatchesTheLineByLineDescription)
{
    // The body as described: Encode of each 54-byte read plus CR LF, then one more CR LF.
    CTempFolder folder;
    std::mt19937 rng(5);
    for (size_t size : { size_t(0), size_t(54), size_t(54 * 16384), size_t(54 * 16384 * 2 + 30), size_t(99999) }) {
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        const std::string path = folder.WriteFile("user.db", bytes);
        CBase64Coder coder;
        std::string expected;
        size_t offset = 0;
        for (;;) {
            size_t n = std::min<size_t>(54, size - offset);
            expected += coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(n));
            expected += "\r\n";
            offset += n;
            // Only a short read ends the loop. A size divisible by 54, zero included, therefore
            // ends with a pass of n = 0 that adds an empty line.
            if (n != 54)
                break;
        }
        expected += "\r\n";
        COctetPartEncoder encoder(PART_KIND_FILE);
        std::string out;
        ASSERT_TRUE(encoder.AppendPart(path, "", out));
        EXPECT_EQ(out.substr(encoder.BuildHeader(path, "").size()), expected) << size;
    }
}

} // namespace
