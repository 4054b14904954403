#include "service/PasswordHash.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace yunxia {
namespace {

std::atomic<std::uint64_t> g_hashWork { 0 };

bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The standard cost: Argon2id with m = 19 MiB, t = 2, p = 1 (libsodium always runs one lane),
// the configuration OWASP's password storage guidance recommends. It stays memory-hard, so
// guessing on GPUs remains costly, yet takes less than a third of the memory and time of
// libsodium's "interactive" limits (64 MiB, t = 2): bench/service/bench_password_hash
// measured 23 ms against 93 ms per hash on one core (docs/service.md has the figures).
// Hashes made with other limits still verify: the string carries its own.
constexpr unsigned long long kStandardOpsLimit = 2;
constexpr std::size_t kStandardMemLimit = 19u * 1024u * 1024u;

// Each hash takes megabytes and is bound by memory bandwidth: a few at a time give the
// whole throughput (measured: 4 parallel hashes as many per second as 15), more only cost
// memory. Waiters are served in arrival order so that no request starves under load.
class CHashSlot {
public:
    CHashSlot()
    {
        std::unique_lock lock(s_lock);
        const std::uint64_t ticket = s_issued++;
        s_turn.wait(lock, [ticket] { return ticket < s_finished + Capacity(); });
    }
    ~CHashSlot()
    {
        {
            std::lock_guard lock(s_lock);
            ++s_finished;
        }
        s_turn.notify_all();
    }
    CHashSlot(const CHashSlot&) = delete;
    CHashSlot& operator=(const CHashSlot&) = delete;

private:
    static std::uint64_t Capacity()
    {
        static const std::uint64_t capacity = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        return capacity;
    }
    static inline std::mutex s_lock;
    static inline std::condition_variable s_turn;
    static inline std::uint64_t s_issued = 0;
    static inline std::uint64_t s_finished = 0;
};

// True for hashes that take megabytes (the "m=" parameter, in KiB): only those are
// worth queueing for a slot; the minimum cost is cheaper than the queue.
bool IsHeavy(const std::string& hash)
{
    const std::size_t at = hash.find("$m=");
    return at == std::string::npos || std::strtoull(hash.c_str() + at + 3, nullptr, 10) > 1024;
}

} // namespace

std::optional<std::string> HashPassword(const std::string& password, EHashCost cost)
{
    if (!SodiumReady())
        return std::nullopt;
    ++g_hashWork;
    const bool standard = cost == EHashCost::Standard;
    std::optional<CHashSlot> slot;
    if (standard)
        slot.emplace();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(),
            standard ? kStandardOpsLimit : crypto_pwhash_OPSLIMIT_MIN,
            standard ? kStandardMemLimit : crypto_pwhash_MEMLIMIT_MIN)
        != 0)
        return std::nullopt;
    return std::string(out);
}

bool VerifyPassword(const std::string& hash, const std::string& password)
{
    if (!SodiumReady() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    ++g_hashWork;
    std::optional<CHashSlot> slot;
    if (IsHeavy(hash))
        slot.emplace();
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::uint64_t PasswordHashWork() { return g_hashWork.load(); }

} // namespace yunxia
