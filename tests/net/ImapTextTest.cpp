// IMAP text forms and the response parser: modified UTF-7 names, quoting, UID sets, and
// responses with codes, lists and literals.
#include "net/ImapResponse.h"
#include "net/ImapText.h"

#include <gtest/gtest.h>

using namespace yunxia::net;

// EncodeMailboxName either returns the wire form or std::nullopt; it offers no partly encoded
// name. Printable ASCII passes unchanged except "&", which opens an encoded run and so has to
// become "&-". Malformed UTF-8 and line breaks are refused, since a line break inside a name would
// split the command it is put into.
TEST(ImapText, MailboxNamesInModifiedUtf7)
{
    struct Case {
        std::string utf8;
        std::optional<std::string> wire;
    };
    // Runs are base64 over UTF-16BE without "=" padding. 台北 is 53F0 5317, 32 bits, so six digits
    // with four zero bits at the end: "U,BTFw". The parcel sign U+1F4E6 first becomes the pair
    // D83D DCE6, again four bytes and six digits: "2D3c5g".
    const Case cases[] = {
        { "云匣备份", "&TpFTI1kHTv0-" },
        { "Backups", "Backups" },
        { "A&B", "A&-B" },
        { "&", "&-" },
        { "备份 & more", "&WQdO,Q- &- more" }, // "," stands for "/" in the modified alphabet
        { "日本語", "&ZeVnLIqe-" },             // RFC 3501's own example
        { "~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-" },
        { "\xF0\x9F\x93\xA6", "&2D3c5g-" },     // beyond the BMP: a surrogate pair
        { "bad\xFF", std::nullopt },
        { "cut\xE4\xBA", std::nullopt },
        { "line\r\nbreak", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        // Comparing with an optional checks both outcomes in one line: the exact text, or that
        // nothing was returned.
        EXPECT_EQ(EncodeMailboxName(c.utf8), c.wire);
    }
}

TEST(ImapText, QuotedStringsAndUidSets)
{
    EXPECT_EQ(QuotedString("alice"), "\"alice\"");
    // The quote and the backslash each gain a backslash, so six input characters become ten with
    // the enclosing quotes.
    EXPECT_EQ(QuotedString(R"(p"a\ss)"), R"("p\"a\\ss")");
    EXPECT_EQ(QuotedString(""), "\"\"");
    EXPECT_EQ(QuotedString("密码"), std::nullopt); // 8-bit: a literal
    // IMAP has no escape for CR in a quoted string, so the caller has to fall back to another
    // form, as for 8-bit text.
    EXPECT_EQ(QuotedString("a\rb"), std::nullopt);

    // An empty set gives empty text, which IMAP does not accept as a set, so a caller has to test
    // for it before building a command.
    EXPECT_EQ(UidSetText({}), "");
    EXPECT_EQ(UidSetText({ 7 }), "7");
    // Neighbours that differ by one collapse into first:last, even a run of just two such as 9:10;
    // a lone number stays as it is.
    EXPECT_EQ(UidSetText({ 1, 2, 3, 7, 9, 10 }), "1:3,7,9:10");
}

TEST(ImapResponse, StatusesCodesAndData)
{
    std::string error;
    auto tagged = ParseImapResponse("Y3 OK [APPENDUID 38505 3955] APPEND completed", error);
    ASSERT_TRUE(tagged) << error;
    EXPECT_EQ(tagged->m_eKind, SImapResponse::EKind::Tagged);
    EXPECT_EQ(tagged->m_strTag, "Y3");
    EXPECT_EQ(tagged->m_strStatus, "OK");
    EXPECT_EQ(tagged->m_strCode, "APPENDUID");
    // The word after "[" becomes the code and the rest of the bracket its arguments, kept as text
    // even when they are numbers.
    EXPECT_EQ(tagged->m_aCodeArgs, (std::vector<std::string> { "38505", "3955" }));
    EXPECT_EQ(tagged->m_strText, "APPEND completed");

    auto exists = ParseImapResponse("* 23 EXISTS", error);
    ASSERT_TRUE(exists);
    EXPECT_EQ(exists->m_number, 23u);
    EXPECT_EQ(exists->m_strName, "EXISTS");

    auto greeting = ParseImapResponse("* ok [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] Dovecot ready.", error);
    ASSERT_TRUE(greeting);
    // The status is folded to upper case, so callers can compare with "OK" whatever the server
    // wrote.
    EXPECT_EQ(greeting->m_strStatus, "OK");
    EXPECT_EQ(greeting->m_aCodeArgs, (std::vector<std::string> { "IMAP4rev1", "LITERAL+", "AUTH=PLAIN" }));

    auto list = ParseImapResponse(R"(* LIST (\HasNoChildren \Marked) "." "&TpFTI1kHTv0-")", error);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->m_aData.size(), 3u);
    EXPECT_TRUE(list->m_aData[0].IsList());
    EXPECT_EQ(list->m_aData[0].m_aItems[1].m_strText, "\\Marked");
    // The parser keeps the mailbox name in its wire form; decoding is a separate step.
    EXPECT_EQ(list->m_aData[2].m_strText, "&TpFTI1kHTv0-");

    auto continuation = ParseImapResponse("+ Ready for literal data", error);
    ASSERT_TRUE(continuation);
    EXPECT_EQ(continuation->m_eKind, SImapResponse::EKind::Continuation);
}

TEST(ImapResponse, FetchWithLiteralsAndQuotedEscapes)
{
    std::string error;
    // The literal is 18 bytes: "Subject: a) " is 12, the quote and b make 14, and two line ends
    // add 4. A wrong count here would shift the parsing of what follows.
    const std::string bytes = "* 12 FETCH (UID 907 RFC822.SIZE 44 BODY[HEADER] {18}\r\nSubject: a) \"b\r\n\r\n"
                              " X \"q\\\"\\\\\" BODY[HEADER.FIELDS (DATE)] NIL)";
    auto fetch = ParseImapResponse(bytes, error);
    ASSERT_TRUE(fetch) << error;
    EXPECT_EQ(fetch->m_number, 12u);
    EXPECT_EQ(fetch->m_strName, "FETCH");
    ASSERT_EQ(fetch->m_aData.size(), 1u);
    const auto& items = fetch->m_aData[0].m_aItems;
    // Names and values alternate in one flat list. The section in brackets counts as a single atom
    // although it holds a space and parentheses; splitting it there would give more than ten
    // items.
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[1].Number(), 907u);
    EXPECT_EQ(items[4].m_strText, "BODY[HEADER]");
    EXPECT_EQ(items[5].m_eKind, SImapValue::EKind::String);
    EXPECT_EQ(items[5].m_strText, "Subject: a) \"b\r\n\r\n"); // parentheses and quotes inside stay
    EXPECT_EQ(items[7].m_strText, "q\"\\");
    EXPECT_EQ(items[8].m_strText, "BODY[HEADER.FIELDS (DATE)]");
    EXPECT_TRUE(items[9].IsAtom("nil"));
}

TEST(ImapResponse, MalformedResponsesAreRefused)
{
    const char* cases[] = {
        "",
        "*",
        "Y1",
        "Y1 DONE fine", // tagged without a status
        "* 3 FETCH (UID 1",
        "* 3 FETCH (BODY[] {10}\r\nshort)",
        "* 3 FETCH (BODY[] {4x}\r\nabcd)",
        "* SEARCH \"open",
        "* LIST ((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))) \".\" x",
    };
    for (const char* bytes : cases) {
        SCOPED_TRACE(bytes);
        std::string error;
        EXPECT_FALSE(ParseImapResponse(bytes, error));
        // The error string is new for each case, so a reason left by an earlier refusal cannot
        // satisfy this check.
        EXPECT_FALSE(error.empty());
    }
}

TEST(ImapResponse, TrailingLiteralAnnouncements)
{
    EXPECT_EQ(TrailingLiteral("* 1 FETCH (BODY[] {5}"), 5u);
    // The plus marks a literal the sender does not wait to be allowed to send; the count is 11 all
    // the same.
    EXPECT_EQ(TrailingLiteral("A1 LOGIN {11+}"), 11u);
    EXPECT_EQ(TrailingLiteral("* 1 FETCH (BODY[] {}"), std::nullopt);
    EXPECT_EQ(TrailingLiteral("* OK done"), std::nullopt);
    // Twenty nines exceed what 64 bits can hold, so the count is refused instead of wrapping to a
    // small one.
    EXPECT_EQ(TrailingLiteral("{99999999999999999999}"), std::nullopt);
}
