// base64 throughput for the two call shapes of the program: 54-byte encodes and 72-character
// line decodes.
#include "mail/Base64Coder.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Each benchmark builds one fixed input before its timed loop and then repeats a single coder call
// on it, with DoNotOptimize keeping the result alive so that the call cannot be removed. The fixed
// seed gives all four the same 54 bytes, which makes their rates comparable. The encodes count
// input bytes and the decodes count input characters.
std::vector<unsigned char> RandomBytes(size_t n)
{
    std::mt19937 rng(1);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

void EncodeLine54(benchmark::State& state)
{
    const auto bytes = RandomBytes(54);
    CBase64Coder coder;
    for (auto _ : state)
        benchmark::DoNotOptimize(coder.Encode(bytes.data(), 54));
    state.SetBytesProcessed(state.iterations() * 54);
}
BENCHMARK(EncodeLine54);

void EncodeLine54Fast(benchmark::State& state)
{
    const auto bytes = RandomBytes(54);
    std::string out;
    out.reserve(128);
    for (auto _ : state) {
        // clear() keeps the reserved buffer, so the loop times the encoding and not an allocation:
        // 54 bytes become 54 / 3 * 4 = 72 characters, under the 128 reserved.
        out.clear();
        CBase64Coder::AppendEncoded(bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * 54);
}
BENCHMARK(EncodeLine54Fast);

void DecodeLine72(benchmark::State& state)
{
    const auto bytes = RandomBytes(54);
    CBase64Coder coder;
    const std::string line = coder.Encode(bytes.data(), 54);
    unsigned char out[80];
    for (auto _ : state)
        benchmark::DoNotOptimize(coder.Decode(line.c_str(), out));
    state.SetBytesProcessed(state.iterations() * 72);
}
BENCHMARK(DecodeLine72);

void DecodeLine72Fast(benchmark::State& state)
{
    const auto bytes = RandomBytes(54);
    CBase64Coder coder;
    const std::string line = coder.Encode(bytes.data(), 54);
    // 72 characters decode to 72 / 4 * 3 = 54 bytes, so 80 leaves room.
    unsigned char out[80];
    for (auto _ : state)
        benchmark::DoNotOptimize(CBase64Coder::DecodeLine(line, out));
    state.SetBytesProcessed(state.iterations() * 72);
}
BENCHMARK(DecodeLine72Fast);

} // namespace
