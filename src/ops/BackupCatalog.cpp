// The mailbox's backups from headers: one TOP per message, nothing downloaded.
#include "ops/BackupCatalog.h"

#include "ops/BackupMailbox.h"
#include "ops/MailDate.h"
#include "ops/QQDataJob.h"
#include "volumes/Sha256.h"
#include "volumes/VolumeHeader.h"

#include <algorithm>
#include <map>
#include <set>
#include <strings.h>

namespace yunxia {
namespace {

// ReadCatalog walks the mailbox from the highest message number down and offers each header to the
// repository catalog first, then to IdentifyMessage. A repository mail leaves its size in
// m_repoSizes, a written mail becomes an entry at once, and a volume joins the group of its set,
// which turns into an entry only after the loop, when all its volumes were seen. What nobody
// claims is added to the counters of other mails. The totals read the repository sizes and the
// entries together, so they must take care not to count a snapshot twice.
constexpr const char* kDataFiles[] = { "user.db", "msg.db" };

// Four digest bytes make 8 hex digits, the same length as the prefixes cut from set and repository
// ids, so one id field serves all kinds.
std::string ShortHash(std::string_view text)
{
    const Sha256Digest digest = Sha256Of({ reinterpret_cast<const unsigned char*>(text.data()), text.size() });
    return HexText({ digest.data(), 4 });
}

// Collects one volume set during the walk. m_first holds the fields of the first volume met,
// against which the others are compared, and m_bConflict is never cleared once set.
struct SSetGroup {
    SBackupEntry m_entry;
    SVolumeHeader m_first;
    std::set<std::uint32_t> m_indices;
    bool m_bConflict = false;
};

// A repository mail the catalog kept is ours; a snapshot is a backup of its own.
bool AddRepoMail(SCatalog& catalog, int n, std::uint64_t size, std::string_view header)
{
    const std::vector<SRepoMail>& kept = catalog.m_repo.Mails();
    // Relies on being called straight after m_repo.Add for the same message: only then does a last
    // kept mail with this number mean that Add accepted it.
    if (kept.empty() || kept.back().m_nMessage != n)
        return false;
    // Recorded before the snapshot test, because packs and keys count in the totals though they
    // get no entry.
    catalog.m_repoSizes[n] = size;
    const SRepoHeader& h = kept.back().m_header;
    if (h.m_eKind != ERepoKind::Snapshot)
        return true;
    SBackupEntry entry;
    entry.m_strId = RepoIdText(h.m_id).substr(0, 8);
    entry.m_strFile = h.m_strFile;
    entry.m_tTime = ParseMailDate(HeaderField(header, "Date")).value_or(0);
    entry.m_eKind = h.IsSealed() ? EBackupKind::SealedIncremental : EBackupKind::Incremental;
    entry.m_messages = { n };
    entry.m_uBytes = size;
    entry.m_nNewest = n;
    catalog.m_backups.push_back(std::move(entry));
    return true;
}

} // namespace

int SCatalog::OurMails() const
{
    int count = static_cast<int>(m_repoSizes.size()); // snapshots, packs and keys, each once
    // Incremental entries are skipped since their snapshot mails are in m_repoSizes already: three
    // repository mails, one of them a snapshot, and a set of four volumes give 3 + 4 = 7.
    for (const SBackupEntry& backup : m_backups)
        if (!IsIncrementalKind(backup.m_eKind))
            count += static_cast<int>(backup.m_messages.size());
    return count;
}

std::uint64_t SCatalog::OurBytes() const
{
    std::uint64_t bytes = 0;
    for (const auto& [message, size] : m_repoSizes)
        bytes += size;
    for (const SBackupEntry& backup : m_backups)
        if (!IsIncrementalKind(backup.m_eKind))
            bytes += backup.m_uBytes;
    return bytes;
}

std::pair<int, std::uint64_t> SCatalog::NeededMails() const
{
    // Snapshots of one chain can share mails, so numbers are gathered in a set before counting:
    // snapshots 9 and 7 that both need mail 5 give {5, 7, 9}, three mails and not four.
    std::set<int> repo;
    std::pair<int, std::uint64_t> needed { 0, 0 };
    for (const SBackupEntry& backup : m_backups) {
        if (!IsIncrementalKind(backup.m_eKind)) {
            needed.first += static_cast<int>(backup.m_messages.size());
            needed.second += backup.m_uBytes;
            continue;
        }
        repo.insert(backup.m_messages.begin(), backup.m_messages.end());
        repo.insert(backup.m_needs.begin(), backup.m_needs.end());
    }
    for (int n : repo) {
        ++needed.first;
        auto size = m_repoSizes.find(n);
        // A number without a recorded size still counts as a mail but adds no bytes.
        needed.second += size == m_repoSizes.end() ? 0 : size->second;
    }
    return needed;
}

std::string HeaderField(std::string_view header, std::string_view name)
{
    std::string value;
    bool inField = false;
    while (!header.empty()) {
        std::size_t end = header.find('\n');
        std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break;
        // A folded line keeps its leading blank and loses only its line end, so "a" continued by "
        // b" reads "a b". Lines continuing another field fall through and match no name.
        if (inField && (line[0] == ' ' || line[0] == '\t')) {
            value.append(line);
            continue;
        }
        if (inField)
            break;
        // The size test makes the index valid, and the colon right after the name keeps "Date"
        // from matching a longer field name that starts alike. Case is ignored.
        if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            inField = true;
            value.assign(line.substr(name.size() + 1));
        }
    }
    const std::size_t first = value.find_first_not_of(" \t");
    // A field that holds only blanks gives the same empty string as an absent one.
    return first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// An empty m_strId in the result is how the caller learns that the message is not ours; m_time may
// be set even then.
SMessageBackup IdentifyMessage(std::uint32_t qq, std::string_view header, std::uint64_t size)
{
    SMessageBackup found;
    const std::string date = HeaderField(header, "Date");
    found.m_time = ParseMailDate(date);
    const SVolumeParse volume = ParseVolumeHeaders(header);
    if (volume.m_eStatus == EVolumeParse::Ok) {
        if (volume.m_header.m_uQQ == qq) {
            found.m_strId = volume.m_header.m_strSetId.substr(0, 8);
            found.m_strFile = volume.m_header.m_strFile;
        }
        return found;
    }
    // A header that claims to be a volume but does not parse stops here, so it is never taken for
    // a written mail by its file tag.
    if (volume.m_eStatus != EVolumeParse::NotVolume)
        return found;
    for (const char* file : kDataFiles) {
        if (header.find(FileTag(qq, file)) == std::string_view::npos)
            continue;
        const std::string messageId = HeaderField(header, "Message-ID");
        // Without a Message-ID, two mails with the same Date and size get the same id;
        // ChooseBackups refuses such an id when both are of one file.
        found.m_strId = ShortHash(messageId.empty() ? date + "\n" + std::to_string(size) : messageId);
        found.m_strFile = file;
        return found;
    }
    return found;
}

bool ReadCatalog(IBackupMailbox& mailbox, std::uint32_t qq, SCatalog& catalog, std::string& reason)
{
    // Starts from nothing, so a catalog that is read again keeps no old entries or counts.
    catalog = {};
    catalog.m_repo = CRepoCatalog(qq);
    std::map<std::string, SSetGroup> sets; // by set id and file
    std::string header;
    // Counting down puts each set's message numbers in newest-first order and makes the first
    // volume met the set's newest.
    for (int n = mailbox.Count(); n >= 1; --n) {
        const std::uint64_t size = mailbox.Size(n);
        if (!mailbox.Header(n, header)) {
            // Tells one refused header from a session that is over: the first is counted and
            // passed by, the second ends the reading with a reason.
            if (!mailbox.IsUsable()) {
                reason = mailbox.FailureReason();
                return false;
            }
            ++catalog.m_nOtherMails; // a message the server would not show is left alone
            catalog.m_uOtherBytes += size;
            continue;
        }
        // True alone does not mean the mail was kept; AddRepoMail finds that out, and either way
        // the message is not tried as a volume or written mail.
        if (catalog.m_repo.Add(n, header)) {
            if (!AddRepoMail(catalog, n, size, header)) {
                ++catalog.m_nOtherMails; // malformed, or another number's
                catalog.m_uOtherBytes += size;
            }
            continue;
        }
        const SMessageBackup message = IdentifyMessage(qq, header, size);
        if (message.m_strId.empty()) {
            ++catalog.m_nOtherMails;
            catalog.m_uOtherBytes += size;
            continue;
        }
        const std::time_t when = message.m_time.value_or(0);
        const SVolumeParse volume = ParseVolumeHeaders(header);
        // The message has an id by now, so a header that is no valid volume can only be a written
        // mail.
        if (volume.m_eStatus != EVolumeParse::Ok) {
            SBackupEntry entry;
            entry.m_strId = message.m_strId;
            entry.m_strFile = message.m_strFile;
            entry.m_tTime = when;
            entry.m_messages = { n };
            entry.m_uBytes = size;
            entry.m_nNewest = n;
            catalog.m_backups.push_back(std::move(entry));
            continue;
        }
        const SVolumeHeader& fields = volume.m_header;
        // The key holds the full set id, so two sets whose ids share their first 8 characters stay
        // apart, though they show the same short id.
        auto [it, fresh] = sets.try_emplace(fields.m_strSetId + "/" + fields.m_strFile);
        SSetGroup& group = it->second;
        if (fresh) {
            group.m_first = fields;
            group.m_entry.m_strId = message.m_strId;
            group.m_entry.m_strFile = fields.m_strFile;
            group.m_entry.m_eKind = fields.IsSealed() ? EBackupKind::Sealed : EBackupKind::VolumeSet;
            group.m_entry.m_uFileSize = fields.SetTotal();
            group.m_entry.m_nNewest = n;
        } else if (!group.m_first.SameSetFields(fields)) {
            group.m_bConflict = true;
        }
        if (!group.m_indices.insert(fields.m_uIndex).second)
            group.m_bConflict = true; // a volume twice: a copy or a planted one
        // The set takes the latest Date among its volumes; one without a readable Date counts as 0
        // and cannot lower it.
        group.m_entry.m_tTime = std::max(group.m_entry.m_tTime, when);
        group.m_entry.m_messages.push_back(n);
        group.m_entry.m_volumes.push_back({ n, fields });
        group.m_entry.m_uBytes += size;
    }
    for (auto& [key, group] : sets) {
        SBackupEntry& entry = group.m_entry;
        std::sort(entry.m_volumes.begin(), entry.m_volumes.end(),
                  [](const SVolumeRef& a, const SVolumeRef& b) { return a.m_header.m_uIndex < b.m_header.m_uIndex; });
        // Conflict is tested first: with a count of 3, two distinct indices mean incomplete, but a
        // repeated index means damaged even when all three are there.
        if (group.m_bConflict)
            entry.m_eStatus = EBackupStatus::Damaged;
        else if (group.m_indices.size() != group.m_first.m_uCount)
            entry.m_eStatus = EBackupStatus::Incomplete;
        catalog.m_backups.push_back(std::move(entry));
    }
    // Sets were appended after all the other entries, so sorting is what mixes the kinds by newest
    // message.
    std::sort(catalog.m_backups.begin(), catalog.m_backups.end(),
              [](const SBackupEntry& a, const SBackupEntry& b) { return a.m_nNewest > b.m_nNewest; });
    return true;
}

std::string_view KindName(EBackupKind kind)
{
    switch (kind) {
    case EBackupKind::Written: return "written";
    case EBackupKind::VolumeSet: return "volumes";
    case EBackupKind::Sealed: return "sealed";
    case EBackupKind::Incremental: return "incremental";
    case EBackupKind::SealedIncremental: return "sealed-incremental";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new kind is not handled.
    return "";
}

std::string_view StatusName(EBackupStatus status)
{
    switch (status) {
    case EBackupStatus::Complete: return "complete";
    case EBackupStatus::Incomplete: return "incomplete";
    case EBackupStatus::Damaged: return "damaged";
    }
    return "";
}

std::string_view KindText(EBackupKind kind)
{
    switch (kind) {
    case EBackupKind::Written: return "单封邮件";
    case EBackupKind::VolumeSet: return "分卷";
    case EBackupKind::Sealed: return "加密分卷";
    case EBackupKind::Incremental: return "增量";
    case EBackupKind::SealedIncremental: return "加密增量";
    }
    return "";
}

std::string_view StatusText(EBackupStatus status)
{
    switch (status) {
    case EBackupStatus::Complete: return "完整";
    case EBackupStatus::Incomplete: return "不完整";
    case EBackupStatus::Damaged: return "损坏";
    }
    return "";
}

} // namespace yunxia
