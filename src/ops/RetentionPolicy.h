#pragma once
// Which backups a forget keeps: restic's rules, applied to the backups of one file.
#include <ctime>
#include <vector>

namespace yunxia {

struct SRetentionPolicy {
    int m_nLast = 0;
    int m_nDaily = 0;
    int m_nWeekly = 0;
    int m_nMonthly = 0;

    bool IsEmpty() const { return m_nLast <= 0 && m_nDaily <= 0 && m_nWeekly <= 0 && m_nMonthly <= 0; }
};

// times: the backups' times, newest first. Entry i of the result tells whether backup i stays.
// --keep-last keeps the newest N; each of daily, weekly (ISO week) and monthly keeps the newest
// backup of each of the N most recent days, weeks or months that have one, in local time.
// A backup stays when any rule keeps it. An empty policy keeps everything.
std::vector<bool> ApplyRetention(const std::vector<std::time_t>& times, const SRetentionPolicy& policy);

} // namespace yunxia
