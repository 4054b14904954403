#pragma once
// How a sealed stream is laid out: a 24-byte secretstream header, then chunks of
// m_uChunkSize plaintext bytes plus 17 bytes each (the last one shorter, with the FINAL tag).
// Volumes cut the stream only between chunks.
#include <cstdint>
#include <optional>
#include <span>

namespace yunxia {

inline constexpr std::uint64_t kSealStreamHeaderBytes = 24;
inline constexpr std::uint64_t kSealChunkOverhead = 17;
inline constexpr std::uint32_t kMinSealChunk = 1024;
inline constexpr std::uint32_t kMaxSealChunk = 1u << 20;

// Chunks a file of plainSize bytes takes (an empty file still takes one, the FINAL chunk).
std::uint64_t SealChunkCount(std::uint64_t plainSize, std::uint32_t chunk);
// Bytes of the sealed stream of a file of plainSize bytes.
std::uint64_t SealedSize(std::uint64_t plainSize, std::uint32_t chunk);
// The file size a sealed stream of sealedSize bytes holds; none when no file seals to that size.
std::optional<std::uint64_t> PlainSizeOfSealed(std::uint64_t sealedSize, std::uint32_t chunk);
// Whether volumes of these sizes (in index order) add up to a sealed stream and each ends
// between two chunks, every volume holding at least one chunk.
bool SealedSizesFit(std::span<const std::uint64_t> sizes, std::uint32_t chunk);

} // namespace yunxia
