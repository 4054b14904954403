#pragma once
// zstd for chunks and snapshots, kept only where it makes the bytes smaller.
#include <cstddef>
#include <optional>
#include <span>

#include "repo/ByteCodec.h"

namespace yunxia {

enum class ECodec : std::uint8_t { Raw = 0, Zstd = 1 };

// Appends the bytes to out, compressed when that is smaller (codec Zstd), else as they are
// (codec Raw).
ECodec CompressIfSmaller(std::span<const unsigned char> in, Bytes& out);
// Exactly rawSize bytes back; nothing for an unknown codec, bad data or another size.
std::optional<Bytes> Decompress(ECodec codec, std::span<const unsigned char> in, std::size_t rawSize);

} // namespace yunxia
