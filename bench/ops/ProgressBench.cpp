// What reporting progress costs the worker. A backup reports once per chunk it sends; this
// measures that report path alone, with and without a reader looking at it (the dialog's
// timer, the CLI's progress line), and the base64 pass over a 64 MiB file with and without
// a report per chunk, the CPU work a backup does per byte on its own side.
//
//   build/bench/ops/bench_progress --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "mail/Base64Coder.h"
#include "ops/OperationReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kFileSize = 64u * 1024 * 1024;
// The composer's read size (a multiple of 3, so chunks encode without carry-over).
constexpr std::size_t kChunk = 48u * 1024;

// A reader of report that looks every periodMs (0: as fast as it can, the worst case).
class CReader {
public:
    CReader(const yunxia::COperationReport& report, int periodMs)
        : m_thread([this, &report, periodMs] {
            while (!m_stop.load()) {
                benchmark::DoNotOptimize(report.CurrentProgress());
                if (periodMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
            }
        })
    {
    }
    ~CReader()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

void BM_ReportProgress(benchmark::State& state)
{
    const int readerPeriod = static_cast<int>(state.range(0));
    // The worker's way in: the front over the run's report installed for this thread.
    yunxia::COperationReport run;
    yunxia::CThreadReportScope scope(&run);
    std::unique_ptr<CReader> reader;
    if (readerPeriod >= 0)
        reader = std::make_unique<CReader>(run, readerPeriod);
    std::uint64_t done = 0;
    for (auto _ : state) {
        done += kChunk;
        yunxia::ReportProgress("msg.db", true, done, kFileSize);
    }
    state.SetItemsProcessed(state.iterations());
}
// -1: nobody reads; 250: the CLI's pace; 0: a reader spinning on the lock.
BENCHMARK(BM_ReportProgress)->Arg(-1)->Arg(250)->Arg(0)->UseRealTime();

const std::vector<unsigned char>& FileBytes()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(kFileSize);
        std::mt19937 random(7);
        for (auto& c : b)
            c = static_cast<unsigned char>(random());
        return b;
    }();
    return bytes;
}

// Encoding 64 MiB chunk by chunk. range(0): 0 no reports, 1 a report per chunk with the
// CLI's reader (every 250 ms), 2 reports and nobody reading, 3 the reader alone.
void BM_Encode64MiB(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool report = mode == 1 || mode == 2;
    const auto& bytes = FileBytes();
    yunxia::COperationReport run;
    yunxia::CThreadReportScope scope(&run);
    std::unique_ptr<CReader> reader;
    if (mode == 1 || mode == 3)
        reader = std::make_unique<CReader>(run, 250);
    std::string out;
    out.reserve(kChunk * 4 / 3 + 4);
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, bytes.size() - at);
            out.clear();
            CBase64Coder::AppendEncoded(std::span(bytes.data() + at, n), out);
            benchmark::DoNotOptimize(out.data());
            if (report)
                yunxia::ReportProgress("msg.db", true, at + n, bytes.size());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Encode64MiB)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
