// A forget decides per file, from headers alone, and deletes in one POP3 transaction.
#include "ops/ForgetPlan.h"

#include "ops/BackupMailbox.h"

#include <algorithm>
#include <map>

namespace yunxia {

// The plan holds pointers into the catalog, which has to stay alive and unchanged while the plan
// is used. Excluded backups are matched by address, so they must come from the same catalog.
SForgetPlan PlanForget(const SCatalog& catalog, const SRetentionPolicy& policy, bool sealed, std::time_t now,
                       const std::set<const SBackupEntry*>& excluded)
{
    constexpr std::time_t kDay = 24 * 60 * 60;
    SForgetPlan plan;
    std::map<std::string, std::vector<const SBackupEntry*>> byFile;
    for (const SBackupEntry& backup : catalog.m_backups) {
        const bool kind = IsSealedKind(backup.m_eKind) == sealed;
        // A time of 0 means undated. A date 23 hours ahead still takes part, one 25 hours ahead is
        // left untouched.
        if (kind && backup.m_eStatus == EBackupStatus::Complete && backup.m_tTime != 0 && backup.m_tTime <= now + kDay &&
            excluded.count(&backup) == 0)
            byFile[backup.m_strFile].push_back(&backup);
        else
            plan.m_untouched.push_back(&backup);
    }
    for (auto& [file, backups] : byFile) {
        // On equal times the higher message number counts as newer, so the front is the newest in
        // either case.
        std::stable_sort(backups.begin(), backups.end(), [](const SBackupEntry* a, const SBackupEntry* b) {
            return a->m_tTime != b->m_tTime ? a->m_tTime > b->m_tTime : a->m_nNewest > b->m_nNewest;
        });
        std::vector<std::time_t> times;
        for (const SBackupEntry* backup : backups)
            times.push_back(backup->m_tTime);
        std::vector<bool> keep = ApplyRetention(times, policy);
        // A group exists only once a backup was put in it, so front() is there.
        keep.front() = true; // the newest complete backup of a file is never forgotten
        for (std::size_t i = 0; i < backups.size(); ++i)
            (keep[i] ? plan.m_keep : plan.m_remove).push_back(backups[i]);
    }
    // The groups come out in file name order; sorting again by message number mixes the files,
    // newest first.
    auto newestFirst = [](const SBackupEntry* a, const SBackupEntry* b) { return a->m_nNewest > b->m_nNewest; };
    std::sort(plan.m_keep.begin(), plan.m_keep.end(), newestFirst);
    std::sort(plan.m_remove.begin(), plan.m_remove.end(), newestFirst);
    return plan;
}

bool DeleteBackups(IBackupMailbox& mailbox, const std::vector<const SBackupEntry*>& backups, std::string& reason)
{
    std::vector<int> numbers;
    for (const SBackupEntry* backup : backups)
        numbers.insert(numbers.end(), backup->m_messages.begin(), backup->m_messages.end());
    return mailbox.DeleteAndClose(numbers, reason);
}

} // namespace yunxia
