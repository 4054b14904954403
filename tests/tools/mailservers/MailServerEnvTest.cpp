// The Maildir helpers against the real Postfix and Dovecot: what a test plants
// or reads must be what POP3 serves, in the same order.
#include "tools/MailServerEnv.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tools/TempFolder.h"

namespace yunxia::test {
namespace {

using namespace std::chrono_literals;

// Output of a shell command (curl here); nullopt when it exits non-zero.
std::optional<std::string> Run(const std::string& command)
{
    // Only standard output is captured; what the command writes to standard error goes to the
    // test's own.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    // pclose waits for the command and returns its status, so output already read is dropped when
    // the command fails.
    return ::pclose(pipe) == 0 ? std::optional(output) : std::nullopt;
}

// The single quotes keep the shell from interpreting the URL. Nothing is escaped, so user and
// password must not hold a quote or characters special in a URL. An empty path asks for the list,
// a number for that message.
std::string Pop3Url(const SMailServers& servers, const std::string& user, const std::string& path)
{
    return "'pop3://" + user + ":" + MailboxPassword(user) + "@" + servers.pop3 + "/" + path + "'";
}

// The POP3 message list of the user, one "N SIZE" line per message.
std::vector<std::string> Pop3List(const SMailServers& servers, const std::string& user)
{
    // Splits the reply at CRLF. For "1 120\r\n2 95\r\n" the first end is 5 and start moves to 7;
    // the second end is 11 and start becomes 13, the size, which ends the loop with two lines.
    std::vector<std::string> lines;
    const auto output = Run("curl -sS --max-time 10 " + Pop3Url(servers, user, ""));
    EXPECT_TRUE(output) << "POP3 LIST failed";
    size_t start = 0;
    // A failed command has already been recorded as a test failure; testing output here makes it
    // return an empty list instead of reading a missing value.
    while (output && start < output->size()) {
        const size_t end = output->find("\r\n", start);
        if (end != start) // curl prints a bare CRLF for an empty list
            lines.push_back(output->substr(start, end - start));
        // Without a closing CRLF end is npos: substr has then taken the rest, and start jumps to
        // the size to stop the loop.
        start = end == std::string::npos ? output->size() : end + 2;
    }
    return lines;
}

// Message numbers start at 1, as POP3 counts them. A failed fetch is recorded and gives an empty
// string.
std::string Pop3Retrieve(const SMailServers& servers, const std::string& user, size_t number)
{
    const auto output = Run("curl -sS --max-time 10 " + Pop3Url(servers, user, std::to_string(number)));
    EXPECT_TRUE(output) << "POP3 RETR " << number << " failed";
    return output.value_or("");
}

void SendBySmtp(const SMailServers& servers, const std::string& user, const std::string& message)
{
    // The folder must outlive the curl run, since curl reads the message from the file in it.
    CTempFolder folder;
    const std::string file = folder.WriteFile("mail.eml", message);
    const auto output = Run("curl -sS --max-time 10 smtp://" + servers.smtp + " --user " + user + ":" +
                            MailboxPassword(user) + " --mail-from " + MailboxAddress(user) +
                            " --mail-rcpt " + MailboxAddress(user) + " --upload-file " + file);
    // ASSERT_TRUE returns from this helper only, which is why it returns void; the calling test
    // goes on after a failure.
    ASSERT_TRUE(output) << "SMTP upload failed";
}

// Joins headers and body with the blank line that separates them. The body must bring its own
// final CRLF.
std::string Mail(const std::string& subject, const std::string& body)
{
    return "From: carol@yunxia.test\r\nTo: carol@yunxia.test\r\nSubject: " + subject + "\r\n\r\n" + body;
}

TEST(MailServerEnv, PlantedMailsFollowDeliveredOnesInStoreAndPop3Order)
{
    YUNXIA_REQUIRE_MAIL_SERVERS(servers);
    // Counts and positions below hold only if the mailbox starts empty.
    ClearMailbox("carol");
    SendBySmtp(servers, "carol", Mail("by smtp", "first\r\n"));
    // Delivery can finish after the SMTP upload has returned, so wait here; otherwise a planted
    // mail could get in first.
    ASSERT_TRUE(WaitForMessageCount("carol", 1, 10s));
    // 8-bit bytes and a line that is only a dot must come back untouched.
    const std::string foreign = Mail("planted one", "\xe4\xbd\xa0\xe5\xa5\xbd\r\n.\r\nend\r\n");
    DeliverRaw("carol", foreign);
    DeliverRaw("carol", Mail("planted two", "second\r\n"));

    const auto stored = StoredMessages("carol");
    // The checks below index three entries, so a shorter list must end the test here.
    ASSERT_EQ(stored.size(), 3u);
    // The mail server adds headers of its own to a mail sent by SMTP, so that one is checked by
    // subject and ending, while the planted one is compared whole.
    EXPECT_NE(stored[0].find("Subject: by smtp"), std::string::npos);
    EXPECT_TRUE(stored[0].ends_with("\r\n\r\nfirst\r\n")) << stored[0];
    EXPECT_EQ(stored[1], foreign);
    EXPECT_NE(stored[2].find("Subject: planted two"), std::string::npos);

    // The same three mails must now come through POP3 in store order: stored[0] is message 1,
    // stored[1] message 2, stored[2] message 3.
    ASSERT_EQ(Pop3List(servers, "carol").size(), 3u);
    EXPECT_NE(Pop3Retrieve(servers, "carol", 1).find("Subject: by smtp"), std::string::npos);
    EXPECT_EQ(Pop3Retrieve(servers, "carol", 2), foreign);
    EXPECT_NE(Pop3Retrieve(servers, "carol", 3).find("Subject: planted two"), std::string::npos);

    // After Dovecot has numbered these, a later delivery still comes last.
    SendBySmtp(servers, "carol", Mail("by smtp again", "third\r\n"));
    ASSERT_TRUE(WaitForMessageCount("carol", 4, 10s));
    DeliverRaw("carol", Mail("planted three", "fourth\r\n"));
    // Three mails from the first round, one by SMTP and one planted make five, with the new ones
    // as numbers 4 and 5.
    ASSERT_EQ(Pop3List(servers, "carol").size(), 5u);
    EXPECT_NE(Pop3Retrieve(servers, "carol", 4).find("Subject: by smtp again"), std::string::npos);
    EXPECT_NE(Pop3Retrieve(servers, "carol", 5).find("Subject: planted three"), std::string::npos);
    EXPECT_NE(StoredMessages("carol").back().find("Subject: planted three"), std::string::npos);
}

TEST(MailServerEnv, ClearMailboxEmptiesWhatPop3HasAlreadyRead)
{
    YUNXIA_REQUIRE_MAIL_SERVERS(servers);
    ClearMailbox("dave");
    DeliverRaw("dave", Mail("one", "x\r\n"));
    DeliverRaw("dave", Mail("two", "y\r\n"));
    ASSERT_EQ(Pop3List(servers, "dave").size(), 2u);
    Pop3Retrieve(servers, "dave", 1); // moves it to cur/

    ClearMailbox("dave");
    // With a limit of 0 ms the mailbox must be empty already, not become so after a wait.
    EXPECT_TRUE(WaitForMessageCount("dave", 0, 0ms));
    EXPECT_TRUE(StoredMessages("dave").empty());
    EXPECT_TRUE(Pop3List(servers, "dave").empty());
    // Nothing is delivered any more, so the wait for one message must run out and return false.
    EXPECT_FALSE(WaitForMessageCount("dave", 1, 50ms));
}

// Leaves the servers' variables out of the environment for one scope.
class CUnsetServers {
public:
    // Copies both values before changing the environment, because the pointers from getenv may not
    // survive that. A null allowSkip removes the variable instead of setting it.
    explicit CUnsetServers(const char* allowSkip)
    {
        if (const char* value = std::getenv("YUNXIA_TEST_SMTP"))
            m_smtp = value;
        if (const char* value = std::getenv("YUNXIA_ALLOW_SKIP_SERVERS"))
            m_allowSkip = value;
        ::unsetenv("YUNXIA_TEST_SMTP");
        if (allowSkip)
            ::setenv("YUNXIA_ALLOW_SKIP_SERVERS", allowSkip, 1);
        else
            ::unsetenv("YUNXIA_ALLOW_SKIP_SERVERS");
    }
    ~CUnsetServers()
    {
        Restore("YUNXIA_TEST_SMTP", m_smtp);
        Restore("YUNXIA_ALLOW_SKIP_SERVERS", m_allowSkip);
    }

private:
    // An empty optional means the variable was not set before, so it is removed rather than set to
    // an empty string.
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> m_smtp;
    std::optional<std::string> m_allowSkip;
};

TEST(MailServerEnv, MissingServersFailUnlessSkippingIsAllowed)
{
    // Only "1" allows skipping; "0" must fail just as the unset variable does.
    const struct {
        const char* allowSkip;
        testing::TestPartResult::Type expected;
    } cases[] = {
        {nullptr, testing::TestPartResult::kFatalFailure},
        {"0", testing::TestPartResult::kFatalFailure},
        {"1", testing::TestPartResult::kSkip},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowSkip ? c.allowSkip : "(unset)");
        testing::TestPartResultArray results;
        // Declared outside the inner block because it is checked after the environment and the
        // normal reporter are back.
        SMailServers servers;
        {
            CUnsetServers unset(c.allowSkip);
            // Checked before the fake reporter is installed, so a failure here counts against this
            // test.
            EXPECT_FALSE(MailServersFromEnv());
            // Until the block ends, results reported on this thread go to the array, so the
            // expected failure or skip does not become this test's own. It is destroyed before
            // unset, being declared after it.
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            servers = RequireMailServers();
        }
        EXPECT_TRUE(servers.smtp.empty());
        // Exactly one result is expected, and the checks below read index 0.
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results.GetTestPartResult(0).type(), c.expected);
        EXPECT_NE(std::string(results.GetTestPartResult(0).message())
                      .find("start tests/tools/mailservers/start and export servers.env"),
                  std::string::npos);
    }
}

} // namespace
} // namespace yunxia::test
