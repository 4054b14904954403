// Password verifications per second, from one thread up to the machine's cores: the figure
// that bounds the service's logins per second (a sign-up's hash costs the same). The
// standard cost beside libsodium's "interactive" limits, which it replaced.
#include "service/PasswordHash.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

const std::string kPassword = "correct horse battery";

std::optional<std::string> InteractiveHash()
{
    char out[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0
        || crypto_pwhash_str(out, kPassword.data(), kPassword.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
               crypto_pwhash_MEMLIMIT_INTERACTIVE)
            != 0)
        return std::nullopt;
    return std::string(out);
}

void Verify(benchmark::State& state, const std::function<std::optional<std::string>()>& makeHash)
{
    const auto hash = makeHash();
    if (!hash) {
        state.SkipWithError("hashing failed");
        return;
    }
    for (auto _ : state) {
        if (!yunxia::VerifyPassword(*hash, kPassword)) {
            state.SkipWithError("verify failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void Threads(benchmark::internal::Benchmark* b)
{
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int n = 1; n < cores; n *= 2)
        b->Threads(n);
    b->Threads(cores);
}

} // namespace

BENCHMARK_CAPTURE(Verify, standard, [] { return yunxia::HashPassword(kPassword, yunxia::EHashCost::Standard); })
    ->Apply(Threads)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(Verify, libsodium_interactive, InteractiveHash)->Apply(Threads)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
