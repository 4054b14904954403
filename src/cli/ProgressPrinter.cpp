/*
 * Turns progress snapshots into one status line per file. Update decides whether a redraw is due,
 * Draw writes the text, and Clear and Finish give the stream back. Clear empties only the shown
 * text and leaves the file name, so the same line comes back at the next Update.
 */
#include "cli/ProgressPrinter.h"

namespace yunxia::cli {

void CProgressPrinter::Update(const SProgress& progress, Clock::time_point now, bool ended)
{
    m_rate.Add(progress, now);
    if (progress.m_strFile.empty())
        return; // between files: the last line stays until the next one starts
    const bool newFile = progress.m_strFile != m_strFile;
    if (newFile)
        Finish();
    const bool finished = progress.m_uTotal > 0 && progress.m_uDone >= progress.m_uTotal;
    // A look 100 ms after the last draw is dropped, as kPeriod is 250 ms; a new file, final
    // figures or a line taken off by Clear is drawn regardless.
    if (!newFile && !finished && !ended && now - m_lastDraw < kPeriod && !m_strShown.empty())
        return;
    m_strFile = progress.m_strFile;
    m_lastDraw = now;
    Draw(ProgressLine(progress, m_rate.BytesPerSecond(), ended || finished));
}

void CProgressPrinter::Draw(const std::string& line)
{
    if (line == m_strShown)
        return;
    if (m_bInPlace)
        std::fputs("\r\033[K", m_out);
    else if (!m_strShown.empty())
        std::fputs("\r", m_out);
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
    m_strShown = line;
}

void CProgressPrinter::Clear()
{
    if (m_strShown.empty() || (!m_bInPlace && !m_bSharesLog))
        return;
    std::fputs(m_bInPlace ? "\r\033[K" : "\n", m_out);
    std::fflush(m_out);
    m_strShown.clear();
}

void CProgressPrinter::Finish()
{
    if (m_strFile.empty())
        return;
    if (!m_strShown.empty()) {
        std::fputs("\n", m_out);
        std::fflush(m_out);
    }
    m_strFile.clear();
    m_strShown.clear();
}

} // namespace yunxia::cli
