// yunxia-cli's progress line, fed as the worker's reports would feed it.
#include "cli/ProgressPrinter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace yunxia::cli {
namespace {

using namespace std::chrono_literals;

// Collects what the printer writes.
class CCapture {
public:
    CCapture() : m_file(open_memstream(&m_buffer, &m_size)) {}
    ~CCapture()
    {
        std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE* File() const { return m_file; }
    std::string Text()
    {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

// Mail bytes that carry fileBytes of the file (74 bytes a line of 54): the worker reports
// mail bytes, the line shows the file's.
constexpr std::uint64_t Mail(std::uint64_t fileBytes) { return fileBytes / 54 * 74; }

TEST(ProgressPrinterTest, OneRewrittenLinePerFileAtMostFourTimesASecond)
{
    CCapture out;
    CProgressPrinter printer(out.File(), false);
    const auto t0 = CProgressPrinter::Clock::time_point {} + 1h;
    // Reports every 50 ms for 1.2 s of user.db, then msg.db done in one go.
    for (int i = 0; i <= 24; ++i)
        printer.Update({ "user.db", true, Mail(std::uint64_t(i) * 10044), Mail(241056) }, t0 + i * 50ms);
    printer.Update({}, t0 + 1300ms); // between files: nothing to show
    printer.Update({ "msg.db", true, Mail(8010), Mail(8010) }, t0 + 1400ms);
    printer.Finish();
    const std::string text = out.Text();

    // Two lines, one per file, each ending in its last state.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    const std::string first = text.substr(0, text.find('\n'));
    const std::string second = text.substr(text.find('\n') + 1);
    EXPECT_TRUE(first.starts_with("正在上传 user.db：0 B / 241.1 kB")) << first;
    EXPECT_NE(first.rfind("\r正在上传 user.db：241.1 kB / 241.1 kB，"), std::string::npos) << first;
    EXPECT_EQ(second, "正在上传 msg.db：8.0 kB / 8.0 kB\n");
    // 1.2 s of reports every 50 ms: the first, about one per 250 ms, and the last.
    const auto redraws = std::count(first.begin(), first.end(), '\r');
    EXPECT_GE(redraws, 4);
    EXPECT_LE(redraws, 6);
    // A rate and the time left once the rate is known.
    EXPECT_NE(first.find("kB/s，约 "), std::string::npos) << first;
    // The finished line has no time left.
    EXPECT_EQ(first.substr(first.rfind('\r')).find("约"), std::string::npos) << first;
}

TEST(ProgressPrinterTest, OnATerminalTheLineStepsAsideForTheLog)
{
    CCapture out;
    CProgressPrinter printer(out.File(), true);
    const auto t0 = CProgressPrinter::Clock::time_point {} + 1h;
    printer.Update({ "msg.db", false, Mail(1026), Mail(4104) }, t0);
    printer.Clear();
    printer.Update({ "msg.db", false, Mail(1026), Mail(4104) }, t0 + 10ms); // drawn again after the log
    printer.Finish();
    EXPECT_EQ(out.Text(), "\r\033[K正在下载 msg.db：1.0 kB / 4.1 kB\r\033[K\r\033[K正在下载 msg.db：1.0 kB / 4.1 kB\n");
}

TEST(ProgressPrinterTest, NothingReportedPrintsNothing)
{
    CCapture out;
    CProgressPrinter printer(out.File(), false);
    printer.Update({}, CProgressPrinter::Clock::now());
    printer.Finish();
    EXPECT_EQ(out.Text(), "");
}

} // namespace
} // namespace yunxia::cli
