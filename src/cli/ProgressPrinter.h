#pragma once
// The progress line of yunxia-cli on stderr: one line per file, rewritten in place a few
// times a second; stdout (the log) is never touched. When both go to one place (a terminal,
// or `2>&1`), the line steps aside whenever the log prints.
#include "ops/ProgressText.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace yunxia::cli {

class CProgressPrinter {
public:
    using Clock = std::chrono::steady_clock;
    // inPlace: the stream is a terminal, so a line can be taken back before other output.
    // sharesLog: the log goes to the same place, so a line that cannot be taken back is ended
    // before the log prints.
    CProgressPrinter(std::FILE* out, bool inPlace, bool sharesLog = false)
        : m_out(out), m_bInPlace(inPlace), m_bSharesLog(sharesLog)
    {
    }

    // Looks at what the worker reported; rewrites the line at most every kPeriod, and ends a
    // file's line when the next file starts. ended: the figures a transfer ended with, drawn
    // at once.
    void Update(const SProgress& progress, Clock::time_point now, bool ended = false);
    // Before the log prints: takes the line off a terminal, or ends it when the log shares a
    // stream that cannot take it back, so the two never mix; the next Update draws it again.
    void Clear();
    // Ends the open line, if any.
    void Finish();

    static constexpr std::chrono::milliseconds kPeriod { 250 };

private:
    void Draw(const std::string& line);

    std::FILE* m_out;
    bool m_bInPlace;
    bool m_bSharesLog;
    CRateMeter m_rate;
    std::string m_strFile;  // the file of the open line, empty when none is open
    std::string m_strShown; // what the open line shows
    Clock::time_point m_lastDraw {};
};

} // namespace yunxia::cli
