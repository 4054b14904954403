#pragma once
// The real Postfix/Dovecot pair started by tests/tools/mailservers/start, as seen
// by a test: addresses from the environment (servers.env) and direct access to
// the users' Maildirs for clearing, counting, reading and planting messages.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace yunxia::test {

struct SMailServers {
    std::string smtp;   // 127.0.0.1:PORT
    std::string pop3;   // 127.0.0.1:PORT
    std::string domain; // yunxia.test
    std::string root;   // folder holding ROOT/<user>/Maildir
    // The TLS listeners (empty when the harness did not export them).
    std::string smtpStartTls;   // 127.0.0.1:PORT, STARTTLS, AUTH only over TLS
    std::string smtps;          // smtps://127.0.0.1:PORT
    std::string pop3Stls;       // 127.0.0.1:PORT, STLS
    std::string pop3StlsRemote; // 127.0.0.2:PORT, the same listener, login in the clear refused
    std::string pop3s;          // pop3s://127.0.0.1:PORT
    std::string imap;               // imap://127.0.0.1:PORT, the legacy listener (login in the clear)
    std::string imapStartTls;       // imap://127.0.0.1:PORT, STARTTLS
    std::string imapStartTlsRemote; // imap://127.0.0.2:PORT, the same listener, login in the clear refused
    std::string imaps;              // imaps://127.0.0.1:PORT
    std::string caFile;         // the throwaway CA that signed the servers' certificate
};

// The servers named by YUNXIA_TEST_SMTP, _POP3, _MAIL_DOMAIN and _MAIL_ROOT;
// nullopt when any of them is missing or empty. The TLS fields come from
// YUNXIA_TEST_SMTP_STARTTLS, _SMTPS, _POP3_STLS, _POP3_STLS_REMOTE, _POP3S, _CA_FILE,
// and YUNXIA_TEST_IMAP, _IMAP_STARTTLS, _IMAP_STARTTLS_REMOTE, _IMAPS.
std::optional<SMailServers> MailServersFromEnv();

// The servers for the running test. When they are not configured it records a
// fatal failure (or a skip when YUNXIA_ALLOW_SKIP_SERVERS=1) and returns empty
// fields. Called from a fixture's SetUp, the test body is then not run; in a
// test body use YUNXIA_REQUIRE_MAIL_SERVERS, which also returns early.
SMailServers RequireMailServers();

// The mail TLS mode off (g_settings and YUNXIA_MAIL_TLS) for this process, as a run with
// YUNXIA_MAIL_TLS=off has it: the written plain dialogue, which the legacy
// listeners (smtp, pop3) and the scripted peers of plain-mode tests speak.
void UsePlainMailDialogue();
// Whole backups (each file one mail, or a volume set) for this process and the programs it
// starts, as a run with YUNXIA_BACKUP_MODE=whole has them.
void UseWholeBackupMode();

// The login name is the user; these give the rest of a test mailbox's account.
std::string MailboxAddress(const std::string& user); // user@domain
std::string MailboxPassword(const std::string& user); // user-secret

// Deletes every message of the user's Maildir (new/ and cur/). Records a
// failure when the mailbox cannot be found or a message cannot be removed.
void ClearMailbox(const std::string& user);

// Polls until the user's Maildir holds exactly n messages; false when that has
// not happened within limit (Postfix delivers a moment after its 250).
bool WaitForMessageCount(const std::string& user, size_t n, std::chrono::milliseconds limit);

// The full text of each stored message as POP3 serves it, oldest first (the
// order POP3 numbers them in); empty when there are none or the mailbox is
// missing. Postfix stores lines ending in LF and Dovecot adds the CR back when
// serving, so lines end in CRLF here too.
std::vector<std::string> StoredMessages(const std::string& user);

// The files of the stored messages in the same order (to damage or remove one).
std::vector<std::string> StoredMessagePaths(const std::string& user);

// The messages of the user's IMAP folder wireName (its modified UTF-7 name; Dovecot keeps it
// as the Maildir++ folder ".wireName"), oldest first, CRLF lines; empty when there is none.
std::vector<std::string> StoredFolderMessages(const std::string& user, const std::string& wireName);
// Removes the folder with its messages (no IMAP session may have it open).
void RemoveMailFolder(const std::string& user, const std::string& wireName);
bool MailFolderExists(const std::string& user, const std::string& wireName);

// Stores rawMessage as-is as the user's newest message, bypassing SMTP (for
// fixtures Postfix would not produce, such as foreign or damaged mails).
// Consecutive calls keep their order. Records a failure when it cannot write.
void DeliverRaw(const std::string& user, const std::string& rawMessage);

} // namespace yunxia::test

// Declares `const SMailServers name` for the running test, or records the
// failure/skip and returns from the (void) test body.
#define YUNXIA_REQUIRE_MAIL_SERVERS(name)                                                  \
    const ::yunxia::test::SMailServers name = ::yunxia::test::RequireMailServers();        \
    if (name.smtp.empty())                                                                 \
    return
