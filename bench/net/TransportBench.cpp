// Wall times of the mail transport against the real Postfix and Dovecot, each beside curl
// doing the same transfer in the same run:
//   1. sending one composed mail of N MiB (CSmtpSession vs curl smtp:// --upload-file)
//   2. retrieving one message of N/4 and N MiB (CPop3Session::Retrieve vs curl pop3://.../n)
//   3. scanning 500 small messages with TOP, newest first, against NOOP round trips
//   4. the same send and retrieve over TLS (smtps, pop3s) beside curl over TLS, and our TLS
//      against our plain dialogue
// Usage: bench_net_transport [MIB=64] [RUNS=3]; servers from YUNXIA_TEST_* (servers.env).
// One transfer per process, to time whole processes beside curl's:
//   bench_net_transport send SERVER FILE     (FILE: a composed mail, streamed as it is read)
//   bench_net_transport retrieve SERVER N    (message N into a sink that only counts)
// with the mailbox erin; YUNXIA_MAIL_TLS and SSL_CERT_FILE as for the program.
#include "mail/MailStream.h"
#include "mail/MimeMail.h"
#include "net/Pop3Session.h"
#include "net/SmtpSession.h"
#include "tools/BackupMail.h"
#include "tools/MailServerEnv.h"
#include "platform/Settings.h"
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
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace yunxia::test;

namespace {

// The settings as the environment has them now (the rows switch YUNXIA_MAIL_TLS), read as a
// program's main() reads them; the defaults when they do not read.
yunxia::SSettings CurrentSettings()
{
    std::string error;
    std::optional<yunxia::SSettings> read = yunxia::settings::ReadFromEnvironment(yunxia::settings::kClient, error);
    if (!read)
        std::fprintf(stderr, "bench_net_transport: %s\n", error.c_str());
    return read ? *read : yunxia::SSettings();
}

std::unique_ptr<yunxia::net::IConnector> SmtpConnector() { return SocketConnector(CurrentSettings().m_bMailTlsRequired, 300000); }
std::unique_ptr<yunxia::net::IConnector> Pop3Connector()
{
    const yunxia::SSettings settings = CurrentSettings();
    return SocketConnector(settings.m_bMailTlsRequired, static_cast<unsigned>(settings.m_uPop3TimeoutSeconds) * 1000);
}

const std::string kUser = "erin";
constexpr size_t kMiB = 1024 * 1024;

double Seconds(const std::function<bool()>& work, bool& ok)
{
    auto start = std::chrono::steady_clock::now();
    ok = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A stored message of about size bytes: a few headers, then 76-character lines.
std::string PlainMessage(const std::string& subject, size_t size)
{
    std::string text = "From: erin@yunxia.test\r\nTo: erin@yunxia.test\r\nSubject: " + subject + "\r\n\r\n";
    const std::string line = std::string(76, 'A') + "\r\n";
    while (text.size() < size)
        text += line;
    return text;
}

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

void Row(const char* what, double ours, double curl)
{
    std::printf("%-44s %9.3f s %9.3f s %7.2f\n", what, ours, curl, ours / curl);
}

bool SendFile(const std::string& server, const std::string& path)
{
    const std::string address = MailboxAddress(kUser);
    CSmtpSession session(SmtpConnector(), server, 25);
    session.SetCredentials(address, MailboxPassword(kUser));
    CFileSource source(path);
    bool ok = session.Connect() && session.SendMail(address, { address }, source);
    ok = session.Disconnect() && ok;
    if (!ok)
        std::fprintf(stderr, "send: %s (%s)\n", session.FailureReason().c_str(), session.GetLastError().c_str());
    return ok;
}

bool RetrieveOne(const std::string& server, int number, std::uint64_t* bytes = nullptr)
{
    CPop3Session pop3(Pop3Connector());
    CCountingSink sink;
    bool ok = pop3.Connect(server, kUser, MailboxPassword(kUser), 110) && pop3.Retrieve(number, sink);
    pop3.Disconnect();
    if (!ok)
        std::fprintf(stderr, "retrieve: %s\n", pop3.FailureReason().c_str());
    if (bytes != nullptr)
        *bytes = sink.m_bytes;
    return ok;
}

// Both over TLS and over the plain dialogue, each beside curl doing the same.
bool TlsRows(const SMailServers& servers, size_t mib, int runs, CTempFolder& folder)
{
    const std::string address = MailboxAddress(kUser);
    const std::string password = MailboxPassword(kUser);
    const std::string file = folder.WriteFile("tls-msg.db", RandomBytes(mib * kMiB, 11));
    CMimeMail mail;
    FillBackupMail(mail, address, "tar10001_msg.db", file);
    mail.Compose();
    const std::string composed = folder.WriteFile("tls-mail.eml", mail.m_strHeader + mail.m_strBody);
    const std::string tls = " --cacert " + servers.caFile + " ";
    const std::string smtpsHost = servers.smtps.substr(std::strlen("smtps://"));
    const std::string pop3sHost = servers.pop3s.substr(std::strlen("pop3s://"));
    const std::string curlSend = "curl -sS --max-time 300" + tls + "smtps://" + smtpsHost + " --mail-from " + address +
        " --mail-rcpt " + address + " --user " + kUser + ":" + password + " --upload-file " + composed;
    const std::string curlRetrieve = "curl -sS --max-time 300" + tls + "pop3s://" + kUser + ":" + password + "@" +
        pop3sHost + "/1 -o " + folder.Path() + "/tls-retrieved";
    ::setenv("SSL_CERT_FILE", servers.caFile.c_str(), 1);
    bool ok = true;
    bool allOk = true;
    std::vector<double> ours, theirs, plain;
    for (int run = 0; run < runs; ++run) {
        ClearMailbox(kUser);
        ::setenv("YUNXIA_MAIL_TLS", "required", 1);
        ours.push_back(Seconds([&] { return SendFile(servers.smtps, composed); }, ok));
        allOk = allOk && ok;
        theirs.push_back(Seconds([&] { return Run(curlSend); }, ok));
        allOk = allOk && ok;
        UsePlainMailDialogue();
        plain.push_back(Seconds([&] { return SendFile(servers.smtp, composed); }, ok));
        allOk = allOk && ok && WaitForMessageCount(kUser, 3, std::chrono::seconds(60));
    }
    char what[64];
    std::snprintf(what, sizeof what, "SMTP send over smtps, %zu MiB file", mib);
    Row(what, Median(ours), Median(theirs));
    Row("  ours: smtps against the plain dialogue", Median(ours), Median(plain));

    ClearMailbox(kUser);
    allOk = allOk && Run(curlSend) && WaitForMessageCount(kUser, 1, std::chrono::seconds(60));
    Run(curlRetrieve); // warm Dovecot and the page cache
    ours.clear();
    theirs.clear();
    plain.clear();
    for (int run = 0; run < runs; ++run) {
        ::setenv("YUNXIA_MAIL_TLS", "required", 1);
        ours.push_back(Seconds([&] { return RetrieveOne(servers.pop3s, 1); }, ok));
        allOk = allOk && ok;
        theirs.push_back(Seconds([&] { return Run(curlRetrieve); }, ok));
        allOk = allOk && ok;
        UsePlainMailDialogue();
        plain.push_back(Seconds([&] { return RetrieveOne(servers.pop3, 1); }, ok));
        allOk = allOk && ok;
    }
    std::snprintf(what, sizeof what, "POP3 retrieve over pop3s, %zu MiB backup", mib);
    Row(what, Median(ours), Median(theirs));
    Row("  ours: pop3s against the plain dialogue", Median(ours), Median(plain));
    ClearMailbox(kUser);
    return allOk;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "send") == 0)
        return SendFile(argv[2], argv[3]) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "retrieve") == 0)
        return RetrieveOne(argv[2], std::atoi(argv[3])) ? 0 : 1;
    UsePlainMailDialogue(); // the legacy listeners, until the TLS rows
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    auto servers = MailServersFromEnv();
    if (!servers) {
        std::fprintf(stderr, "bench_net_transport: YUNXIA_TEST_SMTP/POP3/MAIL_DOMAIN/MAIL_ROOT not set "
                             "(source the servers.env of tests/tools/mailservers/start)\n");
        return 2;
    }
    const std::string address = MailboxAddress(kUser);
    const std::string password = MailboxPassword(kUser);
    CTempFolder folder;
    bool ok = true;
    bool allOk = true;

    std::printf("%-44s %11s %11s %7s\n", "transfer (median of runs)", "ours", "curl", "ratio");

    // 1. SMTP: one composed backup mail.
    {
        const std::string file = folder.WriteFile("msg.db", RandomBytes(mib * kMiB));
        CMimeMail mail;
        FillBackupMail(mail, address, "tar10001_msg.db", file);
        mail.Compose();
        const std::string composed = folder.WriteFile("mail.eml", mail.m_strHeader + mail.m_strBody);
        const std::string curl = "curl -sS --max-time 300 smtp://" + servers->smtp + " --mail-from " + address +
            " --mail-rcpt " + address + " --user " + kUser + ":" + password + " --upload-file " + composed;
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int run = 0; run < runs; ++run) {
            ClearMailbox(kUser);
            ours.push_back(Seconds([&] { return SendFile(servers->smtp, composed); }, ok));
            allOk = allOk && ok;
            theirs.push_back(Seconds([&] { return Run(curl); }, ok));
            allOk = allOk && ok && WaitForMessageCount(kUser, 2, std::chrono::seconds(60));
        }
        char what[64];
        std::snprintf(what, sizeof what, "SMTP send, %zu MiB file (%.1f MB mail)", mib,
            double(mail.m_strHeader.size() + mail.m_strBody.size()) / 1e6);
        Row(what, Median(ours), Median(theirs));
    }

    // 2. POP3: RETR of one message of a quarter and of the full size.
    {
        ClearMailbox(kUser);
        const size_t sizes[] = { mib / 4 * kMiB, mib * kMiB };
        for (size_t size : sizes)
            DeliverRaw(kUser, PlainMessage("size " + std::to_string(size), size));
        const std::string out = folder.Path() + "/retrieved";
        double retrieveTimes[2] = {};
        for (int number = 1; number <= 2; ++number) {
            const std::string curl = "curl -sS --max-time 300 pop3://" + kUser + ":" + password + "@" + servers->pop3 +
                "/" + std::to_string(number) + " -o " + out;
            Run(curl); // warm Dovecot's index and the page cache for both sides
            std::vector<double> ours;
            std::vector<double> retrieveOnly;
            std::vector<double> theirs;
            for (int run = 0; run < runs; ++run) {
                ours.push_back(Seconds(
                    [&] {
                        CPop3Session pop3(Pop3Connector());
                        std::string text;
                        if (!pop3.Connect(servers->pop3, kUser, password, 110))
                            return false;
                        bool got = false;
                        int size = 0;
                        pop3.GetMessageSize(number, size);
                        retrieveOnly.push_back(Seconds([&] { return pop3.Retrieve(number, text); }, got));
                        pop3.Disconnect();
                        return got && text.size() + 2 >= sizes[number - 1];
                    },
                    ok));
                allOk = allOk && ok;
                theirs.push_back(Seconds([&] { return Run(curl); }, ok));
                allOk = allOk && ok;
            }
            retrieveTimes[number - 1] = Median(retrieveOnly);
            char what[64];
            std::snprintf(what, sizeof what, "POP3 retrieve, %zu MiB message", sizes[number - 1] / kMiB);
            Row(what, Median(ours), Median(theirs));
        }
        std::printf("%-44s %9.2fx (linear: 4.00x, goal within 1.3x of it)\n", "POP3 Retrieve time, full / quarter size",
            retrieveTimes[1] / retrieveTimes[0]);
    }

    // 3. TOP scan of 500 small messages, newest first, against NOOP on the same connection.
    {
        ClearMailbox(kUser);
        constexpr int kMessages = 500;
        for (int i = 0; i < kMessages; ++i)
            DeliverRaw(kUser, PlainMessage("tar1000" + std::to_string(i % 10) + "_msg.db", 2000));
        CPop3Session pop3(Pop3Connector());
        allOk = allOk && pop3.Connect(servers->pop3, kUser, password, 110);
        int size = 0;
        pop3.GetMessageSize(1, size); // STAT and LIST once, outside the timing
        std::string header;
        double top = Seconds(
            [&] {
                bool good = true;
                for (int n = kMessages; n >= 1; --n)
                    good = pop3.GetMessageSize(n, size) && pop3.Top(n, header) && good;
                return good;
            },
            ok);
        allOk = allOk && ok;
        double noop = Seconds(
            [&] {
                bool good = true;
                for (int n = 0; n < kMessages; ++n)
                    good = pop3.Noop() && good;
                return good;
            },
            ok);
        allOk = allOk && ok;
        pop3.Disconnect();
        std::printf("%-44s %9.1f us %9.1f us %7.2f  (TOP vs NOOP, goal <= 3)\n", "POP3 mean per TOP n 0 / per NOOP (500)",
            top / kMessages * 1e6, noop / kMessages * 1e6, top / noop);
        ClearMailbox(kUser);
    }

    if (!servers->pop3s.empty() && !servers->caFile.empty())
        allOk = TlsRows(*servers, mib, runs, folder) && allOk;

    if (!allOk)
        std::fprintf(stderr, "bench_net_transport: some transfer failed; figures above are not valid\n");
    return allOk ? 0 : 1;
}
