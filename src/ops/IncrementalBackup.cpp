#include "ops/IncrementalBackup.h"

#include "mail/FileByteSource.h"
#include "ops/OperationProgress.h"
#include "ops/RepoMailbox.h"
#include "ops/RepoMailSend.h"
#include "ops/VolumeSend.h"
#include "platform/Cancellation.h"
#include "repo/Pack.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace yunxia {

namespace {

// What a scan needs to see of a pack left by a cut-short backup is in its table; fetching
// more than this many such packs would cost more than sending their chunks again.
constexpr std::size_t kMostLoosePacks = 16;
// A pack is held in memory while it fills and again while it is sealed and sent: two copies of
// this stay well inside the program's 64 MiB.
constexpr std::uint64_t kMostPackPayload = 8u << 20;
constexpr std::uint64_t kLeastPackPayload = 32u << 10;
// The Date line's zone may change length; a server counts the CR LF before the end mark.
constexpr std::uint64_t kMailSlack = 16 + 2;
// Sequences stay far from overflow, whatever a planted header claims.
constexpr std::uint64_t kMostSequence = 1ull << 53;

// Reads exactly out.size() bytes unless the file ends first; false on a read error.
bool ReadFull(IByteSource& source, std::span<unsigned char> out, std::size_t& got)
{
    got = 0;
    while (got < out.size()) {
        std::size_t n = 0;
        if (!source.Read(out.data() + got, out.size() - got, n))
            return false;
        if (n == 0)
            break;
        got += n;
    }
    return true;
}

} // namespace

CIncrementalBackup::CIncrementalBackup(const SOperationSnapshot& snapshot)
    : m_snapshot(snapshot), m_bSealed(!snapshot.m_strBackupPassphrase.empty()),
      m_passphraseKeys(snapshot.m_strBackupPassphrase), m_catalog(snapshot.m_uUserQQ)
{
}

bool CIncrementalBackup::ReadMailbox(std::string& reason)
{
    std::unique_ptr<IBackupMailbox> opened = MakeBackupMailbox(m_snapshot);
    IBackupMailbox& mailbox = *opened;
    if (!mailbox.Open()) {
        reason = "无法读取邮箱（" + mailbox.FailureReason() + "）";
        return false;
    }
    if (!ScanRepository(mailbox, m_catalog)) {
        reason = IsThreadCancelled() ? "" : "无法读取邮箱（" + mailbox.FailureReason() + "）";
        return false;
    }
    if (m_bSealed) {
        m_keys = OpenRepoKeys(mailbox, m_catalog, m_snapshot.m_uUserQQ, m_passphraseKeys);
        // The newest key that opens seals this run; the others still name older chunks.
        if (!m_keys.empty())
            m_key = 0;
    }
    for (const std::string& name : m_snapshot.m_listFileNames) {
        if (!ReadFileBase(mailbox, name, m_bases[name])) {
            reason = IsThreadCancelled() ? "" : "无法读取邮箱（" + mailbox.FailureReason() + "）";
            return false;
        }
    }
    mailbox.Close();
    return true;
}

bool CIncrementalBackup::ReadFileBase(IBackupMailbox& mailbox, const std::string& name, SBase& base)
{
    const CRepoKey* key = m_key ? &m_keys[*m_key] : nullptr;
    const std::vector<SRepoMail> snapshots = m_catalog.Snapshots(name, m_bSealed);
    for (const SRepoMail& mail : snapshots)
        base.m_uNextSequence = std::max(base.m_uNextSequence, std::min(mail.m_header.m_uSequence, kMostSequence) + 1);
    int parentMessage = 0;
    // The newest snapshot that opens with this run's key is the parent; its chunks are known
    // where their packs are still in the mailbox.
    for (const SRepoMail& mail : snapshots) {
        if (m_bSealed && (key == nullptr || mail.m_header.m_key != key->Id()))
            continue;
        std::string why;
        base.m_parent = LoadSnapshot(mailbox, m_catalog, mail, m_keys, why);
        if (!mailbox.IsUsable() || IsThreadCancelled())
            return false;
        if (base.m_parent) {
            parentMessage = mail.m_nMessage;
            break;
        }
    }
    std::set<RepoId> present;
    if (base.m_parent) {
        for (std::size_t i = 0; i < base.m_parent->m_chunks.size(); ++i) {
            const RepoId& pack = base.m_parent->m_packs[i];
            if (present.count(pack) == 0 && m_catalog.Claimants(ERepoKind::Pack, name, pack).empty())
                continue;
            present.insert(pack);
            base.m_known.emplace(base.m_parent->m_chunks[i], pack);
        }
    }
    if (m_bSealed && key == nullptr)
        return true;
    // Packs newer than the parent that it does not name: a backup cut short left them.
    std::size_t loose = 0;
    std::set<RepoId> seen = present;
    for (const SRepoMail& mail : m_catalog.Packs(name)) {
        if (mail.m_nMessage < parentMessage || loose == kMostLoosePacks)
            break;
        if (seen.count(mail.m_header.m_id) != 0 || mail.m_header.IsSealed() != m_bSealed
            || (key != nullptr && mail.m_header.m_key != key->Id()))
            continue;
        ++loose;
        Bytes payload;
        std::string why;
        if (!FetchRepoPayload(mailbox, mail, payload, why)) {
            if (!mailbox.IsUsable())
                return false;
            continue;
        }
        std::optional<SOpenedPack> pack = OpenPack(std::move(payload), m_snapshot.m_uUserQQ, name, mail.m_header.m_id, key, why);
        if (!pack)
            continue;
        seen.insert(mail.m_header.m_id);
        const CChunkIds ids(key);
        for (const SPackEntry& entry : pack->m_entries)
            if (pack->Chunk(entry, ids))
                base.m_known.emplace(entry.m_id, mail.m_header.m_id);
    }
    return true;
}

bool CIncrementalBackup::SendMail(IMailDrop& drop, const SRepoHeader& header, const Bytes& payload,
                                  const std::string& name, std::string& reason)
{
    std::uint64_t composed = 0;
    if (!SendRepoMail(drop, m_snapshot.m_strBackMailName, header, payload, name, composed, reason))
        return false;
    ++m_uMails;
    m_uBytes += composed;
    return true;
}

std::string CIncrementalBackup::LastSummary() const
{
    return std::to_string(m_uMails) + " 封邮件，共 " + std::to_string(m_uBytes) + " 字节";
}

bool CIncrementalBackup::EnsureKey(IMailDrop& drop, std::string& reason)
{
    if (!m_bSealed || m_key)
        return true;
    // No key mail opens with this passphrase: a new repository key, kept in a key mail
    // wrapped by the passphrase (derived once for this run).
    SSealParams params = NewSealParams();
    const CSealKey* wrapping = m_passphraseKeys.Key(params, reason);
    if (wrapping == nullptr)
        return false;
    CRepoKey key = CRepoKey::Generate();
    SRepoHeader header;
    header.m_eKind = ERepoKind::Key;
    header.m_uQQ = m_snapshot.m_uUserQQ;
    header.m_id = key.Id();
    if (!SendMail(drop, header, key.KeyMailPayload(m_snapshot.m_uUserQQ, params, *wrapping), "", reason))
        return false;
    m_keys.insert(m_keys.begin(), std::move(key));
    m_key = 0;
    return true;
}

bool CIncrementalBackup::Send(IMailDrop& drop, const std::string& name, std::uint64_t cap, std::string& reason)
{
    m_uMails = m_uBytes = 0;
    if (!EnsureKey(drop, reason))
        return false;
    const CRepoKey* key = m_key ? &m_keys[*m_key] : nullptr;
    SBase& base = m_bases[name];

    SRepoHeader packHeader;
    packHeader.m_eKind = ERepoKind::Pack;
    packHeader.m_uQQ = m_snapshot.m_uUserQQ;
    packHeader.m_strFile = name;
    if (key != nullptr)
        packHeader.m_key = key->Id();
    // The largest pack payload whose mail fits the cap.
    std::uint64_t budget = kMostPackPayload;
    if (cap != 0) {
        const SBackupMailFields fields = RepoMailFields(m_snapshot.m_strBackMailName, packHeader);
        std::uint64_t low = 0, high = kMostPackPayload;
        while (low < high) {
            const std::uint64_t mid = (low + high + 1) / 2;
            if (CBackupMailSource::ComposedSize(fields, mid) + kMailSlack <= cap)
                low = mid;
            else
                high = mid - 1;
        }
        budget = low;
    }
    if (budget < kLeastPackPayload) {
        reason = "邮件大小上限太小，放不下一个数据包";
        return false;
    }

    CFileByteSource file(m_snapshot.DataPath(name));
    if (!file.IsOpen()) {
        reason = file.Error();
        return false;
    }
    SSnapshot snapshot;
    snapshot.m_uQQ = m_snapshot.m_uUserQQ;
    snapshot.m_strFile = name;
    snapshot.m_uTime = static_cast<std::uint64_t>(std::time(nullptr));
    snapshot.m_uSequence = base.m_parent ? std::max(base.m_parent->m_uSequence + 1, base.m_uNextSequence) : base.m_uNextSequence;
    snapshot.m_id = NewRepoId();
    snapshot.m_uFileSize = file.Size();

    const CChunkIds ids(key);
    CSha256 whole;
    std::optional<CPackWriter> pack;
    std::map<ChunkId, RepoId> added; // chunks this run sent or is about to
    std::uint64_t read = 0;
    auto flush = [&]() {
        if (!pack || pack->Empty())
            return true;
        packHeader.m_id = pack->Id();
        const Bytes payload = pack->Finish(m_snapshot.m_uUserQQ, name, key);
        pack.reset();
        return SendMail(drop, packHeader, payload, name, reason);
    };
    Bytes chunk(kChunkSize);
    while (true) {
        if (IsThreadCancelled())
            return false;
        std::size_t got = 0;
        if (!ReadFull(file, chunk, got)) {
            reason = file.Error();
            return false;
        }
        if (got == 0)
            break;
        const std::span<const unsigned char> bytes(chunk.data(), got);
        whole.Update(bytes);
        read += got;
        const ChunkId id = ids.Of(bytes);
        auto known = base.m_known.find(id);
        auto sent = added.find(id);
        RepoId where {};
        if (known != base.m_known.end()) {
            where = known->second;
        } else if (sent != added.end()) {
            where = sent->second;
        } else {
            if (pack && pack->PlainSize() + got + 64 + SealOverhead() > budget && !flush())
                return false;
            if (!pack)
                pack.emplace(NewRepoId(), static_cast<std::size_t>(budget) + 2 * kChunkSize);
            pack->Add(id, bytes);
            where = pack->Id();
            added.emplace(id, where);
        }
        snapshot.m_chunks.push_back(id);
        snapshot.m_packs.push_back(where);
        ReportProgress(name, true, read, snapshot.m_uFileSize);
        if (got < chunk.size())
            break;
    }
    if (read != snapshot.m_uFileSize) {
        reason = "文件在备份中途被改动了";
        return false;
    }
    if (!flush())
        return false;
    snapshot.m_fileSha = whole.Final();

    SRepoHeader header;
    header.m_eKind = ERepoKind::Snapshot;
    header.m_uQQ = snapshot.m_uQQ;
    header.m_strFile = name;
    header.m_id = snapshot.m_id;
    header.m_uSequence = snapshot.m_uSequence;
    if (key != nullptr)
        header.m_key = key->Id();
    const SSnapshot* parent = base.m_parent ? &*base.m_parent : nullptr;
    if (!SendMail(drop, header, EncodeSnapshot(snapshot, parent, key), name, reason))
        return false;
    // What this run sent is known to a later file of the same name (none in one run today).
    for (const auto& [id, where] : added)
        base.m_known.emplace(id, where);
    base.m_parent = std::move(snapshot);
    return true;
}

} // namespace yunxia
