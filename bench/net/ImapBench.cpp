// IMAP against the real Dovecot over imaps, each row beside curl doing the same in the same run:
//   1. APPEND of one composed backup mail of N MiB (CImapSession::Append vs curl --upload-file)
//   2. fetching it back (CImapSession::FetchBody vs curl 'imaps://HOST/FOLDER;UID=n')
//      both as whole processes, with their peak memory (GNU time's maximum resident size)
//   3. finding the newest backup behind 2,000 other mails: UID SEARCH and one header FETCH
//      against today's POP3 scan (TOP of each message, newest first, until the tag shows)
// Usage: bench_net_imap [MIB=64] [RUNS=3]; servers from YUNXIA_TEST_* (servers.env).
// One transfer per process (used by the rows above):
//   bench_net_imap append SERVER FOLDER FILE      bench_net_imap fetch SERVER FOLDER UID SIZE
#include "mail/MailStream.h"
#include "mail/MimeMail.h"
#include "net/ImapSession.h"
#include "net/Pop3Session.h"
#include "tools/BackupMail.h"
#include "tools/MailServerEnv.h"
#include "tools/TempFolder.h"
#include "tools/TestConnectors.h"
#include "BenchStreams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace yunxia::test;

namespace {

// Measures the IMAP session beside curl by starting this same program again for each of our
// transfers, so that both sides are timed as whole processes and GNU time can report their memory.
// The parent composes one mail to a file, uploads it in turn with both clients, then fetches the
// first stored copy back. The last part runs inside the parent: it compares an IMAP search with a
// POP3 scan for one old mail. Each step's success is gathered in allOk, which decides the exit
// status.
const std::string kUser = "erin";
const std::string kFolder = "bench";
constexpr size_t kMiB = 1024 * 1024;
// 300 seconds, the same figure that curl gets as --max-time.
constexpr unsigned kTimeoutMs = 300000;

// Sorts its own copy, so the caller's order stays. Needs at least one value; with an even count it
// takes the upper middle, for example the third smallest of four.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The full distance from fastest to slowest; the rows print half of it after the ± sign. Needs at
// least one value.
double Spread(std::vector<double> values)
{
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    return *high - *low;
}

// ok is overwritten, not accumulated, so callers must fold it into their own total before the next
// call.
double Seconds(const std::function<bool()>& work, bool& ok)
{
    auto start = std::chrono::steady_clock::now();
    ok = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs command under GNU time; its peak resident size in KiB into peakKiB.
bool Measured(const std::string& command, long& peakKiB, const std::string& scratch)
{
    // The report has a file of its own, so the measured command's output cannot mix with the
    // number. Each run replaces it, and with it the caller's peak: the rows show the peak of the
    // last run, not the largest.
    const std::string report = scratch + "/time.out";
    const bool ok = std::system(("/usr/bin/time -f %M -o " + report + " " + command).c_str()) == 0;
    std::ifstream in(report);
    in >> peakKiB;
    return ok;
}

bool Append(const std::string& server, const std::string& folder, const std::string& path)
{
    CImapSession session(TlsConnector(kTimeoutMs));
    CFileSource source(path);
    std::optional<std::uint32_t> uid;
    bool exists = false;
    // The chain stops at the first step that fails. The folder is created only when the server
    // says it is absent, so repeated runs add to the same folder.
    bool ok = session.Connect(server, kUser, MailboxPassword(kUser)) && session.FolderExists(folder, exists) &&
        (exists || session.CreateFolder(folder)) && session.Append(folder, source, uid);
    if (!ok)
        std::fprintf(stderr, "append: %s\n", session.FailureReason().c_str());
    // Logout comes after the failure text has been read, and runs on failure too.
    session.Logout();
    return ok;
}

bool Fetch(const std::string& server, const std::string& folder, std::uint32_t uid, std::uint64_t size)
{
    CImapSession session(TlsConnector(kTimeoutMs));
    // The sink counts and discards, so the process's peak memory does not include a stored copy of
    // the mail.
    CCountingSink sink;
    std::uint32_t messages = 0;
    bool ok = session.Connect(server, kUser, MailboxPassword(kUser)) && session.Examine(folder, messages) &&
        session.FetchBody(uid, size, sink);
    if (!ok)
        std::fprintf(stderr, "fetch: %s\n", session.FailureReason().c_str());
    session.Logout();
    return ok;
}

void Row(const char* what, const std::vector<double>& ours, const std::vector<double>& curl, long oursKiB, long curlKiB)
{
    // A ratio below 1 means ours was faster. Times of 1.0, 1.2 and 1.4 s print as 1.200 s
    // (±0.200).
    std::printf("%-40s %7.3f s (±%.3f) %7.3f s (±%.3f) %6.2f   %6.1f MiB %6.1f MiB\n", what, Median(ours), Spread(ours) / 2,
        Median(curl), Spread(curl) / 2, Median(ours) / Median(curl), oursKiB / 1024.0, curlKiB / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The two single-transfer forms are what the parent starts for its own rows. Their exit status
    // is how Measured learns whether the transfer worked, so it must stay zero only on success.
    if (argc == 5 && std::strcmp(argv[1], "append") == 0)
        return Append(argv[2], argv[3], argv[4]) ? 0 : 1;
    if (argc == 6 && std::strcmp(argv[1], "fetch") == 0)
        return Fetch(argv[2], argv[3], static_cast<std::uint32_t>(std::stoul(argv[4])), std::stoull(argv[5])) ? 0 : 1;
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    auto servers = MailServersFromEnv();
    if (!servers || servers->imaps.empty()) {
        std::fprintf(stderr, "bench_net_imap: no IMAP servers (source the servers.env of tests/tools/mailservers/start)\n");
        return 2;
    }
    ::setenv("SSL_CERT_FILE", servers->caFile.c_str(), 1);
    const std::string self = argv[0];
    const std::string password = MailboxPassword(kUser);
    // Drops the scheme and keeps the rest, port included, because the curl fetch URL has to put
    // user and password between the two.
    const std::string host = servers->imaps.substr(std::strlen("imaps://"));
    // The spaces at both ends matter: the text is joined directly between other curl arguments.
    const std::string tls = " --cacert " + servers->caFile + " ";
    CTempFolder folder;
    bool ok = true;
    bool allOk = true;

    // The composed backup mail of a file of mib MiB, as the backup would write it.
    const std::string file = folder.WriteFile("msg.db", RandomBytes(mib * kMiB, 12));
    CMimeMail mail;
    FillBackupMail(mail, MailboxAddress(kUser), "tar10001_msg.db", file);
    mail.Compose();
    const std::string composed = folder.WriteFile("mail.eml", mail.m_strHeader + mail.m_strBody);
    // Taken before the mail object is reset below, since the fetch row still needs the size. The
    // reset lets go of the composed text, which the transfers read from the file instead.
    const std::uint64_t mailSize = mail.m_strHeader.size() + mail.m_strBody.size();
    mail = CMimeMail();

    std::printf("%-40s %20s %20s %6s   %10s %10s\n", "imaps (median of runs, ± half the spread)", "ours", "curl", "ratio",
        "ours peak", "curl peak");
    // Starts from no folder, so that our first append creates it and stores the mail that is later
    // fetched as UID 1. Our append must stay ahead of curl's in the loop for that to hold.
    RemoveMailFolder(kUser, kFolder);
    std::vector<double> ours, theirs;
    long oursKiB = 0, curlKiB = 0;
    const std::string curlUpload = "curl -sS --max-time 300" + tls + "imaps://" + host + "/" + kFolder + " --user " + kUser +
        ":" + password + " --upload-file " + composed;
    // The two clients take turns within each run, so a slow change in the load of the machine
    // falls on both.
    for (int run = 0; run < runs; ++run) {
        ours.push_back(Seconds([&] { return Measured(self + " append " + servers->imaps + " " + kFolder + " " + composed, oursKiB, folder.Path()); }, ok));
        allOk = allOk && ok;
        theirs.push_back(Seconds([&] { return Measured(curlUpload, curlKiB, folder.Path()); }, ok));
        allOk = allOk && ok;
    }
    char what[64];
    // The file is counted in MiB (1,048,576 bytes) and the mail in MB (1,000,000 bytes).
    std::snprintf(what, sizeof what, "APPEND, %zu MiB file (%.1f MB mail)", mib, double(mailSize) / 1e6);
    Row(what, ours, theirs, oursKiB, curlKiB);

    // Fetch back the first one stored (UID 1; ours is 2 bytes longer: the CR LF SMTP keeps).
    ours.clear();
    theirs.clear();
    // The URL is quoted because the shell would end the command at the semicolon before UID.
    const std::string curlFetch = "curl -sS --max-time 300" + tls + "'imaps://" + kUser + ":" + password + "@" + host + "/" +
        kFolder + ";UID=1' -o " + folder.Path() + "/fetched";
    std::system(curlFetch.c_str()); // warm Dovecot and the page cache for both sides
    for (int run = 0; run < runs; ++run) {
        ours.push_back(Seconds([&] { return Measured(self + " fetch " + servers->imaps + " " + kFolder + " 1 " + std::to_string(mailSize + 2), oursKiB, folder.Path()); }, ok));
        allOk = allOk && ok;
        theirs.push_back(Seconds([&] { return Measured(curlFetch, curlKiB, folder.Path()); }, ok));
        allOk = allOk && ok;
    }
    std::snprintf(what, sizeof what, "FETCH of that mail, %zu MiB file", mib);
    Row(what, ours, theirs, oursKiB, curlKiB);
    RemoveMailFolder(kUser, kFolder);

    // The newest backup behind 2,000 strangers' mails in INBOX.
    {
        ClearMailbox(kUser);
        // Delivered before the others so that it is the oldest message: the worst case for a scan
        // that starts at the newest.
        DeliverRaw(kUser, "From: erin@yunxia.test\r\nSubject: tar10001_msg.db\r\n\r\nbackup\r\n");
        for (int i = 0; i < 2000; ++i)
            DeliverRaw(kUser, "From: someone@else.test\r\nSubject: news " + std::to_string(i) + "\r\n\r\n" + std::string(2000, 'x') + "\r\n");
        std::vector<double> imap, pop3;
        for (int run = 0; run < runs; ++run) {
            imap.push_back(Seconds(
                [&] {
                    CImapSession session(TlsConnector(kTimeoutMs));
                    std::uint32_t messages = 0;
                    std::vector<std::uint32_t> uids;
                    std::vector<CImapSession::SHeader> headers;
                    // Exactly one header must come back. The strangers' subjects read "news 0" to
                    // "news 1999", so none of them matches the search.
                    bool good = session.Connect(servers->imaps, kUser, password) && session.Examine("INBOX", messages) &&
                        session.UidSearch("OR HEADER Subject \"tar10001\" HEADER X-Yunxia-QQ \"10001\"", uids) &&
                        session.FetchHeaders(uids, headers) && headers.size() == 1;
                    session.Logout();
                    return good;
                },
                ok));
            allOk = allOk && ok;
            pop3.push_back(Seconds(
                [&] {
                    CPop3Session session(TlsConnector(kTimeoutMs));
                    int count = 0, total = 0;
                    std::string header;
                    bool good = session.Connect(servers->pop3s, kUser, password, 110) && session.Stat(count, total);
                    // Message numbers start at 1 and the newest has the highest. With 2,001 mails
                    // the loop asks for 2,001 headers before it meets the backup.
                    int n = count;
                    for (; good && n >= 1; --n) {
                        // A Top that fails is treated like a header without the tag, and the scan
                        // goes on.
                        if (session.Top(n, header) && header.find("tar10001_msg.db") != std::string::npos)
                            break;
                    }
                    session.Disconnect();
                    // The break leaves n at the number found; a scan without a hit ends at 0. So n
                    // == 1 confirms both that the backup was found and that the whole mailbox was
                    // passed.
                    return good && n == 1;
                },
                ok));
            allOk = allOk && ok;
        }
        std::printf("%-40s %7.3f s (±%.3f) %7.3f s (±%.3f) %6.2f   (IMAP SEARCH vs POP3 scan, login included)\n",
            "newest backup behind 2,000 mails", Median(imap), Spread(imap) / 2, Median(pop3), Spread(pop3) / 2,
            Median(imap) / Median(pop3));
        // Leaves the mailbox empty for whatever uses the same test account next.
        ClearMailbox(kUser);
    }
    if (!allOk)
        std::fprintf(stderr, "bench_net_imap: some transfer failed; figures above are not valid\n");
    return allOk ? 0 : 1;
}
