#include "repo/Compression.h"

#include <zstd.h>

namespace yunxia {

namespace {
// Fast enough to keep up with reading the file; the chunks are small anyway.
constexpr int kLevel = 3;
} // namespace

ECodec CompressIfSmaller(std::span<const unsigned char> in, Bytes& out)
{
    out.resize(ZSTD_compressBound(in.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), kLevel);
    if (!ZSTD_isError(n) && n < in.size()) {
        out.resize(n);
        return ECodec::Zstd;
    }
    out.assign(in.begin(), in.end());
    return ECodec::Raw;
}

std::optional<Bytes> Decompress(ECodec codec, std::span<const unsigned char> in, std::size_t rawSize)
{
    if (codec == ECodec::Raw) {
        if (in.size() != rawSize)
            return std::nullopt;
        return Bytes(in.begin(), in.end());
    }
    if (codec != ECodec::Zstd)
        return std::nullopt;
    Bytes out(rawSize);
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(n) || n != rawSize)
        return std::nullopt;
    return out;
}

} // namespace yunxia
