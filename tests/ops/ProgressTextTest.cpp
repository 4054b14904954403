// The progress line and failure text the dialog and the CLI share.
#include "ops/ProgressText.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(ProgressTextTest, SizesRatesAndTimesRead)
{
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        { 0, "0 B" }, { 1023, "1023 B" }, { 1024, "1.0 KB" }, { 1536, "1.5 KB" },
        { kMiB - 1, "1024.0 KB" }, { 37 * kMiB + kMiB / 2, "37.5 MB" }, { 210 * kMiB, "210.0 MB" },
        { 5 * kMiB * 1024 / 4, "1.2 GB" },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatBytes(bytes), text) << bytes;

    EXPECT_EQ(FormatRate(0), "");
    EXPECT_EQ(FormatRate(-1), "");
    EXPECT_EQ(FormatRate(2.8 * kMiB), "2.8 MB/s");

    const std::vector<std::pair<std::uint64_t, std::string>> times = {
        { 0, "约 0 秒" }, { 59, "约 59 秒" }, { 60, "约 1 分 0 秒" }, { 62, "约 1 分 2 秒" },
        { 3599, "约 59 分 59 秒" }, { 3780, "约 1 小时 3 分" },
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(FormatTimeLeft(seconds), text) << seconds;
}

TEST(ProgressTextTest, ProgressLineLeavesOutWhatIsNotKnown)
{
    struct SCase {
        const char* file;
        bool upload;
        std::uint64_t done, total;
        double rate;
        const char* line;
    };
    const SCase cases[] = {
        { "msg.db", true, 37 * kMiB + kMiB / 2, 210 * kMiB, 2.8 * kMiB,
            "正在上传 msg.db：37.5 MB / 210.0 MB，2.8 MB/s，约 1 分 2 秒" },
        { "user.db", false, 1024, 4096, 1024, "正在下载 user.db：1.0 KB / 4.0 KB，1.0 KB/s，约 3 秒" },
        { "msg.db", true, 1024, 4096, 0, "正在上传 msg.db：1.0 KB / 4.0 KB" },
        { "msg.db", false, 5000, 0, 1024, "正在下载 msg.db：4.9 KB，1.0 KB/s" },
        { "msg.db", true, 4096, 4096, 1024, "正在上传 msg.db：4.0 KB / 4.0 KB，1.0 KB/s" },
        { "", true, 0, 0, 1024, "" },
    };
    for (const SCase& c : cases) {
        SProgress progress;
        progress.m_strFile = c.file;
        progress.m_bUpload = c.upload;
        progress.m_uDone = c.done;
        progress.m_uTotal = c.total;
        EXPECT_EQ(ProgressLine(progress, c.rate), c.line) << c.line;
    }
}

TEST(ProgressTextTest, FailureTextNamesTheFile)
{
    EXPECT_EQ(FailureText({}), "");
    EXPECT_EQ(FailureText({ { "msg.db", "535 Error: authentication failed" }, { "", "连接被拒绝" } }),
        "msg.db：535 Error: authentication failed\n连接被拒绝");
}

TEST(ProgressTextTest, RateFollowsTheBytesAndStartsAfreshPerFile)
{
    using namespace std::chrono_literals;
    CRateMeter meter;
    const auto start = CRateMeter::Clock::time_point {} + 1h;
    meter.Add({ "msg.db", true, 0, 10 * kMiB }, start);
    EXPECT_EQ(meter.BytesPerSecond(), 0);
    meter.Add({ "msg.db", true, kMiB / 2, 10 * kMiB }, start + 100ms); // too soon to count
    EXPECT_EQ(meter.BytesPerSecond(), 0);
    meter.Add({ "msg.db", true, kMiB, 10 * kMiB }, start + 1s);
    EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), double(kMiB));
    meter.Add({ "msg.db", true, 3 * kMiB, 10 * kMiB }, start + 2s);
    EXPECT_GT(meter.BytesPerSecond(), double(kMiB));
    EXPECT_LT(meter.BytesPerSecond(), double(2 * kMiB));
    meter.Add({ "user.db", true, kMiB, 2 * kMiB }, start + 3s);
    EXPECT_EQ(meter.BytesPerSecond(), 0);
}

} // namespace
} // namespace yunxia
