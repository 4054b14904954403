/*
 * Gives a restore one numbered view of the mailbox, whichever protocol is behind it. Over POP3 the
 * numbers go straight to the session. Over IMAP, Open searches the backup folder and INBOX, keeps
 * each candidate's header, size and UID in a table, and merges the two lists by date; the other
 * calls then index that table, and only Retrieve asks the server for a body. Open therefore comes
 * first, and MailDateSeconds supplies the merge order.
 */
#include "ops/BackupMailbox.h"

#include "net/ImapSession.h"
#include "net/ImapText.h"
#include "net/MailServer.h"
#include "net/Pop3Session.h"
#include "ops/MailConnectors.h"
#include "ops/MailDrop.h"
#include "ops/OperationSnapshot.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <strings.h>
#include <vector>

namespace yunxia {
namespace {

class CPop3BackupMailbox final : public IBackupMailbox {
public:
    explicit CPop3BackupMailbox(const SOperationSnapshot& snapshot) : m_snapshot(snapshot), m_session(Pop3Connector(snapshot)) {}

    bool Open() override
    {
        if (!m_session.Connect(m_snapshot.m_strPOP3Server, m_snapshot.MailboxUser(), m_snapshot.m_strBackMailPwd, 110))
            return false;
        m_session.Noop();
        int total = 0;
        // A failed STAT does not fail Open: the mailbox then counts no messages.
        if (!m_session.Stat(m_nCount, total))
            m_nCount = 0;
        return true;
    }
    int Count() const override { return m_nCount; }
    bool Header(int n, std::string& text) override { return m_session.Top(n, text); }
    std::uint64_t Size(int n) override
    {
        int size = 0;
        // Zero and negative sizes both become 0, the unknown size, so a negative int is not turned
        // into a huge unsigned number.
        return m_session.GetMessageSize(n, size) && size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }
    bool Retrieve(int n, IMailSink& sink) override { return m_session.Retrieve(n, sink); }
    const std::string& FailureReason() const override { return m_session.FailureReason(); }
    bool IsUsable() const override { return m_session.IsUsable(); }
    void Close() override { m_session.Disconnect(); }

private:
    // Held by reference: the snapshot has to outlive the mailbox.
    const SOperationSnapshot& m_snapshot;
    CPop3Session m_session;
    int m_nCount = 0;
};

// Numbers from 2^31 up come out negative: 3000000000 gives "-1294967296". The IMAP search looks
// for this form.
std::string SignedText(std::uint32_t qq) { return std::to_string(static_cast<std::int32_t>(qq)); }

class CImapBackupMailbox final : public IBackupMailbox {
public:
    explicit CImapBackupMailbox(const SOperationSnapshot& snapshot) : m_snapshot(snapshot), m_session(Pop3Connector(snapshot)) {}

    bool Open() override
    {
        bool exists = false;
        if (!m_session.Connect(m_snapshot.m_strPOP3Server, m_snapshot.MailboxUser(), m_snapshot.m_strBackMailPwd) ||
            !BackupFolderName(m_snapshot.m_strImapFolder, m_strFolder, m_strReason) || !m_session.FolderExists(m_strFolder, exists))
            return false;
        std::vector<SEntry> ours;
        std::vector<SEntry> inbox;
        // Without a backup folder ours stays empty and INBOX is still searched; a missing folder
        // is no failure.
        if (exists && !Candidates(m_strFolder, ours))
            return false;
        // Backups sent over SMTP before the switch lie in INBOX.
        if (strcasecmp(m_strFolder.c_str(), "INBOX") != 0 && !Candidates("INBOX", inbox))
            return false;
        Merge(ours, inbox);
        return true;
    }
    int Count() const override { return static_cast<int>(m_entries.size()); }
    bool Header(int n, std::string& text) override
    {
        if (!Valid(n))
            return false;
        text = m_entries[static_cast<std::size_t>(n - 1)].m_strHeader;
        return true;
    }
    std::uint64_t Size(int n) override { return Valid(n) ? m_entries[static_cast<std::size_t>(n - 1)].m_uSize : 0; }
    bool Retrieve(int n, IMailSink& sink) override
    {
        if (!Valid(n))
            return false;
        const SEntry& entry = m_entries[static_cast<std::size_t>(n - 1)];
        std::uint32_t messages = 0;
        // A UID counts only within its folder, so that folder has to be the selected one.
        // Remembering it spares an EXAMINE when neighbouring messages lie in the same folder.
        if (entry.m_strFolder != m_strExamined) {
            if (!m_session.Examine(entry.m_strFolder, messages))
                return false;
            m_strExamined = entry.m_strFolder;
        }
        return m_session.FetchBody(entry.m_uUid, entry.m_uSize, sink);
    }
    const std::string& FailureReason() const override
    {
        return m_strReason.empty() ? m_session.FailureReason() : m_strReason;
    }
    bool IsUsable() const override { return m_session.IsUsable(); }
    void Close() override { m_session.Logout(); }

private:
    // The folder is kept beside the UID because the same UID can occur in both folders.
    struct SEntry {
        std::string m_strFolder;
        std::uint32_t m_uUid = 0;
        std::uint64_t m_uSize = 0;
        std::string m_strHeader;
    };

    // The test against 1 runs first, so the cast does not see a negative n.
    bool Valid(int n) const { return n >= 1 && static_cast<std::size_t>(n) <= m_entries.size(); }

    // The messages of folder the server's search finds ours; only a filter: every header is
    // still read by the restore's own checks.
    bool Candidates(const std::string& folder, std::vector<SEntry>& entries)
    {
        std::uint32_t messages = 0;
        if (!m_session.Examine(folder, messages))
            return false;
        m_strExamined = folder;
        if (messages == 0)
            return true;
        const std::string qq = SignedText(m_snapshot.m_uUserQQ);
        std::vector<std::uint32_t> uids;
        std::vector<CImapSession::SHeader> headers;
        // For 12345 this asks for "tar12345" in Subject or "12345" in X-Yunxia-QQ. HEADER matches
        // substrings, so mails of 123456 are found as well.
        if (!m_session.UidSearch("OR HEADER Subject \"tar" + qq + "\" HEADER X-Yunxia-QQ \"" + qq + "\"", uids) ||
            !m_session.FetchHeaders(uids, headers))
            return false;
        for (CImapSession::SHeader& header : headers)
            entries.push_back({ folder, header.m_uUid, header.m_uSize, std::move(header.m_strHeader) });
        return true;
    }

    // Oldest first, numbered from 1: each folder in UID (arrival) order, the two folders
    // interleaved by their Date headers. An undated mail counts as older than the other
    // folder's.
    void Merge(std::vector<SEntry>& ours, std::vector<SEntry>& inbox)
    {
        // -1 puts an undated mail before any dated from 1970 on.
        auto date = [](const SEntry& entry) {
            long long seconds = 0;
            return MailDateSeconds(entry.m_strHeader, seconds) ? seconds : -1;
        };
        std::vector<SEntry> newestFirst;
        while (!ours.empty() || !inbox.empty()) {
            // Only the last entries are compared, so a folder's own order holds even where its
            // dates contradict it. With ours dated 10 and 30 and inbox 20, the picks are 30, 20,
            // 10, and reversing them numbers the mails 1 to 3 by age. On equal dates ours is
            // picked first and gets the higher number.
            const bool takeInbox = ours.empty() || (!inbox.empty() && date(inbox.back()) > date(ours.back()));
            std::vector<SEntry>& from = takeInbox ? inbox : ours;
            newestFirst.push_back(std::move(from.back()));
            from.pop_back();
        }
        m_entries.assign(std::make_move_iterator(newestFirst.rbegin()), std::make_move_iterator(newestFirst.rend()));
    }

    const SOperationSnapshot& m_snapshot;
    CImapSession m_session;
    std::string m_strFolder;
    std::string m_strExamined;
    std::string m_strReason;
    std::vector<SEntry> m_entries;
};

// The value of the header field name (unfolded, first occurrence); false when absent.
bool HeaderField(std::string_view header, std::string_view name, std::string& value)
{
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find("\r\n", at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view line = header.substr(at, end - at);
        // The length test keeps the colon lookup inside the line, and the colon right after the
        // name keeps "Date" from matching "Date-Other:".
        if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            value.assign(line.substr(name.size() + 1));
            // Continuation lines begin with a blank.
            while (end + 2 < header.size() && (header[end + 2] == ' ' || header[end + 2] == '\t')) {
                std::size_t next = header.find("\r\n", end + 2);
                if (next == std::string_view::npos)
                    next = header.size();
                value.append(header.substr(end + 2, next - end - 2));
                end = next;
            }
            return true;
        }
        at = end + 2;
    }
    return false;
}

} // namespace

std::unique_ptr<IBackupMailbox> MakeBackupMailbox(const SOperationSnapshot& snapshot)
{
    // CBackupLink decides by the same test, so writing and reading use IMAP for the same server
    // field.
    if (net::IsImapField(snapshot.m_strPOP3Server))
        return std::make_unique<CImapBackupMailbox>(snapshot);
    return std::make_unique<CPop3BackupMailbox>(snapshot);
}

bool MailDateSeconds(std::string_view header, long long& seconds)
{
    std::string value;
    if (!HeaderField(header, "Date", value))
        return false;
    // [Day, ] DD Mon YY[YY] HH:MM[:SS] [zone]
    std::string_view rest = value;
    // The weekday is optional and not checked against the date; everything up to the comma is
    // dropped.
    if (std::size_t comma = rest.find(','); comma != std::string_view::npos)
        rest.remove_prefix(comma + 1);
    char month[4] = {};
    char zone[16] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    const std::string text(rest);
    // The widths leave room for the terminating null in both arrays. Five fields are enough: "5
    // Jan 2024 10:30" leaves the seconds at 0 and the zone empty, which counts as UTC.
    int fields = std::sscanf(text.c_str(), " %d %3s %d %d:%d:%d %15s", &day, month, &year, &hour, &minute, &second, zone);
    if (fields < 5)
        return false;
    static constexpr const char* kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    int mon = -1;
    for (int i = 0; i < 12; ++i) {
        if (strcasecmp(month, kMonths[i]) == 0)
            mon = i;
    }
    // 60 allows a leap second. The day is not checked against its month: timegm carries 31 Apr
    // over to 1 May.
    if (mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 0)
        return false;
    // Short years are widened: 24 becomes 2024, 99 becomes 1999 and 124 becomes 2024. Four digits
    // stay as they are.
    if (year < 50)
        year += 2000;
    else if (year < 1000)
        year += 1900;
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the machine's own time zone does not shift the result.
    long long utc = static_cast<long long>(timegm(&tm));
    if ((zone[0] == '+' || zone[0] == '-') && std::isdigit(static_cast<unsigned char>(zone[1]))) {
        const int hhmm = std::atoi(zone + 1);
        // "+0130" is read as 130, giving 1 * 3600 + 30 * 60 = 5400 seconds. A plus zone is ahead
        // of UTC, so its offset is subtracted: 12:00 +0130 is 10:30 UTC.
        const long long offset = (hhmm / 100) * 3600LL + (hhmm % 100) * 60LL;
        utc += zone[0] == '+' ? -offset : offset;
    }
    seconds = utc;
    return true;
}

} // namespace yunxia
