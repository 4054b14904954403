#pragma once
// The words both front ends use for what the worker reports: the progress line of the
// current transfer and the reasons of failed files. No Qt here: the dialog and the CLI share it.
#include "ops/OperationProgress.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace yunxia {

// "512 B", "12.0 KB", "37.5 MB", "1.2 GB" (1 KB = 1024 bytes, one decimal above bytes).
std::string FormatBytes(std::uint64_t bytes);
// "2.8 MB/s"; empty when the rate is not known yet (0 or less).
std::string FormatRate(double bytesPerSecond);
// "约 5 秒", "约 1 分 2 秒", "约 1 小时 3 分".
std::string FormatTimeLeft(std::uint64_t seconds);

// "正在上传 msg.db：37.5 MB / 210.0 MB，2.8 MB/s，约 1 分 2 秒" ("正在下载" for a restore).
// Parts not known (total, rate) are left out; empty when no transfer runs.
std::string ProgressLine(const SProgress& progress, double bytesPerSecond);

// "msg.db：reason" per failure (the reason alone for one of the whole operation), one a line.
std::string FailureText(const std::vector<SFailure>& failures);

// The rate of one file's transfer, smoothed over the last few seconds. Fed with what a reader
// sees each time it looks; a new file (or bytes going backwards) starts afresh.
class CRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    void Add(const SProgress& progress, Clock::time_point now);
    // Bytes per second, 0 until two looks a short while apart.
    double BytesPerSecond() const { return m_rate; }

private:
    std::string m_strFile;
    std::uint64_t m_uLastDone = 0;
    Clock::time_point m_lastTime {};
    bool m_bStarted = false;
    double m_rate = 0;
};

} // namespace yunxia
