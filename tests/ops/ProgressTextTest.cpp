// The progress line and failure text the dialog and the CLI share.
#include "ops/ProgressText.h"

#include "mail/BackupMailSource.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Mail bytes that carry fileBytes of the file (74 bytes a line of 54).
constexpr std::uint64_t Mail(std::uint64_t fileBytes) { return fileBytes / 54 * 74; }

TEST(ProgressTextTest, SizesRatesAndTimesRead)
{
    // Units step by 1000, not 1024, so 210 * 1,048,576 = 220,200,960 bytes reads "220.2 MB".
    // Rounding can move a size up a unit: 999949 stays "999.9 kB", but 999950 would round to
    // 1000.0 kB and so reads "1.0 MB".
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        { 0, "0 B" }, { 999, "999 B" }, { 1000, "1.0 kB" }, { 1024, "1.0 kB" }, { 1500, "1.5 kB" },
        { 999949, "999.9 kB" }, { 999950, "1.0 MB" }, { 37500000, "37.5 MB" }, { 210 * kMiB, "220.2 MB" },
        { 1240000000, "1.2 GB" },
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatBytes(bytes), text) << bytes;

    // Zero and negative rates give an empty text, not "0 B/s".
    EXPECT_EQ(FormatRate(0), "");
    EXPECT_EQ(FormatRate(-1), "");
    EXPECT_EQ(FormatRate(2.8e6), "2.8 MB/s");

    // Seconds are kept below an hour, even when they are 0, and dropped from an hour on: 3780 s is
    // 63 minutes, so 1 hour 3 minutes.
    const std::vector<std::pair<std::uint64_t, std::string>> times = {
        { 0, "约 0 秒" }, { 59, "约 59 秒" }, { 60, "约 1 分 0 秒" }, { 62, "约 1 分 2 秒" },
        { 3599, "约 59 分 59 秒" }, { 3780, "约 1 小时 3 分" },
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(FormatTimeLeft(seconds), text) << seconds;
}

TEST(ProgressTextTest, ALineShowsTheFilesBytesNotTheMails)
{
    // The whole backup mail of a 200,000,000-byte msg.db, as it goes on the wire.
    SBackupMailFields fields;
    fields.m_strMailbox = "carol@example.com";
    fields.m_strSubject = "tar123456_msg.db";
    fields.m_strAttachmentName = "msg.db";
    for (const std::uint64_t file : { std::uint64_t(200000000), std::uint64_t(8192) }) {
        const std::uint64_t mail = CBackupMailSource::ComposedSize(fields, file);
        // The tolerance is absolute. For the large file 500 bytes is 0.00025 %, so a slightly
        // wrong mail-to-file ratio would fail; for 8192 bytes it leaves about 6 %.
        EXPECT_NEAR(double(FileBytesOfMail(mail)), double(file), 500) << file;
    }
    SProgress half;
    half.m_strFile = "msg.db";
    half.m_bUpload = true;
    half.m_uTotal = CBackupMailSource::ComposedSize(fields, 200000000);
    // Half the mail is roughly 137 MB of 274 MB on the wire, yet the line must read 100.0 MB of
    // 200.0 MB. The rate of 0 passed below leaves out both speed and time left.
    half.m_uDone = half.m_uTotal / 2;
    EXPECT_EQ(ProgressLine(half, 0), "正在上传 msg.db：100.0 MB / 200.0 MB");
}

TEST(ProgressTextTest, ProgressLineLeavesOutWhatIsNotKnown)
{
    struct SCase {
        const char* file;
        bool upload;
        std::uint64_t done, total;
        double rate;
        bool finished;
        const char* line;
    };
    // done, total and rate are mail bytes, while the line shows file bytes. In the first row
    // 236,388,856 mail bytes remain at 3,836,974 a second, which is 61.6 s and reads as 1 minute 2
    // seconds. A total of 0 means the size is unknown: the total and the time left go, the rate
    // stays.
    const SCase cases[] = {
        { "msg.db", true, Mail(37500000), Mail(210000000), double(Mail(2800000)), false,
            "正在上传 msg.db：37.5 MB / 210.0 MB，2.8 MB/s，约 1 分 2 秒" },
        { "user.db", false, Mail(1026), Mail(4104), double(Mail(1026)), false,
            "正在下载 user.db：1.0 kB / 4.1 kB，1.0 kB/s，约 3 秒" },
        { "msg.db", true, Mail(1026), Mail(4104), 0, false, "正在上传 msg.db：1.0 kB / 4.1 kB" },
        { "msg.db", false, Mail(4914), 0, double(Mail(1026)), false, "正在下载 msg.db：4.9 kB，1.0 kB/s" },
        { "msg.db", true, Mail(4104), Mail(4104), double(Mail(1026)), false, "正在上传 msg.db：4.1 kB / 4.1 kB，1.0 kB/s" },
        // Over, though the server's size counted a few bytes more than came: whole, no time left.
        { "msg.db", false, Mail(4104) - 5, Mail(4104), double(Mail(1026)), true, "正在下载 msg.db：4.1 kB / 4.1 kB，1.0 kB/s" },
        { "", true, 0, 0, 1024, false, "" },
    };
    for (const SCase& c : cases) {
        SProgress progress;
        progress.m_strFile = c.file;
        progress.m_bUpload = c.upload;
        progress.m_uDone = c.done;
        progress.m_uTotal = c.total;
        EXPECT_EQ(ProgressLine(progress, c.rate, c.finished), c.line) << c.line;
    }
}

TEST(ProgressTextTest, FailureTextNamesTheFile)
{
    // Entries are joined by a newline with none at the end, and a failure without a file name
    // shows its reason alone, with no colon before it.
    EXPECT_EQ(FailureText({}), "");
    EXPECT_EQ(FailureText({ { "msg.db", "535 Error: authentication failed" }, { "", "连接被拒绝" } }),
        "msg.db：535 Error: authentication failed\n连接被拒绝");
}

TEST(ProgressTextTest, RateFollowsTheBytesAndStartsAfreshPerFile)
{
    using namespace std::chrono_literals;
    CRateMeter meter;
    // Times are handed to the meter, so the test never sleeps and the rates are exact.
    const auto start = CRateMeter::Clock::time_point {} + 1h;
    meter.Add({ "msg.db", true, 0, 10 * kMiB }, start);
    EXPECT_EQ(meter.BytesPerSecond(), 0);
    meter.Add({ "msg.db", true, kMiB / 2, 10 * kMiB }, start + 100ms); // too soon to count
    EXPECT_EQ(meter.BytesPerSecond(), 0);
    // The rate is measured from the first sample: 1 MiB in 1 s. Had the skipped sample at 100 ms
    // become the base, this would give 0.5 MiB in 0.9 s instead.
    meter.Add({ "msg.db", true, kMiB, 10 * kMiB }, start + 1s);
    EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), double(kMiB));
    meter.Add({ "msg.db", true, 3 * kMiB, 10 * kMiB }, start + 2s);
    // The last second alone ran at 2 MiB/s, so a result strictly between 1 and 2 shows that
    // earlier speed still counts.
    EXPECT_GT(meter.BytesPerSecond(), double(kMiB));
    EXPECT_LT(meter.BytesPerSecond(), double(2 * kMiB));
    // A new file name discards the old rate, and one sample is not enough for a new one.
    meter.Add({ "user.db", true, kMiB, 2 * kMiB }, start + 3s);
    EXPECT_EQ(meter.BytesPerSecond(), 0);
}

} // namespace
} // namespace yunxia
