#include "ops/SnapshotRestore.h"

#include "ops/OperationProgress.h"
#include "platform/Cancellation.h"
#include "platform/ErrorText.h"
#include "platform/FileSystem.h"
#include "repo/Pack.h"

#include <algorithm>
#include <map>
#include <set>

namespace yunxia {

namespace {

// Where each chunk id goes in the file.
using Places = std::map<ChunkId, std::vector<std::uint64_t>>;

std::string WriteFailure(const CReplacementFile& file) { return "无法写入文件：" + FileErrorText(file.LastError()); }

} // namespace

bool RestoreSnapshot(IBackupMailbox& session, const CRepoCatalog& catalog, const SSnapshot& snapshot, const CRepoKey* key,
                     const std::string& targetPath, std::string& why)
{
    // Every pack must be there before anything is fetched: a missing one fails at once.
    std::vector<RepoId> packs(snapshot.m_packs.begin(), snapshot.m_packs.end());
    std::sort(packs.begin(), packs.end());
    packs.erase(std::unique(packs.begin(), packs.end()), packs.end());
    for (const RepoId& pack : packs)
        if (catalog.Claimants(ERepoKind::Pack, snapshot.m_strFile, pack).empty()) {
            why = "缺少数据包 " + RepoIdText(pack).substr(0, 8);
            return false;
        }

    Places places;
    for (std::uint64_t i = 0; i < snapshot.m_chunks.size(); ++i)
        places[snapshot.m_chunks[i]].push_back(i);
    std::uint64_t missing = snapshot.m_chunks.size();

    CReplacementFile file(targetPath);
    if (!file.Open()) {
        why = "无法创建临时文件：" + FileErrorText(file.LastError());
        return false;
    }
    const CChunkIds ids(key);
    const std::uint64_t size = snapshot.m_uFileSize;
    std::uint64_t done = 0;
    for (const RepoId& pack : packs) {
        bool opened = false;
        std::string packWhy;
        for (const SRepoMail& mail : catalog.Claimants(ERepoKind::Pack, snapshot.m_strFile, pack)) {
            if (IsThreadCancelled() || !session.IsUsable()) {
                why = session.IsUsable() ? "" : session.FailureReason();
                return false;
            }
            if (mail.m_header.IsSealed() != (key != nullptr) || (key && *mail.m_header.m_key != key->Id()))
                continue;
            Bytes payload;
            if (!FetchRepoPayload(session, mail, payload, packWhy))
                continue;
            std::optional<SOpenedPack> opened_pack =
                OpenPack(std::move(payload), snapshot.m_uQQ, snapshot.m_strFile, pack, key, packWhy);
            if (!opened_pack)
                continue;
            for (const SPackEntry& entry : opened_pack->m_entries) {
                auto wanted = places.find(entry.m_id);
                if (wanted == places.end())
                    continue;
                std::optional<Bytes> chunk = opened_pack->Chunk(entry, ids);
                if (!chunk)
                    continue;
                for (std::uint64_t index : wanted->second) {
                    const std::uint64_t offset = index * snapshot.m_uChunkSize;
                    if (chunk->size() != std::min<std::uint64_t>(snapshot.m_uChunkSize, size - offset))
                        continue;
                    if (!file.WriteAt(offset, *chunk)) {
                        why = WriteFailure(file);
                        return false;
                    }
                    --missing;
                    done += chunk->size();
                }
                places.erase(wanted);
            }
            ReportProgress(snapshot.m_strFile, false, done, size);
            opened = true;
            break;
        }
        if (!opened) {
            why = "数据包 " + RepoIdText(pack).substr(0, 8) + " 损坏（" + packWhy + "）";
            return false;
        }
    }
    if (missing != 0) {
        why = "快照中的 " + std::to_string(missing) + " 个数据块在数据包中找不到";
        return false;
    }
    // The chunks checked one by one; the whole file is checked as it will stand.
    CSha256 hash;
    Bytes buffer(1u << 20);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        if (!file.ReadAt(at, std::span(buffer).first(n))) {
            why = WriteFailure(file);
            return false;
        }
        hash.Update(std::span(buffer).first(n));
        at += n;
    }
    if (hash.Final() != snapshot.m_fileSha) {
        why = "恢复出的文件的 SHA-256 与快照不符";
        return false;
    }
    if (IsThreadCancelled())
        return false;
    if (!file.Commit()) {
        why = WriteFailure(file);
        return false;
    }
    return true;
}

} // namespace yunxia
