#include "repo/Compression.h"

#include <zstd.h>

namespace yunxia {

namespace {

// Fast enough to keep up with reading the file; the chunks are small anyway.
constexpr int kLevel = 3;

// One context per thread, kept: making one per 4 KiB chunk would cost more than compressing it.
struct SContexts {
    ZSTD_CCtx* m_compress = ZSTD_createCCtx();
    ZSTD_DCtx* m_decompress = ZSTD_createDCtx();
    ~SContexts()
    {
        ZSTD_freeCCtx(m_compress);
        ZSTD_freeDCtx(m_decompress);
    }
};

SContexts& Contexts()
{
    thread_local SContexts contexts;
    return contexts;
}

} // namespace

ECodec CompressIfSmaller(std::span<const unsigned char> in, Bytes& out)
{
    const std::size_t at = out.size();
    out.resize(at + ZSTD_compressBound(in.size()));
    const std::size_t n = ZSTD_compressCCtx(Contexts().m_compress, out.data() + at, out.size() - at, in.data(), in.size(), kLevel);
    if (!ZSTD_isError(n) && n < in.size()) {
        out.resize(at + n);
        return ECodec::Zstd;
    }
    out.resize(at);
    out.insert(out.end(), in.begin(), in.end());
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
    const std::size_t n = ZSTD_decompressDCtx(Contexts().m_decompress, out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(n) || n != rawSize)
        return std::nullopt;
    return out;
}

} // namespace yunxia
