#include "ops/IncrementalBackup.h"

#include "mail/FileByteSource.h"
#include "ops/OperationProgress.h"
#include "ops/RepoMailbox.h"
#include "ops/RepoMailSend.h"
#include "platform/Cancellation.h"
#include "repo/FilePacker.h"
#include "repo/Pack.h"

#include <algorithm>
#include <ctime>
#include <set>

namespace yunxia {

namespace {

// What a scan needs to see of a pack left by a cut-short backup is in its table; fetching
// more than this many such packs would cost more than sending their chunks again.
constexpr std::size_t kMostLoosePacks = 16;
// A pack is held in memory while it fills and while it is sent (sealing and its table take no
// copy): two of these stay well inside the program's 64 MiB.
constexpr std::uint64_t kMostPackPayload = 8u << 20;
constexpr std::uint64_t kLeastPackPayload = 32u << 10;
// The Date line's zone may change length; a server counts the CR LF before the end mark.
constexpr std::uint64_t kMailSlack = 16 + 2;
// Sequences stay far from overflow, whatever a planted header claims.
constexpr std::uint64_t kMostSequence = 1ull << 53;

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
    m_damaged = ReadDamagedPacks(m_snapshot.m_strCacheHome, m_snapshot.m_uUserQQ);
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
        base.m_parentChunks = std::make_unique<CChunkSet>(base.m_parent->m_chunks);
        for (std::size_t i = 0; i < base.m_parent->m_chunks.size(); ++i) {
            const RepoId& pack = base.m_parent->m_packs[i];
            if (present.count(pack) == 0
                && (m_catalog.Claimants(ERepoKind::Pack, name, pack).empty() || m_damaged.count({ name, pack }) != 0))
                continue;
            present.insert(pack);
            base.m_parentChunks->Insert(static_cast<std::uint32_t>(i));
        }
    }
    base.m_looseChunks = std::make_unique<CChunkSet>(base.m_looseIds);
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
        for (const SPackEntry& entry : pack->m_entries) {
            if (!pack->Chunk(entry, ids) || base.Find(entry.m_id))
                continue;
            base.m_looseIds.push_back(entry.m_id);
            base.m_loosePacks.push_back(mail.m_header.m_id);
            base.m_looseChunks->Insert(static_cast<std::uint32_t>(base.m_looseIds.size() - 1));
        }
    }
    return true;
}

std::optional<RepoId> CIncrementalBackup::SBase::Find(const ChunkId& id) const
{
    if (m_parentChunks)
        if (std::optional<std::uint32_t> at = m_parentChunks->Find(id))
            return m_parent->m_packs[*at];
    if (m_looseChunks)
        if (std::optional<std::uint32_t> at = m_looseChunks->Find(id))
            return m_loosePacks[*at];
    return std::nullopt;
}

bool CIncrementalBackup::SendMail(IMailDrop& drop, CDeliveryPipe* pipe, const SRepoHeader& header, const Bytes& payload,
                                  const std::string& name, std::uint64_t from, std::uint64_t to, std::uint64_t total,
                                  std::string& reason)
{
    std::uint64_t composed = 0;
    if (!SendRepoMail(drop, pipe, m_snapshot.m_strBackMailName, header, payload, { name, from, to, total }, composed, reason))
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
    const Bytes payload = key.KeyMailPayload(m_snapshot.m_uUserQQ, params, *wrapping);
    header.m_uPayloadSize = payload.size();
    header.m_payloadSha = Sha256Of(payload);
    if (!SendMail(drop, nullptr, header, payload, "", 0, 0, 0, reason))
        return false;
    m_keys.insert(m_keys.begin(), std::move(key));
    m_key = 0;
    return true;
}

bool CIncrementalBackup::Send(IMailDrop& drop, const CDeliveryPipe::Opener& openSecond, const std::string& name,
                              std::uint64_t cap, std::string& reason)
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

    // The file is read, cut, digested and packed beside this thread, which sends each pack as
    // it is finished.
    SPackerSetup setup;
    setup.m_uQQ = m_snapshot.m_uUserQQ;
    setup.m_strFile = name;
    setup.m_pKey = key;
    setup.m_uBudget = budget;
    setup.m_known = [&base](const ChunkId& id) { return base.Find(id); };
    std::optional<CFilePacker> packer(std::in_place, file, std::move(setup));
    // The first pack tells whether more follow: a second connection only pays for several.
    std::optional<CDeliveryPipe> pipe;
    std::uint64_t done = 0;
    while (std::optional<SFinishedPack> pack = packer->Next()) {
        if (IsThreadCancelled())
            return false;
        if (!pipe)
            pipe.emplace(drop, packer->MoreComing() ? openSecond : CDeliveryPipe::Opener());
        packHeader.m_id = pack->m_id;
        packHeader.m_uPayloadSize = pack->m_payload.size();
        packHeader.m_payloadSha = pack->m_payloadSha;
        if (!SendMail(drop, &*pipe, packHeader, pack->m_payload, name, done, pack->m_uFileDone, snapshot.m_uFileSize, reason))
            return false;
        done = pack->m_uFileDone;
        packer->Recycle(std::move(pack->m_payload));
    }
    if (!packer->Result(snapshot.m_chunks, snapshot.m_packs, snapshot.m_fileSha, reason))
        return false;
    packer.reset(); // its buffers, before the snapshot is made
    // The snapshot names the packs only once the server took every one of them.
    if (pipe && !pipe->Flush(reason))
        return false;

    SRepoHeader header;
    header.m_eKind = ERepoKind::Snapshot;
    header.m_uQQ = snapshot.m_uQQ;
    header.m_strFile = name;
    header.m_id = snapshot.m_id;
    header.m_uSequence = snapshot.m_uSequence;
    if (key != nullptr)
        header.m_key = key->Id();
    const SSnapshot* parent = base.m_parent ? &*base.m_parent : nullptr;
    const Bytes payload = EncodeSnapshot(snapshot, parent, key);
    header.m_uPayloadSize = payload.size();
    header.m_payloadSha = Sha256Of(payload);
    const std::uint64_t size = snapshot.m_uFileSize;
    if (!SendMail(drop, pipe ? &*pipe : nullptr, header, payload, name, size, size, size, reason) || (pipe && !pipe->Flush(reason)))
        return false;
    // What this run sent is known to a later file of the same name (none in one run today).
    base.m_parent = std::move(snapshot);
    base.m_parentChunks = std::make_unique<CChunkSet>(base.m_parent->m_chunks);
    for (std::size_t i = 0; i < base.m_parent->m_chunks.size(); ++i)
        base.m_parentChunks->Insert(static_cast<std::uint32_t>(i));
    return true;
}

} // namespace yunxia
