#include "ops/ProgressText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace yunxia {
namespace {

std::string OneDecimal(double value, const char* unit)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

// One attachment line: 54 bytes of the file in 72 base64 characters and CR LF.
constexpr std::uint64_t kFileBytesPerLine = 54;
constexpr std::uint64_t kMailBytesPerLine = 74;

// How much a new rate sample counts against the running estimate.
constexpr double kSmoothing = 0.3;
// Looks closer together than this are merged into the next one: rates over tiny spans jump.
constexpr auto kMinSpan = std::chrono::milliseconds(200);

} // namespace

std::string FormatBytes(std::uint64_t bytes)
{
    constexpr double kKb = 1000.0;
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    // Rounded to one decimal first, so 999,950 bytes read "1.0 MB", never "1000.0 kB".
    const double value = static_cast<double>(bytes);
    if (std::round(value / kKb * 10) < kKb * 10)
        return OneDecimal(value / kKb, "kB");
    if (std::round(value / (kKb * kKb) * 10) < kKb * 10)
        return OneDecimal(value / (kKb * kKb), "MB");
    return OneDecimal(value / (kKb * kKb * kKb), "GB");
}

std::uint64_t FileBytesOfMail(std::uint64_t mailBytes)
{
    return mailBytes / kMailBytesPerLine * kFileBytesPerLine + mailBytes % kMailBytesPerLine * kFileBytesPerLine / kMailBytesPerLine;
}

std::string FormatRate(double bytesPerSecond)
{
    if (!(bytesPerSecond > 0))
        return {};
    return FormatBytes(static_cast<std::uint64_t>(std::llround(bytesPerSecond))) + "/s";
}

std::string FormatTimeLeft(std::uint64_t seconds)
{
    if (seconds < 60)
        return "约 " + std::to_string(seconds) + " 秒";
    if (seconds < 3600)
        return "约 " + std::to_string(seconds / 60) + " 分 " + std::to_string(seconds % 60) + " 秒";
    return "约 " + std::to_string(seconds / 3600) + " 小时 " + std::to_string(seconds % 3600 / 60) + " 分";
}

std::string ProgressLine(const SProgress& progress, double bytesPerSecond, bool finished)
{
    if (progress.m_strFile.empty())
        return {};
    // A finished transfer counts as whole even when the server's size held a few bytes more
    // than came through (the end mark, the line ends it stores).
    const std::uint64_t done = finished ? std::max(progress.m_uDone, progress.m_uTotal) : progress.m_uDone;
    std::string line = (progress.m_bUpload ? "正在上传 " : "正在下载 ") + progress.m_strFile + "：" +
                       FormatBytes(FileBytesOfMail(done));
    if (progress.m_uTotal > 0)
        line += " / " + FormatBytes(FileBytesOfMail(progress.m_uTotal));
    if (const std::string rate = FormatRate(bytesPerSecond * kFileBytesPerLine / kMailBytesPerLine); !rate.empty()) {
        line += "，" + rate;
        if (progress.m_uTotal > done) {
            const double left = static_cast<double>(progress.m_uTotal - done) / bytesPerSecond;
            line += "，" + FormatTimeLeft(static_cast<std::uint64_t>(std::ceil(left)));
        }
    }
    return line;
}

std::string FailureText(const std::vector<SFailure>& failures)
{
    std::string text;
    for (const SFailure& failure : failures) {
        if (!text.empty())
            text += '\n';
        text += failure.m_strFile.empty() ? failure.m_strReason : failure.m_strFile + "：" + failure.m_strReason;
    }
    return text;
}

void CRateMeter::Add(const SProgress& progress, Clock::time_point now)
{
    if (!m_bStarted || progress.m_strFile != m_strFile || progress.m_uDone < m_uLastDone) {
        m_strFile = progress.m_strFile;
        m_uLastDone = progress.m_uDone;
        m_lastTime = now;
        m_bStarted = true;
        m_rate = 0;
        return;
    }
    const auto span = now - m_lastTime;
    if (span < kMinSpan)
        return;
    const double seconds = std::chrono::duration<double>(span).count();
    const double sample = static_cast<double>(progress.m_uDone - m_uLastDone) / seconds;
    m_rate = m_rate > 0 ? m_rate + kSmoothing * (sample - m_rate) : sample;
    m_uLastDone = progress.m_uDone;
    m_lastTime = now;
}

} // namespace yunxia
