// The login answer parse and the sign-up/update query, on the session profile.
#include "account/AccountClient.h"
#include "account/AccountText.h"
#include "ops/SessionProfile.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

namespace {

// Checks both directions between the profile globals and the account service's text:
// ParseUserRecord fills the globals from an answer of ten key, separator, value and <BR> groups,
// and BuildUserQuery writes nine of them out as a query. The parse tests start from this
// well-formed answer and mostly edit one field in a copy. Since both calls work on process-wide
// globals, the fixture resets the profile before and after each test.
constexpr const char* kAnswer =
    "g_uUserQQ=123457<BR>g_strUserPwd=pw<BR>g_strUserMail=m@x<BR>g_strBackMailName=b@x<BR>"
    "g_strBackMailPwd=bp<BR>g_dwDataSelect=3<BR>g_strPOP3Server=pop<BR>g_strSMTPServer=smtp<BR>"
    "g_uIntroUser=1000<BR>g_strUserState=reguser<BR>";

// Dereferences the result unchecked, so the value must have a GBK form; text such as an emoji
// would leave nothing to dereference.
std::string Encoded(const std::string& value) { return *yunxia::EncodeQueryValue(value); }

class UserRecordTest : public ::testing::Test {
protected:
    void SetUp() override { yunxia::ResetSessionProfile(); }
    void TearDown() override { yunxia::ResetSessionProfile(); }
    CAccountClient m_client;
};

TEST_F(UserRecordTest, FillsTheTenFields)
{
    ASSERT_TRUE(m_client.ParseUserRecord(kAnswer));
    EXPECT_EQ(g_uUserQQ, 123457u);
    EXPECT_EQ(g_strUserPwd, "pw");
    EXPECT_EQ(g_strUserMail, "m@x");
    EXPECT_EQ(g_strBackMailName, "b@x");
    EXPECT_EQ(g_strBackMailPwd, "bp");
    EXPECT_EQ(g_dwDataSelect, 3u);
    EXPECT_EQ(g_strPOP3Server, "pop");
    EXPECT_EQ(g_strSMTPServer, "smtp");
    EXPECT_EQ(g_uIntroUser, 1000u);
    EXPECT_EQ(g_strUserState, "reguser");
}

TEST_F(UserRecordTest, AnAccountWithoutServersGetsTheDefaultOnes)
{
    std::string answer = kAnswer;
    // The length covers key, "=" and old value: 15 + 1 + 3 = 19 here, and 20 for "smtp". The
    // closing <BR> stays, so the field is present but empty.
    answer.replace(answer.find("g_strPOP3Server=pop"), 19, "g_strPOP3Server=");
    answer.replace(answer.find("g_strSMTPServer=smtp"), 20, "g_strSMTPServer=");
    // Stale values show that an empty field is overwritten with the default, not skipped.
    g_strPOP3Server = "before";
    g_strSMTPServer = "before";
    ASSERT_TRUE(m_client.ParseUserRecord(answer));
    EXPECT_EQ(g_strPOP3Server, g_settings.m_strDefaultPop3);
    EXPECT_EQ(g_strSMTPServer, g_settings.m_strDefaultSmtp);
    EXPECT_EQ(g_strPOP3Server, "pop3s://pop.163.com");
    EXPECT_EQ(g_strSMTPServer, "smtps://smtp.163.com");
}

TEST_F(UserRecordTest, SkipsAnyOneSeparatorAndKeepsValuesUntrimmed)
{
    // Exactly one character after the key is dropped, whatever it is: "==x" gives "=x", the
    // full-width colon counts as one although it takes three UTF-8 bytes, and the lone blank after
    // g_strBackMailName leaves an empty value.
    ASSERT_TRUE(m_client.ParseUserRecord(
        "g_uUserQQ:7<BR>g_strUserPwd： a b <BR>g_strUserMail==x<BR>g_strBackMailName <BR>"
        "g_strBackMailPwd=<BR>g_dwDataSelect=1<BR>g_strPOP3Server=p<BR>g_strSMTPServer=s<BR>"
        "g_uIntroUser=0<BR>g_strUserState=reguser <BR>"));
    EXPECT_EQ(g_uUserQQ, 7u);
    EXPECT_EQ(g_strUserPwd, " a b "); // the separator was a full-width colon
    EXPECT_EQ(g_strUserMail, "=x");
    EXPECT_EQ(g_strBackMailName, "");
    EXPECT_EQ(g_strUserState, "reguser ");
}

TEST_F(UserRecordTest, ReadsNumbersAsAFormattedIntegerRead)
{
    // Text that is no number still parses, as 0, and digits count up to the first other character.
    // A negative wraps modulo 2^32: 4294967296 - 1294967296 = 3000000000, which is how
    // BuildUserQuery's signed form of a large number reads back.
    const struct {
        const char* text;
        std::uint32_t number;
    } cases[] = {
        { "3", 3 }, { "x", 0 }, { "12ab", 12 }, { "  42", 42 }, { "+8", 8 }, { "-1294967296", 3000000000u },
        { "3000000000", 3000000000u }, { "", 0 }, { "- 5", 0 },
    };
    for (const auto& c : cases) {
        std::string answer = kAnswer;
        answer.replace(answer.find("g_dwDataSelect=3"), 16, std::string("g_dwDataSelect=") + c.text);
        ASSERT_TRUE(m_client.ParseUserRecord(answer)) << c.text;
        EXPECT_EQ(g_dwDataSelect, c.number) << c.text;
    }
}

TEST_F(UserRecordTest, AMalformedAnswerLeavesTheProfileAsItWas)
{
    // Each edit breaks one rule. Erasing 23 characters removes "g_strBackMailPwd=bp<BR>" whole,
    // and the out-of-order case has the password key only at the end, after the fields that should
    // follow it.
    const std::string answer = kAnswer;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        { "a key missing", std::string(answer).erase(answer.find("g_strBackMailPwd"), 23) },
        { "the last <BR> missing", answer.substr(0, answer.size() - 4) },
        { "a key without separator", std::string(answer).replace(answer.find("g_strUserMail=m@x"), 17, "g_strUserMail") },
        { "fields out of order", std::string(answer).replace(answer.find("g_strUserPwd"), 12, "g_strUserXXX") + "g_strUserPwd=z<BR>" },
        { "empty", "" },
        { "an error page", "<html><body>500 Internal Server Error<BR></body></html>" },
    };
    for (const auto& c : cases) {
        yunxia::ResetSessionProfile();
        // Several cases have a good g_uUserQQ ahead of the damage, so these values survive only if
        // nothing is stored until the whole answer has been read.
        g_uUserQQ = 55;
        g_strUserPwd = "typed";
        g_strUserState = "before";
        EXPECT_FALSE(m_client.ParseUserRecord(c.text)) << c.name;
        EXPECT_EQ(g_uUserQQ, 55u) << c.name;
        EXPECT_EQ(g_strUserPwd, "typed") << c.name;
        EXPECT_EQ(g_strUserState, "before") << c.name;
    }
}

TEST_F(UserRecordTest, QueryCarriesTheNineKeysInOrderWithSubstitutes)
{
    // Above 2147483647, so the query writes it as a signed 32-bit number: 3000000000 - 4294967296
    // = -1294967296.
    g_uUserQQ = 3000000000u;
    g_strUserPwd = "a&b=c d密";
    g_strUserMail = "m@x.cn";
    g_strBackMailName = "box@x.cn";
    g_dwDataSelect = 3;
    g_uIntroUser = 1000;
    // Empty servers and an empty mail password make the query use substitutes. The servers come
    // from the fallback settings, not the default ones the answer parse uses.
    g_strPOP3Server.clear();
    g_strSMTPServer.clear();
    g_strBackMailPwd.clear();
    EXPECT_EQ(m_client.BuildUserQuery(),
        "g_uUserQQ=-1294967296&g_strUserPwd=a%26b%3Dc%20d%C3%DC&g_strUserMail=m%40x.cn"
        "&g_strBackMailName=box%40x.cn&g_dwDataSelect=3&g_uIntroUser=1000&g_strPOP3Server="
            + Encoded(g_settings.m_strFallbackPop3) + "&g_strSMTPServer="
            + Encoded(g_settings.m_strFallbackSmtp) + "&g_strBackMailPwd=ompq");
    // Building the query also changes the profile: the substitutes are stored in the globals as
    // well as sent.
    EXPECT_EQ(g_strPOP3Server, g_settings.m_strFallbackPop3);
    EXPECT_EQ(g_strSMTPServer, g_settings.m_strFallbackSmtp);
    EXPECT_EQ(g_strBackMailPwd, "ompq");
}

TEST_F(UserRecordTest, QueryOfATextGbkCannotWriteIsEmptyButSubstitutesStay)
{
    g_uUserQQ = 5;
    g_strUserMail = "\xF0\x9F\x98\x80@x";
    g_strPOP3Server.clear();
    // One value without a GBK form empties the whole query, not just its own field, yet the server
    // substitute is still stored. A caller must therefore not take an empty query to mean an
    // unchanged profile.
    EXPECT_EQ(m_client.BuildUserQuery(), "");
    EXPECT_EQ(g_strPOP3Server, g_settings.m_strFallbackPop3);
}

} // namespace
