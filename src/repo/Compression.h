#pragma once
// zstd for chunks and snapshots, kept only where it makes the bytes smaller.
#include <cstddef>
#include <optional>
#include <span>

#include "repo/ByteCodec.h"

namespace yunxia {

enum class ECodec : std::uint8_t { Raw = 0, Zstd = 1 };

// The room CompressIfSmaller may take in out for in bytes, at the most.
std::size_t CompressedBound(std::size_t in);
// Appends the bytes to out, compressed when that is smaller (codec Zstd), else as they are
// (codec Raw).
ECodec CompressIfSmaller(std::span<const unsigned char> in, Bytes& out);
// Exactly rawSize bytes back; nothing for an unknown codec, bad data or another size.
std::optional<Bytes> Decompress(ECodec codec, std::span<const unsigned char> in, std::size_t rawSize);
// The same into out, which must be exactly the raw size; false as above.
bool DecompressInto(ECodec codec, std::span<const unsigned char> in, std::span<unsigned char> out);

// Chunks stored one after the other: pages of random bytes do not shrink, and trying costs more
// than all else a chunk costs, so after a chunk that did not shrink the next 1, 2, 4 … (at most
// 32) are stored as they are without trying.
class CChunkStorer {
public:
    // Appends the chunk to out as Store decides; its codec.
    ECodec Store(std::span<const unsigned char> chunk, Bytes& out);

private:
    std::uint32_t m_uSkip = 0;    // chunks still to store without trying
    std::uint32_t m_uBackoff = 0; // the length of the last such run
};

} // namespace yunxia
