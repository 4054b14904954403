/*
 * Gives tests the mail servers named in the environment and works on their mailboxes directly as
 * files. MaildirOf turns a user into a folder path, or records a gtest failure and gives an empty
 * string, on which its callers stop early. ListMessages is the shared reader: it scans new/ and
 * cur/, parses the names with KeyOf and sorts, and counting, clearing, reading and delivery build
 * on its result. DeliverRaw uses the same key the other way round, to choose a name that sorts
 * last. Server settings are not cached but read from the environment on each call.
 */
#include "tools/MailServerEnv.h"

#include "ops/SessionProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "tools/TempFolder.h"

namespace fs = std::filesystem;

namespace yunxia::test {
namespace {

constexpr const char* kNotConfigured =
    "the test mail servers are not configured: start tests/tools/mailservers/start and export "
    "servers.env (YUNXIA_TEST_SMTP, YUNXIA_TEST_POP3, YUNXIA_TEST_MAIL_DOMAIN, YUNXIA_TEST_MAIL_ROOT) "
    "into the test's environment, or set YUNXIA_ALLOW_SKIP_SERVERS=1 to skip";

std::string EnvValue(const char* name)
{
    // getenv gives null for an unset variable; unset and empty are the same to the callers.
    const char* value = std::getenv(name);
    return value ? value : "";
}

// ROOT/<user>/Maildir, or empty (with a recorded failure) without servers.
std::string MaildirOf(const std::string& user)
{
    const auto servers = MailServersFromEnv();
    if (!servers) {
        ADD_FAILURE() << kNotConfigured;
        return {};
    }
    // Only builds the path; whether the folder exists is left to the callers.
    return servers->root + "/" + user + "/Maildir";
}

// Orders Maildir names the way Dovecot numbers new messages: by the seconds
// before the first dot, then the microseconds after an 'M' in the next field,
// then by name. Postfix writes SECS.VdevIinodeMusec.host, we write SECS.MusecP…
struct SMaildirKey {
    unsigned long long seconds = 0;
    unsigned long long micros = 0;
    std::string name;

    bool operator<(const SMaildirKey& other) const
    {
        // The tuples compare field by field, so the name decides only between messages of the same
        // microsecond.
        return std::tie(seconds, micros, name) < std::tie(other.seconds, other.micros, other.name);
    }
};

// Stops at the first character that is not a digit, so "456P12" gives 456; empty text or a leading
// letter gives 0.
unsigned long long LeadingNumber(std::string_view text)
{
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return value;
}

// For "1700000000.Vfd01I2c3M456789.host:2,S" the name is cut at the colon, the seconds are
// 1700000000, the field between the dots is "Vfd01I2c3M456789" and the micros are 456789. Without
// a dot or an 'M' the micros stay 0.
SMaildirKey KeyOf(const std::string& fileName)
{
    SMaildirKey key;
    key.name = fileName.substr(0, fileName.find(':')); // flags after ':' change on reading
    key.seconds = LeadingNumber(key.name);
    const size_t firstDot = key.name.find('.');
    if (firstDot != std::string::npos) {
        const std::string_view rest = std::string_view(key.name).substr(firstDot + 1);
        const std::string_view field = rest.substr(0, rest.find('.'));
        const size_t m = field.find('M');
        if (m != std::string_view::npos)
            key.micros = LeadingNumber(field.substr(m + 1));
    }
    return key;
}

// Keeps the parsed key beside the path, so sorting does not parse names again.
struct SStoredMessage {
    SMaildirKey key;
    fs::path path;
};

// Messages of new/ and cur/ in delivery order; tmp/ holds deliveries in progress.
std::vector<SStoredMessage> ListMessages(const std::string& maildir)
{
    std::vector<SStoredMessage> messages;
    for (const char* sub : {"new", "cur"}) {
        // With an error code a folder that cannot be opened gives an empty range instead of
        // throwing, so a missing Maildir looks like an empty one here.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(maildir) / sub, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.' || !entry.is_regular_file(ec))
                continue;
            messages.push_back({KeyOf(name), entry.path()});
        }
    }
    std::sort(messages.begin(), messages.end(),
              [](const SStoredMessage& a, const SStoredMessage& b) { return a.key < b.key; });
    return messages;
}

// Bare LF line ends become CRLF; CRLF stays as it is.
std::string WithCrlf(const std::string& text)
{
    // "a\nb\r\n" becomes "a\r\nb\r\n": only the first LF lacks its CR.
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from done. An interrupted
        // call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::optional<SMailServers> MailServersFromEnv()
{
    SMailServers servers;
    servers.smtp = EnvValue("YUNXIA_TEST_SMTP");
    servers.pop3 = EnvValue("YUNXIA_TEST_POP3");
    servers.domain = EnvValue("YUNXIA_TEST_MAIL_DOMAIN");
    servers.root = EnvValue("YUNXIA_TEST_MAIL_ROOT");
    if (servers.smtp.empty() || servers.pop3.empty() || servers.domain.empty() || servers.root.empty())
        return std::nullopt;
    // These may stay empty without making the result nullopt; a test that needs one has to check
    // it.
    servers.smtpStartTls = EnvValue("YUNXIA_TEST_SMTP_STARTTLS");
    servers.smtps = EnvValue("YUNXIA_TEST_SMTPS");
    servers.pop3Stls = EnvValue("YUNXIA_TEST_POP3_STLS");
    servers.pop3StlsRemote = EnvValue("YUNXIA_TEST_POP3_STLS_REMOTE");
    servers.pop3s = EnvValue("YUNXIA_TEST_POP3S");
    servers.imap = EnvValue("YUNXIA_TEST_IMAP");
    servers.imapStartTls = EnvValue("YUNXIA_TEST_IMAP_STARTTLS");
    servers.imapStartTlsRemote = EnvValue("YUNXIA_TEST_IMAP_STARTTLS_REMOTE");
    servers.imaps = EnvValue("YUNXIA_TEST_IMAPS");
    servers.caFile = EnvValue("YUNXIA_TEST_CA_FILE");
    return servers;
}

SMailServers RequireMailServers()
{
    if (auto servers = MailServersFromEnv())
        return *servers;
    // The gtest macros return from the enclosing function, hence the lambdas;
    // the result is recorded on the running test all the same.
    if (EnvValue("YUNXIA_ALLOW_SKIP_SERVERS") == "1")
        [] { GTEST_SKIP() << kNotConfigured; }();
    else
        [] { FAIL() << kNotConfigured; }();
    // The empty smtp is what YUNXIA_REQUIRE_MAIL_SERVERS looks at to leave the test body.
    return {};
}

void UsePlainMailDialogue()
{
    // Nothing here restores the earlier mode, so it stays in force for later tests in the same
    // process.
    g_settings.m_bMailTlsRequired = false;
    // The environment too: for the programs a test starts (yunxia-cli), and for the mail
    // sessions, which still read the mode there themselves.
    ::setenv("YUNXIA_MAIL_TLS", "off", 1);
}

void UseWholeBackupMode()
{
    g_settings.m_bBackupIncremental = false;
    ::setenv("YUNXIA_BACKUP_MODE", "whole", 1); // for the programs a test starts
}

std::string MailboxAddress(const std::string& user)
{
    // Without servers this falls back to a fixed domain and records no failure, unlike MaildirOf,
    // so addresses can be made in tests that use no server.
    const auto servers = MailServersFromEnv();
    return user + "@" + (servers ? servers->domain : std::string("yunxia.test"));
}

std::string MailboxPassword(const std::string& user)
{
    return user + "-secret";
}

void ClearMailbox(const std::string& user)
{
    const std::string maildir = MaildirOf(user);
    if (maildir.empty())
        return;
    // ListMessages would report a missing Maildir as empty, and clearing would seem to succeed;
    // this check turns that into a failure.
    if (!fs::is_directory(fs::path(maildir) / "new")) {
        ADD_FAILURE() << "no Maildir for " << user << " at " << maildir;
        return;
    }
    for (const auto& message : ListMessages(maildir)) {
        std::error_code ec;
        // remove also returns false for a file that is already gone, but then leaves ec clear;
        // only a real error is recorded.
        if (!fs::remove(message.path, ec) && ec)
            ADD_FAILURE() << "cannot remove " << message.path << ": " << ec.message();
    }
}

bool WaitForMessageCount(const std::string& user, size_t n, std::chrono::milliseconds limit)
{
    const std::string maildir = MaildirOf(user);
    if (maildir.empty())
        return false;
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The count is taken before the deadline is checked, so even a zero limit looks once. The
        // match is exact: with three messages stored, waiting for two goes on until one disappears
        // or the limit passes.
        if (ListMessages(maildir).size() == n)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The paths are a snapshot: a mail session that moves a message from new/ to cur/ or changes its
// flags renames the file.
std::vector<std::string> StoredMessagePaths(const std::string& user)
{
    std::vector<std::string> paths;
    const std::string maildir = MaildirOf(user);
    if (maildir.empty())
        return paths;
    for (const auto& message : ListMessages(maildir))
        paths.push_back(message.path.string());
    return paths;
}

std::vector<std::string> StoredMessages(const std::string& user)
{
    std::vector<std::string> texts;
    for (const std::string& path : StoredMessagePaths(user))
        texts.push_back(WithCrlf(ReadWholeFile(path)));
    return texts;
}

std::vector<std::string> StoredFolderMessages(const std::string& user, const std::string& wireName)
{
    std::vector<std::string> texts;
    const std::string maildir = MaildirOf(user);
    if (maildir.empty())
        return texts;
    // A folder that does not exist lists as empty, so this records no failure for it.
    for (const auto& message : ListMessages(maildir + "/." + wireName))
        texts.push_back(WithCrlf(ReadWholeFile(message.path.string())));
    return texts;
}

void RemoveMailFolder(const std::string& user, const std::string& wireName)
{
    const std::string maildir = MaildirOf(user);
    // An empty wireName would make the path below "Maildir/.", the mailbox itself, and remove_all
    // would take it.
    if (maildir.empty() || wireName.empty())
        return;
    std::error_code ec;
    // Removing a folder that does not exist is no error for remove_all, so this can be called as
    // cleanup without a check.
    fs::remove_all(fs::path(maildir) / ("." + wireName), ec);
    if (ec)
        ADD_FAILURE() << "cannot remove the folder " << wireName << " of " << user << ": " << ec.message();
}

bool MailFolderExists(const std::string& user, const std::string& wireName)
{
    const std::string maildir = MaildirOf(user);
    std::error_code ec;
    return !maildir.empty() && fs::is_directory(fs::path(maildir) / ("." + wireName), ec);
}

void DeliverRaw(const std::string& user, const std::string& rawMessage)
{
    const std::string maildir = MaildirOf(user);
    if (maildir.empty())
        return;
    // Serves twice: it proves that new/ exists, and it gives the user and group the new file must
    // have. The file is created with mode 0600, so under another owner the mailbox's user could
    // not read it.
    struct stat owner {};
    if (::stat((maildir + "/new").c_str(), &owner) != 0) {
        ADD_FAILURE() << "no Maildir for " << user << " at " << maildir;
        return;
    }

    // Now, or just after the newest stored message if that is not earlier:
    // the new file must come last in Dovecot's order.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    SMaildirKey key;
    key.seconds = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
    key.micros = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() % 1000000);
    const auto messages = ListMessages(maildir);
    if (!messages.empty()) {
        const SMaildirKey& newest = messages.back().key;
        // Equal times count as too early as well, since the name would then decide the order. If
        // the newest message has 100 s and 999999 µs and the clock is not past that, the new key
        // is 101 s and 0 µs.
        if (std::tie(key.seconds, key.micros) <= std::tie(newest.seconds, newest.micros)) {
            key.seconds = newest.seconds;
            key.micros = newest.micros + 1;
            if (key.micros == 1000000) {
                ++key.seconds;
                key.micros = 0;
            }
        }
    }
    // Together with the process id this keeps names from one or several test processes apart.
    // KeyOf reads the name back to the same key, as the digits after 'M' end at 'P'.
    static std::atomic<unsigned> counter = 0;
    const std::string name = std::to_string(key.seconds) + ".M" + std::to_string(key.micros) + "P" +
                             std::to_string(::getpid()) + "Q" + std::to_string(++counter) +
                             ".yunxia-test";

    // Written in tmp/ and moved into new/ whole, as a delivery agent does.
    const std::string tmpPath = maildir + "/tmp/" + name;
    // O_EXCL makes an existing name an error instead of overwriting that file.
    const int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << tmpPath << ": " << std::strerror(errno);
        return;
    }
    // Dovecot reads the mailbox as its owner, not as the root running the tests.
    const bool written = WriteAll(fd, rawMessage) && (::fchown(fd, owner.st_uid, owner.st_gid) == 0 ||
                                                      ::geteuid() == owner.st_uid);
    // Closed whether or not the write succeeded, and the result counts, because a write error may
    // be reported only here.
    const bool closed = ::close(fd) == 0;
    // The order matters: rename is tried only after a full write, the right owner and a clean
    // close, so an incomplete message does not appear in new/. On failure the file in tmp/ is
    // deleted.
    if (!written || !closed || ::rename(tmpPath.c_str(), (maildir + "/new/" + name).c_str()) != 0) {
        ADD_FAILURE() << "cannot store a message for " << user << " in " << maildir << ": "
                      << std::strerror(errno);
        ::unlink(tmpPath.c_str());
    }
}

} // namespace yunxia::test
