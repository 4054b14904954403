#include "volumes/VolumePlan.h"

#include <algorithm>

#include "volumes/SealLayout.h"
#include "volumes/SliceSource.h"

namespace yunxia {

std::uint64_t SVolumePlan::PayloadSize(std::uint32_t index) const
{
    if (index < 1 || index > m_uCount)
        return 0;
    if (m_uCount == 1)
        return m_uTotal;
    if (index == 1)
        return m_uFirst;
    if (index < m_uCount)
        return m_uEach;
    return m_uTotal - m_uFirst - std::uint64_t(m_uCount - 2) * m_uEach;
}

std::vector<std::uint64_t> SVolumePlan::PayloadSizes() const
{
    std::vector<std::uint64_t> sizes;
    sizes.reserve(m_uCount);
    for (std::uint32_t i = 1; i <= m_uCount; ++i)
        sizes.push_back(PayloadSize(i));
    return sizes;
}

SVolumeHeader PlannedVolume(const SVolumeHeader& setFields, const SVolumePlan& plan, std::uint32_t index)
{
    SVolumeHeader header = setFields;
    header.m_uIndex = index;
    header.m_uCount = plan.m_uCount;
    header.m_uPayloadSize = plan.PayloadSize(index);
    return header;
}

namespace {

// The stream is a lead (the sealed stream's header) and units (bytes, or sealed chunks, the
// last one possibly shorter); a volume holds whole units, volume 1 the lead as well.
struct SCutting {
    std::uint64_t m_uTotal, m_uLead, m_uUnit, m_uUnits;

    SVolumePlan PlanFor(std::uint64_t unitsPerVolume) const
    {
        SVolumePlan plan;
        plan.m_uTotal = m_uTotal;
        plan.m_uEach = unitsPerVolume * m_uUnit;
        plan.m_uFirst = std::min(m_uTotal, m_uLead + plan.m_uEach);
        std::uint64_t count = m_uUnits == 0 ? 1 : (m_uUnits - 1) / unitsPerVolume + 1;
        plan.m_uCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
        return plan;
    }
};

bool Fits(const SVolumePlan& plan, const SVolumeHeader& setFields, std::uint64_t cap, const VolumeMailSize& mailSize)
{
    if (plan.m_uCount > kMaxVolumeCount)
        return false;
    // Full volumes differ only in the digits of their index: the first one with the most digits
    // stands for all of them; volume 1 and the last may differ in size.
    std::uint32_t widest = 1;
    while (widest <= plan.m_uCount / 10)
        widest *= 10;
    for (std::uint32_t index : { 1u, widest, plan.m_uCount })
        if (mailSize(PlannedVolume(setFields, plan, index)) > cap)
            return false;
    return true;
}

} // namespace

std::optional<SVolumePlan> PlanVolumes(const SVolumeHeader& setFields, std::uint64_t cap,
                                       const VolumeMailSize& mailSize, std::string& error)
{
    SCutting cutting{ setFields.SetTotal(), 0, 1, setFields.SetTotal() };
    if (setFields.m_seal) {
        std::uint32_t chunk = setFields.m_seal->m_uChunkSize;
        if (chunk < kMinSealChunk || chunk > kMaxSealChunk || !PlainSizeOfSealed(cutting.m_uTotal, chunk)) {
            error = "加密流的大小不对";
            return std::nullopt;
        }
        cutting.m_uLead = kSealStreamHeaderBytes;
        cutting.m_uUnit = chunk + kSealChunkOverhead;
        cutting.m_uUnits = (cutting.m_uTotal - kSealStreamHeaderBytes - 1) / cutting.m_uUnit + 1;
    }
    std::uint64_t most = std::max<std::uint64_t>(cutting.m_uUnits, 1);
    if (cap == 0 || Fits(cutting.PlanFor(most), setFields, cap, mailSize))
        return cutting.PlanFor(most);
    // The largest volume that fits, by bisection from the smallest that keeps the count within
    // bounds. A count with fewer digits can let a bigger volume fit where a smaller did not, so
    // this finds a good cut, not always the best one.
    std::uint64_t low = (most - 1) / kMaxVolumeCount + 1, high = most - 1;
    if (!Fits(cutting.PlanFor(low), setFields, cap, mailSize)) {
        if (low > 1)
            error = "按邮件大小上限要分成超过 " + std::to_string(kMaxVolumeCount) + " 个分卷";
        else
            error = "邮件大小上限太小，放不下一个分卷";
        return std::nullopt;
    }
    while (low < high) {
        std::uint64_t middle = low + (high - low + 1) / 2;
        if (Fits(cutting.PlanFor(middle), setFields, cap, mailSize))
            low = middle;
        else
            high = middle - 1;
    }
    return cutting.PlanFor(low);
}

bool HashVolumes(IByteSource& stream, const SVolumePlan& plan, std::vector<Sha256Digest>& volumes,
                 Sha256Digest* whole, std::string& error)
{
    if (stream.Size() != plan.m_uTotal) {
        error = "文件大小与分卷计划不符";
        return false;
    }
    volumes.clear();
    CSha256 all;
    std::vector<unsigned char> buffer(64 * 1024);
    for (std::uint32_t index = 1; index <= plan.m_uCount; ++index) {
        CSha256 part;
        CSliceSource slice(stream, plan.PayloadSize(index));
        for (std::uint64_t left = slice.Size(); left > 0;) {
            std::size_t got = 0;
            if (!slice.Read(buffer.data(), buffer.size(), got)) {
                error = slice.Error();
                return false;
            }
            part.Update({ buffer.data(), got });
            if (whole != nullptr)
                all.Update({ buffer.data(), got });
            left -= got;
        }
        volumes.push_back(part.Final());
    }
    if (whole != nullptr)
        *whole = all.Final();
    return true;
}

} // namespace yunxia
