/*
 * Collects the backups of one data file and offers them newest first, one at a time. AddSingle and
 * AddVolume fill m_live, keyed by newest message, and m_sets, where a set id holds its variants; a
 * live entry points into m_sets by id and position. Next works on the top live entry: it waits,
 * drops it or hands it out, and then stays silent until Fail clears m_out. A set's entry remains
 * live while it has combinations left, so these come before anything older. Reasons for rejected
 * backups gather in m_skipped until TakeSkipped fetches them.
 */
#include "volumes/BackupSelector.h"

#include <algorithm>

#include "volumes/SealLayout.h"

namespace yunxia {

namespace {

// Different volumes kept for one index, and combinations tried per variant: enough for a
// genuine volume beside a few planted ones, bounded against a flood of them.
constexpr std::size_t kMaxAlternatives = 4;
// Combinations one variant may offer over its life; kMaxExamined limits those checked within one
// NextCombination call. Reaching either limit exhausts the variant. Four alternatives at each of
// ten indexes would otherwise give 1,048,576 combinations.
constexpr std::size_t kMaxHandedOut = 8;
constexpr std::size_t kMaxExamined = 64;

// Compares what the headers claim; the payloads themselves are not read here.
bool SameVolume(const SVolumeHeader& a, const SVolumeHeader& b)
{
    return a.SameSetFields(b) && a.m_uIndex == b.m_uIndex && a.m_uPayloadSize == b.m_uPayloadSize
        && a.m_payloadSha == b.m_payloadSha;
}

} // namespace

std::vector<std::uint64_t> SCandidate::PayloadSizes() const
{
    std::vector<std::uint64_t> sizes;
    for (const SVolumeRef& v : m_volumes)
        sizes.push_back(v.m_header.m_uPayloadSize);
    return sizes;
}

CBackupSelector::CBackupSelector(std::uint32_t qq, std::string fileName, bool havePassphrase, EUnsealed unsealed)
    : m_uQQ(qq), m_strFile(std::move(fileName)), m_bPassphrase(havePassphrase), m_eUnsealed(unsealed)
{
}

// Enforces strictly falling message numbers: after 57, both 57 and 60 are refused and 56 is
// accepted. m_bAnyAdded is needed because m_nLast starts at 0, which would refuse every first
// message.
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

// Ends a set's candidacy; single mails have no entry in m_sets and must not come here. An empty
// reason drops it without a log line.
void CBackupSelector::DropVariant(int newest, std::string reason)
{
    auto it = m_live.find(newest);
    if (it == m_live.end())
        return;
    SVariant& variant = m_sets.at(it->second.m_strSetId)[it->second.m_uVariant];
    // The variant stays in m_sets, so this flag is what keeps later volumes from reviving it.
    variant.m_bExhausted = true;
    if (!reason.empty())
        Skip(newest, it->second.m_strSetId, std::move(reason));
    m_live.erase(it);
}

bool CBackupSelector::AddSingle(int message)
{
    if (!Accept(message))
        return false;
    if (m_bPassphrase)
        Skip(message, "", std::string(kPlainSkippedReason));
    else
        m_live.emplace(message, SLive{});
    return true;
}

// True means that the message took its place in the order, even when its volume is then ignored,
// skipped or found to be a copy.
bool CBackupSelector::AddVolume(int message, const SVolumeHeader& header)
{
    if (!Accept(message))
        return false;
    const std::string& id = header.m_strSetId;
    if (header.m_uQQ != m_uQQ || header.m_strFile != m_strFile || id.empty())
        return true;
    // Message numbers fall, so a later sealed volume is older and must not replace the number.
    // This comes before the passphrase test because a skipped sealed set still holds back unsealed
    // ones.
    if (header.IsSealed() && m_nNewestSealed == 0)
        m_nNewestSealed = message;
    std::vector<SVariant>& variants = m_sets[id];
    if (m_bPassphrase != header.IsSealed()) {
        m_bSkippedSealed = m_bSkippedSealed || header.IsSealed();
        // One line per set id, however many of its volumes follow.
        if (variants.empty()) {
            // This placeholder has no volumes. It only marks that the id has had its log line.
            variants.emplace_back().m_bExhausted = true;
            Skip(message, id, std::string(header.IsSealed() ? kNeedsPassphraseReason : kPlainSkippedReason));
        }
        return true;
    }
    std::size_t index = 0;
    // Placeholders are passed over because they have no volumes; a usable volume under the same id
    // then opens a variant behind them.
    while (index < variants.size() && !(variants[index].m_first.SameSetFields(header) && !variants[index].m_volumes.empty()))
        ++index;
    if (index == variants.size()) {
        SVariant& variant = variants.emplace_back();
        variant.m_nNewest = message;
        variant.m_first = header;
        // The position is stored, not a pointer, since a growing vector moves its elements.
        // Variants are appended and never removed, so positions stay valid.
        m_live.emplace(message, SLive{ id, index });
    }
    SVariant& variant = variants[index];
    // m_choice is filled by the first NextCombination. Inserting an alternative after that would
    // shift the positions it refers to.
    if (variant.m_bExhausted || !variant.m_choice.empty())
        return true; // already tried, or being tried: its volumes are settled
    std::vector<SVolumeRef>& alternatives = variant.m_volumes[header.m_uIndex];
    for (SVolumeRef& known : alternatives) {
        if (SameVolume(known.m_header, header)) {
            known.m_nMessage = message; // an exact copy: the older one is the genuine one if any is
            return true;
        }
    }
    // Oldest first: a planted volume is newer than the one it competes with.
    if (alternatives.size() < kMaxAlternatives)
        alternatives.insert(alternatives.begin(), { message, header });
    return true;
}

// Counts distinct indexes, not volumes: with two alternatives for index 1, a set of three still
// waits for 2 and 3. This relies on indexes lying within 1 .. count.
bool CBackupSelector::IsComplete(const SVariant& variant) const
{
    return variant.m_volumes.size() == variant.m_first.m_uCount;
}

// Steps m_choice like an odometer. With 2 alternatives at the first index and 3 at the second, the
// order is (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). The variant must be complete, because
// m_choice has one place per volume of the count and is walked alongside m_volumes.
bool CBackupSelector::NextCombination(SVariant& variant, SCandidate& candidate)
{
    if (variant.m_choice.empty())
        variant.m_choice.assign(variant.m_first.m_uCount, 0);
    std::size_t examined = 0;
    while (!variant.m_bExhausted && variant.m_uHandedOut < kMaxHandedOut && examined++ < kMaxExamined) {
        candidate.m_volumes.clear();
        std::vector<std::uint64_t> sizes;
        std::uint64_t sum = 0;
        bool overflow = false;
        std::size_t i = 0;
        for (const auto& [index, alternatives] : variant.m_volumes) {
            const SVolumeRef& volume = alternatives[variant.m_choice[i++]];
            candidate.m_volumes.push_back(volume);
            sizes.push_back(volume.m_header.m_uPayloadSize);
            // Sizes are claims from mail headers; a sum that wraps past 64 bits could otherwise
            // match the set's total by accident. The test has to precede the addition.
            overflow = overflow || sum + volume.m_header.m_uPayloadSize < sum;
            sum += volume.m_header.m_uPayloadSize;
        }
        // Advance the odometer for the next call, the first index fastest.
        bool carried = true;
        i = 0;
        for (const auto& [index, alternatives] : variant.m_volumes) {
            if (!carried)
                break;
            carried = ++variant.m_choice[i] == alternatives.size();
            if (carried)
                variant.m_choice[i] = 0;
            ++i;
        }
        // A carry out of the last index means that this combination was the final one. It can
        // still be returned below; the next call then finds nothing.
        variant.m_bExhausted = carried;
        bool fits = !overflow && sum == variant.m_first.SetTotal();
        if (fits && variant.m_first.IsSealed())
            fits = SealedSizesFit(sizes, variant.m_first.m_seal->m_uChunkSize);
        if (fits) {
            ++variant.m_uHandedOut;
            candidate.m_bSet = true;
            return true;
        }
    }
    variant.m_bExhausted = true;
    return false;
}

bool CBackupSelector::IsUnsealed(const SLive& live) const
{
    return live.m_strSetId.empty() || !m_sets.at(live.m_strSetId)[live.m_uVariant].m_first.IsSealed();
}

// Stays true after a refusal as well as before a decision; only an explicit acceptance releases
// the unsealed backups.
bool CBackupSelector::HoldingBack() const
{
    return !m_bPassphrase && m_eUnsealed == EUnsealed::HoldBack && !m_takeUnsealed.value_or(false);
}

void CBackupSelector::NoteSealedBackup(int message) { m_nNewestSealed = std::max(m_nNewestSealed, message); }

void CBackupSelector::EndOfScan() { m_bScanEnded = true; }

std::optional<SCandidate> CBackupSelector::Next()
{
    if (m_out)
        return std::nullopt;
    while (!m_live.empty()) {
        auto top = m_live.begin();
        const int newest = top->first;
        const SLive live = top->second;
        SVariant* variant = live.m_strSetId.empty() ? nullptr : &m_sets.at(live.m_strSetId)[live.m_uVariant];
        if (variant != nullptr && !IsComplete(*variant)) {
            if (!m_bScanEnded)
                return std::nullopt; // its missing volumes may still come
            DropVariant(newest, "分卷不全（找到 " + std::to_string(variant->m_volumes.size()) + " 个，共 "
                    + std::to_string(variant->m_first.m_uCount) + " 个）");
            continue;
        }
        // Unsealed backups wait until the scan has shown whether sealed ones exist, then for
        // the caller's decision when they do.
        if (HoldingBack() && IsUnsealed(live) && (!m_bScanEnded || m_nNewestSealed != 0))
            return std::nullopt;
        SCandidate candidate;
        candidate.m_nNewest = newest;
        if (variant == nullptr) {
            // A single mail has one attempt, so its entry goes at once. A set's entry stays, and
            // after Fail the next call resumes its odometer.
            m_live.erase(top);
            m_out = candidate;
            return candidate;
        }
        // Fail has already logged each combination that was offered, so the size mismatch is
        // reported only for a set that never produced one.
        const bool triedBefore = variant->m_uHandedOut > 0;
        if (NextCombination(*variant, candidate)) {
            m_out = candidate;
            m_outLive = newest;
            return candidate;
        }
        DropVariant(newest, triedBefore ? "" : "分卷大小与文件大小不符");
    }
    return std::nullopt;
}

// Without a candidate out this does nothing. Clearing m_out is what lets Next continue.
void CBackupSelector::Fail(std::string_view reason)
{
    if (!m_out)
        return;
    m_bSealedFailed = m_bSealedFailed || m_out->IsSealed();
    Skip(m_out->m_nNewest, m_out->m_bSet ? m_out->m_volumes.front().m_header.m_strSetId : "", std::string(reason));
    m_out.reset();
    m_outLive.reset();
}

bool CBackupSelector::AwaitsUnsealedDecision() const
{
    return HoldingBack() && m_bScanEnded && m_nNewestSealed != 0 && NewestUnsealedMessage() != 0;
}

// The newest entry that could be handed out decides: incomplete sets are passed over, and a sealed
// one in front gives 0.
int CBackupSelector::NewestUnsealedMessage() const
{
    for (const auto& [newest, live] : m_live) {
        if (live.m_strSetId.empty() || IsComplete(m_sets.at(live.m_strSetId)[live.m_uVariant]))
            return IsUnsealed(live) ? newest : 0;
    }
    return 0;
}

// Refusing empties m_live entirely, incomplete sets included, and logs each entry newest first.
void CBackupSelector::DecideUnsealed(bool take)
{
    m_takeUnsealed = take;
    if (take)
        return;
    m_bSkippedSealed = true;
    while (!m_live.empty()) {
        auto top = m_live.begin();
        if (top->second.m_strSetId.empty()) {
            Skip(top->first, "", std::string(kUnsealedRefusedReason));
            m_live.erase(top);
        } else {
            DropVariant(top->first, std::string(kUnsealedRefusedReason));
        }
    }
}

// A pending decision gives true, as further scanning cannot resolve it. Other entries left after
// the scan give false until Next hands one out or drops them.
bool CBackupSelector::Settled() const
{
    return m_out.has_value() || (m_bScanEnded && (m_live.empty() || AwaitsUnsealedDecision()));
}

std::vector<SSkipped> CBackupSelector::TakeSkipped()
{
    std::vector<SSkipped> taken;
    taken.swap(m_skipped);
    return taken;
}

} // namespace yunxia
