/*
 * Checks how a semicolon-separated list becomes recipients and how Compose turns a mail's fields
 * into a header block and a finished body. Compose writes its results into the same object, so
 * m_strHeader and m_strBody are compared after that call. The tests that compose fix the clock,
 * which is set for the class and not for one mail, and reset it afterwards.
 */
#include "mail/MailEnvelope.h"
#include "platform/LocalTime.h"

#include <gtest/gtest.h>

namespace {

class FixedClock : public ::testing::Test {
protected:
    void SetUp() override { CMailEnvelope::SetClockForTest([] { return std::time_t(1020693802); }); }
    void TearDown() override { CMailEnvelope::SetClockForTest(nullptr); }
};

// Returns the list even when parsing fails, so a caller can see which recipients were kept.
std::vector<SRecipient> Parse(const char* list, bool expectOk = true)
{
    CMailEnvelope mail;
    EXPECT_EQ(mail.AddRecipients(list), expectOk) << list;
    return mail.m_aRecipients;
}

TEST_F(FixedClock, ComposeBuildsTheHeaderBlock)
{
    CMailEnvelope mail;
    mail.m_strFrom = "me";
    mail.m_strSubject = "hello";
    mail.m_strBody = "hi";
    ASSERT_TRUE(mail.AddRecipients("addr1"));
    mail.Compose();
    // Formatted at run time because the local zone decides the hour and the zone name.
    const std::string date = yunxia::FormatLocalTime(1020693802, "%a, %d %b %y %H:%M:%S %Z");
    EXPECT_EQ(mail.m_strHeader,
              "From: me\r\nTo: <addr1>\r\nDate: " + date + "\r\nSubject: hello\r\nX-Mailer: Qinghe\r\n\r\n");
    EXPECT_EQ(mail.m_strBody, "hi\r\n");
    EXPECT_EQ(mail.m_timeDate, 1020693802);
}

TEST(LocalTime, EnglishNamesAndTwoDigitYear)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(yunxia::FormatLocalTime(1020693802, "%a, %d %b %y %H:%M:%S %Z"), "Mon, 06 May 02 14:03:22 UTC");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(MailEnvelope, RecipientLists)
{
    auto two = Parse("Tom <addr1>;addr2");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].m_strAddress, "addr1");
    // The name is the text before the bracket, untrimmed, so its blank survives and separates it
    // from the address in the To line.
    EXPECT_EQ(two[0].m_strName, "Tom ");
    EXPECT_EQ(two[1].m_strAddress, "addr2");
    EXPECT_EQ(two[1].m_strName, "");

    auto spaced = Parse("addr1; addr2");
    ASSERT_EQ(spaced.size(), 2u);
    EXPECT_EQ(spaced[1].m_strAddress, " addr2");

    EXPECT_TRUE(Parse("Tom <addr1", false).empty());
    // Pieces are added as they are read: addr0 stays although the unclosed bracket after it makes
    // the call fail.
    auto partial = Parse("addr0;Tom <addr1", false);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0].m_strAddress, "addr0");
    EXPECT_TRUE(Parse("x> <y", false).empty()) << "'>' before '<'";

    // Four pieces, of which the second and the last are empty.
    EXPECT_EQ(Parse("a;;b;").size(), 2u) << "empty pieces name nobody";
    EXPECT_TRUE(Parse("").empty());
    auto trailing = Parse("Ann <a@x> extra");
    ASSERT_EQ(trailing.size(), 1u);
    EXPECT_EQ(trailing[0].m_strAddress, "a@x");
}

TEST_F(FixedClock, ToLineAndBodyEnds)
{
    CMailEnvelope mail;
    ASSERT_TRUE(mail.AddRecipients("Tom <addr1>;addr2"));
    mail.m_strBody = "already\r\n";
    mail.Compose();
    EXPECT_NE(mail.m_strHeader.find("\r\nTo: Tom <addr1>,<addr2>\r\n"), std::string::npos);
    EXPECT_EQ(mail.m_strBody, "already\r\n");

    CMailEnvelope empty;
    empty.Compose();
    EXPECT_EQ(empty.m_strBody, "\r\n");
    EXPECT_NE(empty.m_strHeader.find("\r\nTo: \r\n"), std::string::npos);
}

TEST(MailEnvelope, GetRecipientBounds)
{
    CMailEnvelope mail;
    mail.AddRecipient("a", "A");
    std::string address = "unchanged", name = "unchanged";
    EXPECT_FALSE(mail.GetRecipient(address, name, -1));
    EXPECT_FALSE(mail.GetRecipient(address, name, 1));
    EXPECT_EQ(address, "unchanged");
    EXPECT_TRUE(mail.GetRecipient(address, name, 0));
    EXPECT_EQ(address, "a");
    EXPECT_EQ(name, "A");
}

} // namespace
