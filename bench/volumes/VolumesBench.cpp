// What sealing adds to a backup and a restore of a large file, against the plain volume set of
// the same file (both cut at the default 20,000,000-byte cap, read from a file on disk):
//   backup:  plain = one hashing pass (file + volume digests); sealed = key derivation, a
//            sealing + hashing pass, and the sealing pass that feeds the mails
//   restore: plain = volume digests + file digest; sealed = key derivation, volume digests,
//            opening the stream
// plus SHA-256, seal and open throughput, the key derivation's time and peak memory, and the
// peak memory of a whole sealed backup pass. The time of the mail transfer itself is the same
// on both paths; bench_backup_restore measures it.
//   bench_volumes [MiB] [runs]   (default 64 and 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "volumes/HashingStreams.h"
#include "volumes/SealLayout.h"
#include "volumes/SealStreams.h"
#include "volumes/SliceSource.h"
#include "volumes/VolumePlan.h"

namespace {

using namespace yunxia;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kCap = 20000000;
constexpr std::string_view kPassphrase = "a passphrase for the benchmark";

class CFileSource : public IByteSource {
public:
    explicit CFileSource(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        m_uSize = m_fd < 0 ? 0 : static_cast<std::uint64_t>(::lseek(m_fd, 0, SEEK_END));
        ::lseek(m_fd, 0, SEEK_SET);
    }
    ~CFileSource() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        ssize_t n = ::read(m_fd, buffer, capacity);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n >= 0;
    }
    std::uint64_t Size() const override { return m_uSize; }
    const std::string& Error() const override { return m_error; }

private:
    int m_fd;
    std::uint64_t m_uSize = 0;
    std::string m_error;
};

class CNullSink : public IByteSink {
public:
    bool Write(const unsigned char*, std::size_t) override { return true; }
    bool Finish() override { return true; }
    const std::string& Error() const override { return m_error; }

private:
    std::string m_error;
};

// What the composer does with a volume's bytes, without the base64: pulls them in 64 KiB reads.
bool DrainSource(IByteSource& source)
{
    std::vector<unsigned char> buffer(64 * 1024);
    while (true) {
        std::size_t got = 0;
        if (!source.Read(buffer.data(), buffer.size(), got))
            return false;
        if (got == 0)
            return true;
    }
}

// What the attachment decoder does: writes a volume's payload into a sink in 54-byte lines'
// worth at a time, batched by 64 KiB.
bool FeedSink(IByteSink& sink, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024)
        if (!sink.Write(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                        std::min<std::size_t>(64 * 1024, bytes.size() - at)))
            return false;
    return true;
}

// Payload + a fixed part: close to what a volume mail costs on the wire.
std::uint64_t MailSize(const SVolumeHeader& h)
{
    std::uint64_t p = h.m_uPayloadSize;
    return 1200 + VolumeHeaderLines(h)->size() + (p / 54) * 74 + 4 * ((p % 54 + 2) / 3) + 4;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Fn>
double MedianTime(const char* what, int runs, Fn fn)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (!fn()) {
            std::fprintf(stderr, "bench_volumes: %s failed\n", what);
            std::exit(1);
        }
        times.push_back(Seconds(Clock::now() - start));
    }
    return Median(times);
}

template <typename Fn>
long PeakRssOfChild(Fn fn)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss * 1024L;
}

std::string MakeFile(std::uint64_t bytes)
{
    std::string path = "/tmp/bench_volumes.XXXXXX";
    int fd = ::mkstemp(path.data());
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& word : block)
            word = random();
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - done, block.size() * 8));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
            std::exit(1);
        done += n;
    }
    ::close(fd);
    return path;
}

SVolumeHeader SetFields(std::uint64_t fileSize, bool sealed)
{
    SVolumeHeader set;
    set.m_strSetId = NewSetId();
    set.m_uQQ = 123456;
    set.m_strFile = "msg.db";
    if (sealed) {
        set.m_seal = NewSealParams();
        set.m_uSealedSize = SealedSize(fileSize, set.m_seal->m_uChunkSize);
    } else {
        set.m_uFileSize = fileSize;
    }
    return set;
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::uint64_t size = mib << 20;
    const std::string path = MakeFile(size);
    std::string error;

    SVolumeHeader plainSet = SetFields(size, false);
    SVolumeHeader sealedSet = SetFields(size, true);
    const SVolumePlan plainPlan = *PlanVolumes(plainSet, kCap, MailSize, error);
    const SVolumePlan sealedPlan = *PlanVolumes(sealedSet, kCap, MailSize, error);
    std::printf("%llu MiB file, %u plain / %u sealed volumes at a cap of %llu bytes, median of %d runs\n\n",
                static_cast<unsigned long long>(mib), plainPlan.m_uCount, sealedPlan.m_uCount,
                static_cast<unsigned long long>(kCap), runs);

    // Key derivation.
    const double derive = MedianTime("derive", runs, [&] { return CSealKey::Derive(kPassphrase, *sealedSet.m_seal, error).has_value(); });
    const long baseRss = PeakRssOfChild([] { return true; });
    const long deriveRss = PeakRssOfChild([&] { return CSealKey::Derive(kPassphrase, *sealedSet.m_seal, error).has_value(); });
    auto key = CSealKey::Derive(kPassphrase, *sealedSet.m_seal, error);
    // Peak memory of a whole sealed backup pass from the file, in a child forked before the
    // payloads below fill this process.
    const long sealRss = PeakRssOfChild([&] {
        auto k = CSealKey::Derive(kPassphrase, *sealedSet.m_seal, error);
        CSealSession session(*k, sealedSet, sealedPlan);
        CFileSource file(path);
        CSealingSource sealing(session, file);
        std::vector<Sha256Digest> hashes;
        return HashVolumes(sealing, sealedPlan, hashes, nullptr, error);
    });

    // Backup, plain: the hashing pass before the first mail.
    std::vector<Sha256Digest> plainHashes;
    const double plainBackup = MedianTime("plainBackup", runs, [&] {
        CFileSource file(path);
        return HashVolumes(file, plainPlan, plainHashes, &plainSet.m_fileSha, error);
    });

    // Backup, sealed: derivation, the sealing + hashing pass, the sealing pass that feeds the mails.
    std::vector<Sha256Digest> sealedHashes;
    const double sealedBackup = MedianTime("sealedBackup", runs, [&] {
        auto k = CSealKey::Derive(kPassphrase, *sealedSet.m_seal, error);
        CSealSession session(*k, sealedSet, sealedPlan);
        CFileSource first(path);
        CSealingSource hashing(session, first);
        if (!HashVolumes(hashing, sealedPlan, sealedHashes, nullptr, error))
            return false;
        CFileSource second(path);
        CSealingSource sending(session, second);
        for (std::uint32_t i = 1; i <= sealedPlan.m_uCount; ++i) {
            CSliceSource slice(sending, sealedPlan.PayloadSize(i));
            if (!DrainSource(slice))
                return false;
        }
        return true;
    });
    const double sealOnly = MedianTime("sealOnly", runs, [&] {
        CSealSession session(*key, sealedSet, sealedPlan);
        CFileSource file(path);
        CSealingSource sealing(session, file);
        return DrainSource(sealing);
    });

    // The volumes' payloads as a restore receives them.
    std::vector<std::string> plainPayloads, sealedPayloads;
    {
        CFileSource file(path);
        for (std::uint32_t i = 1; i <= plainPlan.m_uCount; ++i) {
            std::string bytes(plainPlan.PayloadSize(i), '\0');
            CSliceSource slice(file, bytes.size());
            std::size_t at = 0, got = 0;
            while (at < bytes.size() && slice.Read(reinterpret_cast<unsigned char*>(bytes.data()) + at, bytes.size() - at, got) && got > 0)
                at += got;
            plainPayloads.push_back(std::move(bytes));
        }
        CSealSession session(*key, sealedSet, sealedPlan);
        CFileSource again(path);
        CSealingSource sealing(session, again);
        for (std::uint32_t i = 1; i <= sealedPlan.m_uCount; ++i) {
            std::string bytes(sealedPlan.PayloadSize(i), '\0');
            CSliceSource slice(sealing, bytes.size());
            std::size_t at = 0, got = 0;
            while (at < bytes.size() && slice.Read(reinterpret_cast<unsigned char*>(bytes.data()) + at, bytes.size() - at, got) && got > 0)
                at += got;
            sealedPayloads.push_back(std::move(bytes));
        }
    }
    // The digests the headers of these very payloads carry (each session seals differently).
    sealedHashes.clear();
    for (const std::string& payload : sealedPayloads)
        sealedHashes.push_back(Sha256Of({ reinterpret_cast<const unsigned char*>(payload.data()), payload.size() }));

    // Restore, plain: volume digests and the file digest.
    const double plainRestore = MedianTime("plainRestore", runs, [&] {
        CNullSink out;
        CVerifyingSink whole(out, size, plainSet.m_fileSha, CVerifyingSink::EScope::WholeFile);
        for (std::uint32_t i = 1; i <= plainPlan.m_uCount; ++i) {
            CVerifyingSink volume(whole, plainPlan.PayloadSize(i), plainHashes[i - 1], CVerifyingSink::EScope::Volume);
            if (!FeedSink(volume, plainPayloads[i - 1]) || !volume.Finish())
                return false;
        }
        return whole.Finish();
    });

    // Restore, sealed: derivation, volume digests, opening.
    const double sealedRestore = MedianTime("sealedRestore", runs, [&] {
        auto k = CSealKey::Derive(kPassphrase, *sealedSet.m_seal, error);
        CNullSink out;
        SVolumeHeader first = PlannedVolume(sealedSet, sealedPlan, 1);
        CUnsealingSink unseal(out, *k, first, sealedPlan.PayloadSizes());
        for (std::uint32_t i = 1; i <= sealedPlan.m_uCount; ++i) {
            CVerifyingSink volume(unseal, sealedPlan.PayloadSize(i), sealedHashes[i - 1], CVerifyingSink::EScope::Volume);
            if (!FeedSink(volume, sealedPayloads[i - 1]) || !volume.Finish())
                return false;
        }
        return unseal.Finish();
    });
    const double openOnly = MedianTime("openOnly", runs, [&] {
        CNullSink out;
        CUnsealingSink unseal(out, *key, PlannedVolume(sealedSet, sealedPlan, 1), sealedPlan.PayloadSizes());
        for (const std::string& payload : sealedPayloads)
            if (!FeedSink(unseal, payload))
                return false;
        return unseal.Finish();
    });
    const double sha = MedianTime("sha", runs, [&] {
        CSha256 hash;
        for (const std::string& payload : plainPayloads)
            hash.Update({ reinterpret_cast<const unsigned char*>(payload.data()), payload.size() });
        hash.Final();
        return true;
    });

    ::unlink(path.c_str());

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%-52s %9s\n", "step", "seconds");
    std::printf("%-52s %9.3f\n", "Argon2id key (t=3, m=32 MiB)", derive);
    std::printf("%-52s %9.3f\n", "backup, plain set: hashing pass", plainBackup);
    std::printf("%-52s %9.3f\n", "backup, sealed set: key + seal&hash pass + seal pass", sealedBackup);
    std::printf("%-52s %9.3f\n", "restore, plain set: volume + file digests", plainRestore);
    std::printf("%-52s %9.3f\n", "restore, sealed set: key + volume digests + open", sealedRestore);
    std::printf("\n%-52s %9s\n", "throughput", "MB/s");
    std::printf("%-52s %9.0f\n", "SHA-256", mb / sha);
    std::printf("%-52s %9.0f\n", "seal (from the file)", mb / sealOnly);
    std::printf("%-52s %9.0f\n", "open", mb / openOnly);
    std::printf("\n%-52s %9s\n", "peak resident memory", "MiB");
    std::printf("%-52s %9.1f\n", "empty child process", baseRss / 1048576.0);
    std::printf("%-52s %9.1f\n", "child deriving one key", deriveRss / 1048576.0);
    std::printf("%-52s %9.1f\n", "child: key + sealing and hashing pass from the file", sealRss / 1048576.0);
    std::printf("\nextra time of sealing: backup %+.3f s, restore %+.3f s (add to the plain end-to-end times)\n",
                sealedBackup - plainBackup, sealedRestore - plainRestore);
    return 0;
}
