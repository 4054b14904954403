// Composing the complete backup mail of a large file, side by side with `base64 -w 72` of
// coreutils on the same file, and the peak memory of composing.
//   bench_compose [MiB]   (default 64)
#include "mail/MimeMail.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Fills a temporary file with random bytes, composes a complete mail from it in memory, and sets
// the best of five timings beside the best of five runs of the shell command. Peak memory is then
// taken in forked children, one that composes and one that does nothing. The input file has to
// exist until the last child has finished.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t ComposeOnce(const std::string& path)
{
    // A new mail object for each call, so no run reuses buffers of the run before it. m_strBody
    // goes in as the message text and is read back after Compose() as part of the composed size.
    CMimeMail mail;
    mail.m_strFrom = "alice@yunxia.test";
    mail.AddRecipients("alice@yunxia.test");
    mail.m_strSubject = "tar123456_msg.db";
    mail.m_strBody = "This is Yur QQ msg";
    mail.AddPart(path, PART_KIND_FILE, "");
    mail.Compose();
    return mail.m_strHeader.size() + mail.m_strBody.size();
}

// Runs fn in a child process and returns its peak resident size in bytes.
template <typename Fn>
long PeakRssOfChild(Fn fn)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        fn();
        ::_exit(0);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // Linux reports ru_maxrss in KiB. wait4 gives the usage of this one child, so an earlier,
    // larger child does not show here.
    return usage.ru_maxrss * 1024L;
}

double Best(int runs, auto fn)
{
    // Any real run is shorter than this start value. The minimum is kept because disturbance by
    // other processes only adds time.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        fn();
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/yunxia-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    const std::string path = std::string(dir) + "/msg.db";
    {
        std::mt19937_64 rng(3);
        std::string bytes(mib << 20, '\0');
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            auto v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    size_t mailSize = ComposeOnce(path); // warms the page cache
    const double ours = Best(5, [&] { mailSize = ComposeOnce(path); });
    const std::string command = "base64 -w 72 '" + path + "' > /dev/null";
    const double coreutils = Best(5, [&] { (void)std::system(command.c_str()); });
    const long peak = PeakRssOfChild([&] { ComposeOnce(path); });
    // The baseline is printed beside the peak, not subtracted from it.
    const long baseline = PeakRssOfChild([] {});

    std::printf("file                %zu MiB\n", mib);
    std::printf("composed mail       %.1f MiB\n", mailSize / 1048576.0);
    std::printf("compose (ours)      %.3f s  (%.0f MB/s of input)\n", ours, (mib << 20) / ours / 1e6);
    std::printf("base64 -w 72        %.3f s\n", coreutils);
    std::printf("ratio ours/base64   %.2f   (goal <= 1.0)\n", ours / coreutils);
    std::printf("peak RSS composing  %.1f MiB = %.2f x mail size (process baseline %.1f MiB; goal <= 1.5)\n",
                peak / 1048576.0, double(peak) / double(mailSize), baseline / 1048576.0);
    std::remove(path.c_str());
    ::rmdir(dir);
    return 0;
}
