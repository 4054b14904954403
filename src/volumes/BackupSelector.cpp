#include "volumes/BackupSelector.h"

#include "volumes/SealLayout.h"

namespace yunxia {

std::vector<std::uint64_t> SCandidate::PayloadSizes() const
{
    std::vector<std::uint64_t> sizes;
    for (const SVolumeRef& v : m_volumes)
        sizes.push_back(v.m_header.m_uPayloadSize);
    return sizes;
}

CBackupSelector::CBackupSelector(std::uint32_t qq, std::string fileName, bool havePassphrase)
    : m_uQQ(qq), m_strFile(std::move(fileName)), m_bPassphrase(havePassphrase)
{
}

bool CBackupSelector::Accept(int message)
{
    if (m_bScanEnded || (m_bAnyAdded && message >= m_nLast))
        return false;
    m_nLast = message;
    m_bAnyAdded = true;
    return true;
}

void CBackupSelector::Skip(int message, const std::string& setId, std::string reason)
{
    m_skipped.push_back({ message, setId, std::move(reason) });
}

void CBackupSelector::Drop(const std::string& setId, std::string reason)
{
    auto it = m_sets.find(setId);
    if (it == m_sets.end())
        return;
    Skip(it->second.m_nNewest, setId, std::move(reason));
    m_live.erase(it->second.m_nNewest);
    m_sets.erase(it);
    m_dead.insert(setId);
}

bool CBackupSelector::AddSingle(int message)
{
    if (!Accept(message))
        return false;
    if (m_bPassphrase)
        Skip(message, "", std::string(kPlainSkippedReason));
    else
        m_live.emplace(message, "");
    return true;
}

bool CBackupSelector::AddVolume(int message, const SVolumeHeader& header)
{
    if (!Accept(message))
        return false;
    const std::string& id = header.m_strSetId;
    if (header.m_uQQ != m_uQQ || header.m_strFile != m_strFile || id.empty() || m_dead.count(id) != 0)
        return true;
    auto it = m_sets.find(id);
    if (it == m_sets.end()) {
        if (m_bPassphrase != header.IsSealed()) {
            m_dead.insert(id);
            m_bSkippedSealed = m_bSkippedSealed || header.IsSealed();
            Skip(message, id, std::string(header.IsSealed() ? kNeedsPassphraseReason : kPlainSkippedReason));
            return true;
        }
        SSetState& set = m_sets[id];
        set.m_nNewest = message;
        set.m_first = header;
        set.m_volumes[header.m_uIndex] = { message, header };
        m_live.emplace(message, id);
        CheckComplete(id);
        return true;
    }
    SSetState& set = it->second;
    if (!set.m_first.SameSetFields(header))
        Drop(id, "分卷信息不一致");
    else if (set.m_volumes.count(header.m_uIndex) != 0)
        Drop(id, "分卷序号重复");
    else {
        set.m_volumes[header.m_uIndex] = { message, header };
        CheckComplete(id);
    }
    return true;
}

void CBackupSelector::CheckComplete(const std::string& setId)
{
    const SSetState& set = m_sets.at(setId);
    if (set.m_volumes.size() != set.m_first.m_uCount)
        return;
    std::vector<std::uint64_t> sizes;
    std::uint64_t sum = 0;
    bool overflow = false;
    for (const auto& [index, volume] : set.m_volumes) {
        sizes.push_back(volume.m_header.m_uPayloadSize);
        overflow = overflow || sum + volume.m_header.m_uPayloadSize < sum;
        sum += volume.m_header.m_uPayloadSize;
    }
    bool fits = !overflow && sum == set.m_first.SetTotal();
    if (fits && set.m_first.IsSealed())
        fits = SealedSizesFit(sizes, set.m_first.m_seal->m_uChunkSize);
    if (!fits)
        Drop(setId, "分卷大小与文件大小不符");
}

void CBackupSelector::EndOfScan() { m_bScanEnded = true; }

std::optional<SCandidate> CBackupSelector::Next()
{
    if (m_out)
        return std::nullopt;
    while (!m_live.empty()) {
        auto top = m_live.begin();
        SCandidate candidate;
        candidate.m_nNewest = top->first;
        if (top->second.empty()) {
            m_live.erase(top);
            m_out = candidate;
            return candidate;
        }
        const std::string id = top->second;
        SSetState& set = m_sets.at(id);
        if (set.m_volumes.size() == set.m_first.m_uCount) {
            candidate.m_bSet = true;
            for (auto& [index, volume] : set.m_volumes)
                candidate.m_volumes.push_back(std::move(volume));
            m_live.erase(top);
            m_sets.erase(id);
            m_dead.insert(id);
            m_out = candidate;
            return candidate;
        }
        if (!m_bScanEnded)
            return std::nullopt; // its missing volumes may still come
        Drop(id, "分卷不全（找到 " + std::to_string(set.m_volumes.size()) + " 个，共 "
                     + std::to_string(set.m_first.m_uCount) + " 个）");
    }
    return std::nullopt;
}

void CBackupSelector::Fail(std::string_view reason)
{
    if (!m_out)
        return;
    m_bSealedFailed = m_bSealedFailed || m_out->IsSealed();
    Skip(m_out->m_nNewest, m_out->m_bSet ? m_out->m_volumes.front().m_header.m_strSetId : "", std::string(reason));
    m_out.reset();
}

bool CBackupSelector::Settled() const { return m_out.has_value() || (m_bScanEnded && m_live.empty()); }

std::vector<SSkipped> CBackupSelector::TakeSkipped()
{
    std::vector<SSkipped> taken;
    taken.swap(m_skipped);
    return taken;
}

} // namespace yunxia
