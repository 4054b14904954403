/*
 * Appends chunks to a caller's buffer, zstd-compressed or raw, and returns the codec that says
 * which. Store puts a back-off on top of CompressIfSmaller, and Decompress sizes a buffer for
 * DecompressInto to fill. Neither the codec nor the raw size is added to the bytes, so the caller
 * must keep both to read a chunk back.
 */
#include "repo/Compression.h"

#include <zstd.h>

#include <algorithm>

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

std::size_t CompressedBound(std::size_t in) { return ZSTD_compressBound(in); }

ECodec CompressIfSmaller(std::span<const unsigned char> in, Bytes& out)
{
    const std::size_t at = out.size();
    // zstd writes straight into the tail of out, so the tail is widened to the worst case first
    // and cut back afterwards; the bytes before at keep their values.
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
    Bytes out(rawSize);
    if (!DecompressInto(codec, in, out))
        return std::nullopt;
    return out;
}

bool DecompressInto(ECodec codec, std::span<const unsigned char> in, std::span<unsigned char> out)
{
    if (codec == ECodec::Raw) {
        if (in.size() != out.size())
            return false;
        std::copy(in.begin(), in.end(), out.begin());
        return true;
    }
    if (codec != ECodec::Zstd)
        return false;
    const std::size_t n = ZSTD_decompressDCtx(Contexts().m_decompress, out.data(), out.size(), in.data(), in.size());
    // A frame that decodes well but to fewer bytes than out holds is refused too.
    return !ZSTD_isError(n) && n == out.size();
}

ECodec CChunkStorer::Store(std::span<const unsigned char> chunk, Bytes& out)
{
    if (m_uSkip > 0) {
        --m_uSkip;
        out.insert(out.end(), chunk.begin(), chunk.end());
        return ECodec::Raw;
    }
    const ECodec codec = CompressIfSmaller(chunk, out);
    // Failed tries in a row give runs of 1, 2, 4, 8, 16, 32, 32 with one try between runs; a chunk
    // that shrinks sets the run to 0, so the next is tried at once.
    m_uBackoff = codec == ECodec::Raw ? std::min<std::uint32_t>(std::max<std::uint32_t>(1, m_uBackoff * 2), 32) : 0;
    m_uSkip = m_uBackoff;
    return codec;
}

} // namespace yunxia
