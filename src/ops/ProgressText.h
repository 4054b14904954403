#pragma once
// The words both front ends use for what the worker reports: the progress line of the
// current transfer and the reasons of failed files. No Qt here: the dialog and the CLI share it.
#include "ops/OperationProgress.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace yunxia {

// "512 B", "12.0 kB", "37.5 MB", "1.2 GB" (decimal: 1 kB = 1000 bytes, 1 MB = 10^6, as file
// managers show a file's size; one decimal above bytes).
std::string FormatBytes(std::uint64_t bytes);
// The share of the data file in mail bytes: a base64 attachment line carries 54 bytes of the
// file in 74 bytes of mail (72 characters and CR LF). The few header lines are counted at the
// same rate, so a figure is the file's own to within half a kB.
std::uint64_t FileBytesOfMail(std::uint64_t mailBytes);
// "2.8 MB/s"; empty when the rate is not known yet (0 or less).
std::string FormatRate(double bytesPerSecond);
// "约 5 秒", "约 1 分 2 秒", "约 1 小时 3 分".
std::string FormatTimeLeft(std::uint64_t seconds);

// "正在上传 msg.db：37.5 MB / 210.0 MB，2.8 MB/s，约 1 分 2 秒" ("正在下载" for a restore), from
// the mail bytes and mail rate the worker reports, shown as the file's (FileBytesOfMail).
// Parts not known (total, rate) are left out; empty when no transfer runs. finished: the
// transfer is over, so it shows its whole size done and no time left.
std::string ProgressLine(const SProgress& progress, double bytesPerSecond, bool finished = false);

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
