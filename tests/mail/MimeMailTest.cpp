/*
 * Composes multipart mails and compares the body text, line ends included. The expected strings
 * are put together from shared pieces: preamble, boundary line, part header and closing line.
 * m_strBody goes in as plain text and comes out of Compose as the whole multipart body, so it must
 * be set before that call. Files come from a temporary folder and the clock is fixed, which makes
 * the output repeatable.
 */
#include "mail/MimeMail.h"
#include "platform/LocalTime.h"
#include "tools/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using yunxia::test::CTempFolder;

const std::string kBoundaryLine = "--TK_MAIL_PaRt_BoUnDaRy_05151998\r\n";
// The boundary line with two more dashes at its end, which tells a reader that no part follows.
const std::string kClosing = "--TK_MAIL_PaRt_BoUnDaRy_05151998--\r\n";
const std::string kPreamble = "This is a multi-part message in MIME format.\r\n\r\n";
const std::string kTextHeader = "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";

std::string OctetHeader(const std::string& name)
{
    return "Content-Type: application/octet-stream; file=" + name + "\r\n" +
        "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; filename=" + name +
        "\r\n\r\n";
}

class MimeMailTest : public ::testing::Test {
protected:
    void SetUp() override { CMailEnvelope::SetClockForTest([] { return std::time_t(1020693802); }); }
    void TearDown() override { CMailEnvelope::SetClockForTest(nullptr); }
    CTempFolder m_folder;
};

TEST_F(MimeMailTest, TheBackupMailOfATenByteFile)
{
    const std::string path = m_folder.WriteFile("user.db", "0123456789");
    CMimeMail mail;
    mail.m_strFrom = "alice@yunxia.test";
    ASSERT_TRUE(mail.AddRecipients("alice@yunxia.test"));
    mail.m_strSubject = "tar123456_user.db";
    mail.m_strBody = "This is Yur QQ msg";
    mail.AddPart(path, PART_KIND_FILE, "");
    mail.Compose();

    const std::string date = yunxia::FormatLocalTime(1020693802, "%a, %d %b %y %H:%M:%S %Z");
    EXPECT_EQ(mail.m_strHeader,
              "From: alice@yunxia.test\r\n"
              "To: <alice@yunxia.test>\r\n"
              "Date: " + date + "\r\n"
              "Subject: tar123456_user.db\r\n"
              "X-Mailer: Qinghe\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=TK_MAIL_PaRt_BoUnDaRy_05151998\r\n"
              "\r\n");
    // Ten bytes are three groups of three and one byte over, hence 16 characters ending in two
    // padding signs. The extra CR LF is the empty line that ends a file part.
    EXPECT_EQ(mail.m_strBody,
              kPreamble + kBoundaryLine + kTextHeader + "This is Yur QQ msg\r\n" + kBoundaryLine +
                  OctetHeader("user.db") + "MDEyMzQ1Njc4OQ==\r\n" + "\r\n" + kClosing);
}

TEST_F(MimeMailTest, BodyShapes)
{
    {
        CMimeMail mail;
        mail.Compose();
        EXPECT_EQ(mail.m_strBody, kPreamble + kClosing);
    }
    {
        CMimeMail mail;
        // Outer blanks and line ends are trimmed, then one CR LF is added.
        mail.m_strBody = "  text only \r\n";
        mail.Compose();
        EXPECT_EQ(mail.m_strBody, kPreamble + kBoundaryLine + kTextHeader + "text only\r\n" + kClosing);
    }
    {
        CMimeMail mail;
        // An empty file still writes one empty base64 line before the empty line that ends the
        // part.
        mail.AddPart(m_folder.WriteFile("a.db", ""), PART_KIND_FILE, "");
        mail.Compose();
        EXPECT_EQ(mail.m_strBody, kPreamble + kBoundaryLine + OctetHeader("a.db") + "\r\n\r\n" + kClosing);
    }
    {
        CMimeMail mail;
        mail.AddPart(m_folder.Path() + "/gone.db", PART_KIND_FILE, "");
        // A part of this unhandled kind adds nothing, not even a boundary line.
        mail.AddPart("ignored", 5, "");
        mail.Compose();
        EXPECT_EQ(mail.m_strBody, kPreamble + kBoundaryLine + kClosing) << "unreadable file: empty part";
    }
}

TEST_F(MimeMailTest, PartOrder)
{
    // Expected order is T0, T2, T1, A, B: the mail's own text, then the added texts last first,
    // then the files as added.
    CMimeMail mail;
    mail.AddPart(m_folder.WriteFile("A", "a"), PART_KIND_FILE, "");
    mail.AddPart("T1", PART_KIND_TEXT, "");
    mail.AddPart(m_folder.WriteFile("B", "b"), PART_KIND_FILE, "");
    mail.AddPart("T2", PART_KIND_TEXT, "");
    mail.m_strBody = "T0";
    mail.Compose();
    const std::string& body = mail.m_strBody;
    const size_t t0 = body.find("\r\n\r\nT0\r\n"), t2 = body.find("\r\n\r\nT2\r\n"), t1 = body.find("\r\n\r\nT1\r\n");
    const size_t a = body.find("filename=A\r\n"), b = body.find("filename=B\r\n");
    // npos is the largest size_t, so once b is known to be found, the chain of less-than checks
    // fails for any other missing piece.
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(t0, t2);
    EXPECT_LT(t2, t1);
    EXPECT_LT(t1, a);
    EXPECT_LT(a, b);
}

TEST_F(MimeMailTest, TwoEqualMailsComposeAlike)
{
    // The boundary is a constant, so two mails with the same text and file must match byte for
    // byte.
    const std::string path = m_folder.WriteFile("msg.db", std::string(1000, '\x7f'));
    std::string bodies[2];
    for (auto& body : bodies) {
        CMimeMail mail;
        mail.AddRecipients("x@y");
        mail.m_strBody = "This is Yur QQ msg";
        mail.AddPart(path, PART_KIND_FILE, "");
        mail.Compose();
        body = mail.m_strBody;
    }
    EXPECT_EQ(bodies[0], bodies[1]);
}

} // namespace
