// Wall times of the mail transport against the real Postfix and Dovecot, each beside curl
// doing the same transfer in the same run:
//   1. sending one composed mail of N MiB (CSmtpSession vs curl smtp:// --upload-file)
//   2. retrieving one message of N/4 and N MiB (CPop3Session::Retrieve vs curl pop3://.../n)
//   3. scanning 500 small messages with TOP, newest first, against NOOP round trips
// Usage: bench_net_transport [MIB=64] [RUNS=3]; servers from YUNXIA_TEST_* (servers.env).
#include "mail/MimeMail.h"
#include "mail/PartEncoder.h"
#include "net/Pop3Session.h"
#include "net/SmtpSession.h"
#include "tools/MailServerEnv.h"
#include "tools/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace yunxia::test;

namespace {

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

} // namespace

int main(int argc, char** argv)
{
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
        mail.m_strFrom = address;
        mail.m_strSubject = "tar10001_msg.db";
        mail.AddRecipient(address, "");
        mail.m_strBody = "This is Yur QQ msg";
        mail.AddPart(file, PART_KIND_FILE, "");
        CSmtpSession session(servers->smtp, 25);
        session.SetCredentials(address, password);
        session.PrepareMail(mail);
        const std::string composed = folder.WriteFile("mail.eml", mail.m_strHeader + mail.m_strBody);
        const std::string curl = "curl -sS --max-time 300 smtp://" + servers->smtp + " --mail-from " + address +
            " --mail-rcpt " + address + " --user " + kUser + ":" + password + " --upload-file " + composed;
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int run = 0; run < runs; ++run) {
            ClearMailbox(kUser);
            ours.push_back(Seconds([&] { return session.Connect() && session.SendMail(mail) && session.Disconnect(); }, ok));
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
                        CPop3Session pop3;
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
        CPop3Session pop3;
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

    if (!allOk)
        std::fprintf(stderr, "bench_net_transport: some transfer failed; figures above are not valid\n");
    return allOk ? 0 : 1;
}
