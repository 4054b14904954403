#include "service/PasswordHash.h"

#include "platform/Decimal.h"
#include "platform/UsableCores.h"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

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
constexpr std::uint32_t kStandardOpsLimit = 2;
constexpr std::uint32_t kStandardMemKiB = 19u * 1024u;
constexpr std::uint32_t kMinimumMemKiB = 8; // the smallest Argon2 allows
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kHashStringBytes = 128;

// The hashing itself is the reference Argon2 library's: libsodium maps and unmaps its 19 MiB
// for every hash, and the threads of one process then queue on the page faults and TLB
// flushes (measured: 63 against 139 verifications per second with 8 threads). libsodium
// stays for the random salt.

// Each hash takes 19 MiB: as many at a time as there are cores (at most 16) give the whole
// throughput, more only cost memory. Waiters are served in arrival order so that no request
// starves under load.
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
        static const std::uint64_t capacity = std::clamp(UsableCores(), 2u, 16u);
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
    return at == std::string::npos
        || ParseDecimal<std::uint64_t>(std::string_view(hash).substr(at + 3), EDecimalForm::Leading).value_or(0) > 1024;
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
    unsigned char salt[kSaltBytes];
    randombytes_buf(salt, sizeof salt);
    char out[kHashStringBytes];
    // The reference library writes the same hash string as libsodium's crypto_pwhash_str.
    if (argon2id_hash_encoded(standard ? kStandardOpsLimit : 1, standard ? kStandardMemKiB : kMinimumMemKiB, 1,
            password.data(), password.size(), salt, sizeof salt, kHashBytes, out, sizeof out)
        != ARGON2_OK)
        return std::nullopt;
    return std::string(out);
}

bool VerifyPassword(const std::string& hash, const std::string& password)
{
    if (!hash.starts_with("$argon2id$") || hash.size() >= kHashStringBytes)
        return false;
    ++g_hashWork;
    std::optional<CHashSlot> slot;
    if (IsHeavy(hash))
        slot.emplace();
    return argon2id_verify(hash.c_str(), password.data(), password.size()) == ARGON2_OK;
}

std::uint64_t PasswordHashWork() { return g_hashWork.load(); }

} // namespace yunxia
