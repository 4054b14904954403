// Backup + restore of a 64 MiB msg.db by yunxia-cli against the same work by standard tools
// (python3's email module composes and decodes, curl speaks SMTP and POP3), in one run on the
// same servers; then a restore that must scan 500 foreign mails against one that need not.
// Needs the servers of tests/tools/mailservers/start with servers.env exported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs every step as a separate process and records its time, peak memory and exit status, so the
// command-line program and the standard tools are measured in the same way. Each round empties the
// Maildir, sends one mail, waits for its delivery, brings it back and compares the result with the
// original, first with yunxia-cli and then with python3 and curl. The final part times restores
// before and after 500 foreign mails are placed directly in the Maildir. The settings made with
// setenv reach the children through environ.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// The defaults describe a program that could not be started: no time, no memory, not ok.
struct SRun {
    double seconds = 0;
    long maxRssKiB = 0;
    bool ok = false;
};

// Runs a program (PATH lookup) and reports its wall time, peak resident set and success.
SRun Run(std::vector<std::string> argv, const char* outFile = nullptr)
{
    // Holds pointers into the strings of argv, which is taken by value so that they are writable
    // and stay alive until the spawn.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    // The argument list must end with a null pointer.
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; error messages of the child still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, outFile ? outFile : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Started before the spawn, so the time includes loading the program, as it would for a user.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    SRun run;
    if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) == 0) {
        int status = 0;
        rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.maxRssKiB = usage.ru_maxrss;
        // A child ended by a signal has no exit code and counts as failed.
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A Maildir keeps unseen mail in "new" and moves it to "cur" once a client has seen it, so both
// are counted. Files still being written lie in "tmp" and are left out.
std::vector<fs::path> Messages(const fs::path& maildir)
{
    std::vector<fs::path> found;
    for (const char* sub : { "new", "cur" })
        for (const auto& e : fs::directory_iterator(maildir / sub))
            if (e.is_regular_file())
                found.push_back(e.path());
    return found;
}

void ClearMaildir(const fs::path& maildir)
{
    // The paths are collected first, so no directory changes while it is being walked.
    for (const auto& p : Messages(maildir))
        fs::remove(p);
}

// Postfix delivers a moment after its 250: poll the Maildir (bounded).
bool WaitForCount(const fs::path& maildir, size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        // The count must match exactly, so the Maildir has to be emptied beforehand: one leftover
        // mail would make the wait run its full 120 seconds and fail.
        if (Messages(maildir).size() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void WriteRandom(const fs::path& path, size_t size, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::string bytes(size, '\0');
    // Only whole groups of 8 bytes are filled. A size of 20 would give 16 random bytes and leave
    // the last 4 zero; the sizes used here are multiples of 8.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        auto v = gen();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    return Run({ "cmp", "-s", a.string(), b.string() }).ok;
}

// Takes source, output and address as arguments. The subject and the attachment name carry the
// same number and file name as the backup under test. The SMTP policy writes CR LF line ends, so
// curl can upload the file as it is.
const char* kCompose = R"(import sys, email.policy
from email.mime.multipart import MIMEMultipart
from email.mime.base import MIMEBase
from email.mime.text import MIMEText
from email import encoders
src, out, addr = sys.argv[1:4]
m = MIMEMultipart()
m['From'] = addr; m['To'] = '<' + addr + '>'; m['Subject'] = 'tar123456_msg.db'
m.attach(MIMEText('This is Yur QQ msg'))
p = MIMEBase('application', 'octet-stream')
p.set_payload(open(src, 'rb').read()); encoders.encode_base64(p)
p.add_header('Content-Disposition', 'attachment', filename='msg.db')
m.attach(p)
open(out, 'wb').write(m.as_bytes(policy=email.policy.SMTP))
)";

// Looks for the part by its file name and writes its decoded bytes; a mail without such a part
// writes nothing.
const char* kDecode = R"(import sys, email
m = email.message_from_binary_file(open(sys.argv[1], 'rb'))
for part in m.walk():
    if part.get_filename() == 'msg.db':
        open(sys.argv[2], 'wb').write(part.get_payload(decode=True))
)";

void Print(const char* what, const SRun& r) { std::printf("  %-34s %8.3f s  peak %7.1f MiB%s\n", what, r.seconds, r.maxRssKiB / 1024.0, r.ok ? "" : "  FAILED"); }

// Needs at least one value, which the lower limit on rounds guarantees.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Env turns an unset variable into an empty string, so unset and empty are handled alike
    // below.
    const std::string smtp = Env("YUNXIA_TEST_SMTP"), pop3 = Env("YUNXIA_TEST_POP3"), root = Env("YUNXIA_TEST_MAIL_ROOT");
    const std::string domain = Env("YUNXIA_TEST_MAIL_DOMAIN").empty() ? "yunxia.test" : Env("YUNXIA_TEST_MAIL_DOMAIN");
    if (smtp.empty() || pop3.empty() || root.empty()) {
        std::fprintf(stderr, "start tests/tools/mailservers/start and export its servers.env first\n");
        return 2;
    }
    // atoi gives 0 for text that is no number; max raises that to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const size_t size = 64u << 20;
    const std::string user = "dave", address = user + "@" + domain, password = user + "-secret";
    const fs::path maildir = fs::path(root) / user / "Maildir";
    ::setenv("YUNXIA_MAILBOX_PASSWORD", password.c_str(), 1);
    ::setenv("YUNXIA_MAIL_TLS", "off", 1); // the legacy listeners, beside curl's plain smtp:// and pop3://

    char pattern[] = "/tmp/yunxia-bench-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    // The reference file lies outside the folder handed to yunxia-cli, so neither a backup nor a
    // restore works on it.
    const fs::path qqPath = work / "qq", folder = qqPath / "123456", original = work / "msg.db.original";
    fs::create_directories(folder);
    WriteRandom(original, size, 42);
    const std::string cli = YUNXIA_CLI_PATH;
    const std::vector<std::string> common = { "--qq", "123456", "--qq-path", qqPath.string(), "--mailbox", address, "--select", "msg" };
    // Puts the shared options between the command and its server option. The "--yes" flag is added
    // for the restores only.
    auto cliArgs = [&](const char* command, const std::string& serverOption, const std::string& server, bool yes) {
        std::vector<std::string> a = { cli, command };
        a.insert(a.end(), common.begin(), common.end());
        a.push_back(serverOption);
        a.push_back(server);
        if (yes)
            a.push_back("--yes");
        return a;
    };

    std::printf("64 MiB msg.db, %d rounds, servers SMTP %s POP3 %s\n", rounds, smtp.c_str(), pop3.c_str());
    std::vector<double> ours, theirs;
    long oursPeak = 0, theirsPeak = 0;
    bool allOk = true;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        // yunxia-cli: backup, then restore into the folder emptied of the file.
        ClearMaildir(maildir);
        fs::copy_file(original, folder / "msg.db", fs::copy_options::overwrite_existing);
        SRun backup = Run(cliArgs("backup", "--smtp", smtp, false));
        // The restore may start only when the mail has arrived. The wait lies between the two
        // timed runs, so delivery delay is not counted for either side.
        allOk &= WaitForCount(maildir, 1);
        // With the file gone, the comparison can succeed only if the restore wrote it again.
        fs::remove(folder / "msg.db");
        SRun restore = Run(cliArgs("restore", "--pop3", pop3, true));
        const bool oursSame = SameFile(original, folder / "msg.db");
        Print("yunxia-cli backup", backup);
        Print("yunxia-cli restore", restore);

        // The standard tools doing the same work.
        ClearMaildir(maildir);
        const fs::path eml = work / "mail.eml", got = work / "got.eml", decoded = work / "msg.db.decoded";
        SRun compose = Run({ "python3", "-c", kCompose, original.string(), eml.string(), address });
        SRun upload = Run({ "curl", "-sS", "--url", "smtp://" + smtp, "--mail-from", address, "--mail-rcpt", address,
                            "--user", user + ":" + password, "--upload-file", eml.string() });
        allOk &= WaitForCount(maildir, 1);
        // Message 1 is the right one because the Maildir was emptied and has just been seen to
        // hold a single mail.
        SRun retrieve = Run({ "curl", "-sS", "--url", "pop3://" + pop3 + "/1", "--user", user + ":" + password, "-o", got.string() });
        SRun decode = Run({ "python3", "-c", kDecode, got.string(), decoded.string() });
        const bool theirsSame = SameFile(original, decoded);
        Print("python3 email compose", compose);
        Print("curl SMTP upload", upload);
        Print("curl POP3 RETR", retrieve);
        Print("python3 email decode", decode);

        // &= does not short-circuit, so a failure in an earlier round stays recorded while later
        // rounds still run.
        allOk &= backup.ok && restore.ok && oursSame && compose.ok && upload.ok && retrieve.ok && decode.ok && theirsSame;
        const double o = backup.seconds + restore.seconds;
        const double t = compose.seconds + upload.seconds + retrieve.seconds + decode.seconds;
        ours.push_back(o);
        theirs.push_back(t);
        // The steps run one after another, so the largest single peak counts and not their sum. It
        // is kept over all rounds.
        oursPeak = std::max({ oursPeak, backup.maxRssKiB, restore.maxRssKiB });
        theirsPeak = std::max({ theirsPeak, compose.maxRssKiB, upload.maxRssKiB, retrieve.maxRssKiB, decode.maxRssKiB });
        std::printf("  ours %.3f s, standard tools %.3f s, ratio %.2f; files identical: %s/%s\n", o, t, o / t,
                    oursSame ? "yes" : "NO", theirsSame ? "yes" : "NO");
    }
    std::printf("median: ours %.3f s, standard tools %.3f s, ratio %.2f (goal <= 1.0)\n", Median(ours), Median(theirs),
                Median(ours) / Median(theirs));
    // Peaks are in KiB and size is in bytes: a peak of 160 MiB for the 64 MiB file would print as
    // 2.50x.
    std::printf("peak resident: ours %.1f MiB = %.2fx the file (goal <= 2.5x), standard tools %.1f MiB = %.2fx\n",
                oursPeak / 1024.0, oursPeak * 1024.0 / size, theirsPeak / 1024.0, theirsPeak * 1024.0 / size);

    // Scanning: backup mails first, then 500 newer foreign mails that the restore must look at.
    std::printf("restore past 500 foreign mails\n");
    ClearMaildir(maildir);
    // A small file keeps the transfer short, so that the cost of looking through foreign mails
    // stands out. It also becomes the new reference, as the 64 MiB one no longer applies.
    WriteRandom(folder / "msg.db", 256 * 1024, 7);
    fs::copy_file(folder / "msg.db", original, fs::copy_options::overwrite_existing);
    Run(cliArgs("backup", "--smtp", smtp, false));
    allOk &= WaitForCount(maildir, 1);
    std::vector<double> alone, behind;
    for (int round = 0; round < rounds; ++round)
        alone.push_back(Run(cliArgs("restore", "--pop3", pop3, true)).seconds); // also fixes the backup's POP3 number
    // The owner of "new" is read so that the files written below can be given to the same account
    // as the mailbox.
    struct stat owner {};
    ::stat((maildir / "new").c_str(), &owner);
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < 500; ++i) {
        // Named the way Dovecot orders new mail: later seconds, then microseconds.
        const fs::path p = maildir / "new" / (std::to_string(now + 10) + ".M" + std::to_string(100000 + i) + "P1Q" + std::to_string(i) + ".bench");
        // The temporary stream closes the file at the end of the statement, before its owner is
        // changed.
        std::ofstream(p) << "From: someone@example.test\nTo: " << address << "\nSubject: newsletter " << i
                         << "\n\nNothing to restore here.\n";
        ::chown(p.c_str(), owner.st_uid, owner.st_gid);
    }
    for (int round = 0; round < rounds; ++round)
        behind.push_back(Run(cliArgs("restore", "--pop3", pop3, true)).seconds);
    allOk &= SameFile(original, folder / "msg.db");
    const double a = Median(alone), b = Median(behind);
    // Spreads the added time over the 500 mails: 0.1 s alone and 0.6 s behind them gives 1.00 ms
    // each.
    std::printf("  only the backup mail: %.3f s; behind 500 foreign mails: %.3f s; extra %.2f ms per message\n", a, b,
                (b - a) * 1000.0 / 500);

    ClearMaildir(maildir);
    fs::remove_all(work);
    if (!allOk)
        std::printf("SOME STEP FAILED\n");
    return allOk ? 0 : 1;
}
