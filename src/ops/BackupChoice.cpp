// Picking the chosen backups out of the catalog; the restore's own checks still decide.
#include "ops/BackupChoice.h"

#include "ops/MailDate.h"
#include "volumes/BackupSelector.h"

#include <algorithm>
#include <map>

namespace yunxia {
namespace {

// ChooseBackups turns ids, a time limit or both into message numbers for the restore. Each
// candidate found goes through the take lambda, which asks Refusal first and then adds either a
// failure or the backup's mails, so both ways of choosing obey the same passphrase rules.
// HasSealed supports the last of these rules by looking for a sealed backup of the same file
// anywhere in the catalog, whatever its status or age.
bool HasSealed(const SCatalog& catalog, const std::string& file)
{
    return std::any_of(catalog.m_backups.begin(), catalog.m_backups.end(),
                       [&](const SBackupEntry& b) { return b.m_strFile == file && IsSealedKind(b.m_eKind); });
}

// Why this backup cannot be taken in this mode; empty when it can.
std::string Refusal(const SCatalog& catalog, const SBackupEntry& backup, bool passphrase, EUnsealedBackups unsealed)
{
    const bool sealed = IsSealedKind(backup.m_eKind);
    if (sealed && !passphrase)
        return std::string(kNeedsPassphraseReason);
    if (!sealed && passphrase)
        return std::string(kPlainSkippedReason);
    // Reached by an unsealed backup only when no passphrase was given, as the test above has
    // turned the other case away.
    if (!sealed && unsealed != EUnsealedBackups::Take && HasSealed(catalog, backup.m_strFile))
        return std::string(kUnsealedRefusedReason);
    return {};
}

} // namespace

SChosenBackups ChooseBackups(const SCatalog& catalog, const SBackupChoice& choice, const std::list<std::string>& wanted,
                             bool passphrase, EUnsealedBackups unsealed)
{
    SChosenBackups chosen;
    auto isWanted = [&](const std::string& file) { return std::find(wanted.begin(), wanted.end(), file) != wanted.end(); };
    auto take = [&](const SBackupEntry& backup) {
        if (std::string why = Refusal(catalog, backup, passphrase, unsealed); !why.empty()) {
            chosen.m_failures.emplace_back(backup.m_strFile, "备份 " + backup.m_strId + "：" + why);
            return;
        }
        chosen.m_messages.insert(backup.m_messages.begin(), backup.m_messages.end());
        if (IsIncrementalKind(backup.m_eKind)) {
            // A snapshot entry has a single mail of its own, so m_nNewest is that mail's number.
            chosen.m_snapshots.insert(backup.m_nNewest);
            for (const SRepoMail& mail : catalog.m_repo.Mails())
                if (mail.m_header.m_eKind == ERepoKind::Key || mail.m_header.m_strFile == backup.m_strFile)
                    chosen.m_messages.insert(mail.m_nMessage);
        }
        // Several ids may pick backups of one file, which is still listed once.
        if (std::find(chosen.m_files.begin(), chosen.m_files.end(), backup.m_strFile) == chosen.m_files.end())
            chosen.m_files.push_back(backup.m_strFile);
    };
    for (const std::string& id : choice.m_ids) {
        // One id can match entries of different files, and each file is judged by itself: one
        // match for each of two files takes both, two matches for one file take neither.
        std::map<std::string, std::vector<const SBackupEntry*>> byFile;
        for (const SBackupEntry& backup : catalog.m_backups)
            if (backup.m_strId == id)
                byFile[backup.m_strFile].push_back(&backup);
        if (byFile.empty())
            chosen.m_failures.emplace_back("", "邮箱中没有编号为 " + id + " 的备份");
        for (const auto& [file, backups] : byFile) {
            if (!isWanted(file))
                chosen.m_failures.emplace_back("", "备份 " + id + " 是 " + file + " 的，这个文件没有选中");
            else if (backups.size() > 1) // headers alike to the second and byte: which one is meant cannot be told
                chosen.m_failures.emplace_back(file, "编号 " + id + " 指的不止一个备份");
            else
                take(*backups.front());
        }
    }
    if (choice.m_before) {
        for (const std::string& file : wanted) {
            const SBackupEntry* newest = nullptr;
            // The limit is exclusive, and a time of 0 is ruled out because an undated backup would
            // otherwise pass as older than any limit. With a limit of 100 and times 120, 90, 90
            // and 0, the first 90 in catalog order wins, since an equal time does not replace it.
            for (const SBackupEntry& backup : catalog.m_backups)
                if (backup.m_strFile == file && IsSealedKind(backup.m_eKind) == passphrase && backup.m_eStatus == EBackupStatus::Complete && backup.m_tTime != 0 &&
                    backup.m_tTime < *choice.m_before && (newest == nullptr || backup.m_tTime > newest->m_tTime))
                    newest = &backup;
            if (newest == nullptr)
                chosen.m_failures.emplace_back(file, "邮箱中没有 " + LocalDateTimeText(*choice.m_before) + " 之前的完整备份");
            else
                take(*newest);
        }
    }
    return chosen;
}

} // namespace yunxia
