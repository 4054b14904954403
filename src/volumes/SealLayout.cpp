/*
 * Does the size arithmetic between a plain file, its sealed stream and the volumes that stream is
 * cut into. SealedSize and PlainSizeOfSealed are inverses for sizes a file can seal to, and
 * SealedSizesFit uses the latter on the sum of the volumes. The functions keep no state and touch
 * no data.
 */
#include "volumes/SealLayout.h"

namespace yunxia {

std::uint64_t SealChunkCount(std::uint64_t plainSize, std::uint32_t chunk)
{
    if (chunk == 0)
        return 1;
    // Rounds up without adding to plainSize first, which could overflow: with 1024-byte chunks,
    // 1024 gives 1 and 1025 gives 2.
    return plainSize == 0 ? 1 : (plainSize - 1) / chunk + 1;
}

std::uint64_t SealedSize(std::uint64_t plainSize, std::uint32_t chunk)
{
    return kSealStreamHeaderBytes + plainSize + SealChunkCount(plainSize, chunk) * kSealChunkOverhead;
}

std::optional<std::uint64_t> PlainSizeOfSealed(std::uint64_t sealedSize, std::uint32_t chunk)
{
    if (chunk == 0 || sealedSize < kSealStreamHeaderBytes + kSealChunkOverhead)
        return std::nullopt;
    const std::uint64_t unit = chunk + kSealChunkOverhead;
    const std::uint64_t rest = sealedSize - kSealStreamHeaderBytes;
    // With chunk 1024 and 1182 sealed bytes: unit 1041, rest 1158, 2 chunks, tail 117, so the file
    // has 1158 - 34 = 1124 bytes.
    const std::uint64_t chunks = (rest - 1) / unit + 1;
    const std::uint64_t tail = rest - (chunks - 1) * unit; // the last chunk: 17 + its bytes
    // Only a lone chunk may be empty; a tail of 1..17 bytes (or 17 after full chunks) is no chunk.
    if (tail < kSealChunkOverhead || (chunks > 1 && tail == kSealChunkOverhead))
        return std::nullopt;
    return rest - chunks * kSealChunkOverhead;
}

bool SealedSizesFit(std::span<const std::uint64_t> sizes, std::uint32_t chunk)
{
    if (sizes.empty() || chunk < kMinSealChunk || chunk > kMaxSealChunk)
        return false;
    const std::uint64_t unit = chunk + kSealChunkOverhead;
    std::uint64_t end = 0;
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        // Both operands stay at or below a quarter of the range, so the addition cannot wrap.
        if (sizes[i] == 0 || sizes[i] > UINT64_MAX / 4 || end > UINT64_MAX / 4)
            return false;
        end += sizes[i];
        // The header belongs to the first volume, so it is taken off before testing for a chunk
        // boundary: with 1024-byte chunks a first volume of 24 + 1041 bytes passes, and one of 24
        // does not.
        if (end <= kSealStreamHeaderBytes || (end - kSealStreamHeaderBytes) % unit != 0)
            return false;
    }
    if (sizes.back() == 0 || sizes.back() > UINT64_MAX / 4 || end > UINT64_MAX / 4)
        return false;
    const std::uint64_t total = end + sizes.back();
    return PlainSizeOfSealed(total, chunk).has_value();
}

} // namespace yunxia
