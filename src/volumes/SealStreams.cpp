/*
 * Turns a file into an encrypted chunk stream and back, one chunk in memory at a time.
 * CSealSession checks the plan and fixes the header and starting cipher state; a CSealingSource
 * copies that state and is pulled through Read, which calls Produce for the header and then for
 * one chunk after another. CUnsealingSink is pushed through Write, gathers whole units and hands
 * them to OpenChunk, and Finish decides whether the stream was complete. Both directions compute
 * the same chunk lengths and the same additional data from the stream offset, so they must advance
 * offset and chunk number alike. The first failure sticks: later calls fail and its reason is
 * kept.
 */
#include "volumes/SealStreams.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <sodium/utils.h>

#include "volumes/SealBinding.h"
#include "volumes/SealLayout.h"
#include "volumes/Sodium.h"

namespace yunxia {

namespace {

using Stream = crypto_secretstream_xchacha20poly1305_state;
constexpr std::size_t kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
// SealLayout computes sizes from its own constants; a mismatch with libsodium's would misplace the
// chunk boundaries, so it stops the build.
static_assert(kHeaderBytes == kSealStreamHeaderBytes && kOverhead == kSealChunkOverhead);

std::uint64_t ChunkLength(std::uint64_t chunk, std::uint64_t chunks, std::uint64_t plainSize, std::uint32_t chunkSize)
{
    // The last chunk takes what the full ones leave: 1124 bytes in 2 chunks of 1024 gives 1024,
    // then 100. An empty file has one chunk of length 0.
    return chunk + 1 < chunks ? chunkSize : plainSize - (chunks - 1) * chunkSize;
}

} // namespace

// The checks come before the cipher is started, so a session that does not fit its plan keeps a
// zeroed state and IsValid stays false.
CSealSession::CSealSession(const CSealKey& key, const SVolumeHeader& setFields, const SVolumePlan& plan)
    : m_set(setFields), m_sizes(plan.PayloadSizes())
{
    // The count goes into the additional data through m_set, so it must be the plan's before any
    // chunk is sealed.
    m_set.m_uCount = plan.m_uCount;
    sodium_memzero(&m_start, sizeof m_start);
    if (!EnsureSodium() || !m_set.m_seal || plan.m_uTotal != m_set.m_uSealedSize)
        return;
    auto plain = PlainSizeOfSealed(m_set.m_uSealedSize, m_set.m_seal->m_uChunkSize);
    if (!plain || !SealedSizesFit(m_sizes, m_set.m_seal->m_uChunkSize))
        return;
    m_uPlainSize = *plain;
    // Draws a random header, so a second session over the same file gives different bytes. Sources
    // that must agree have to share one session.
    crypto_secretstream_xchacha20poly1305_init_push(&m_start, m_header.data(), key.Bytes());
    m_bValid = true;
}

CSealSession::~CSealSession() { sodium_memzero(&m_start, sizeof m_start); }

// Keeps references to the session and the file, so both must outlive the source. The cipher state
// is a copy, which lets another source start again from the first chunk.
CSealingSource::CSealingSource(const CSealSession& session, IByteSource& file)
    : m_session(session), m_file(file), m_walk(session.m_sizes), m_state(session.m_start)
{
    if (!session.IsValid()) {
        Fail("分卷计划与加密流不符");
        return;
    }
    if (file.Size() != session.m_uPlainSize) {
        Fail("文件大小与分卷计划不符");
        return;
    }
    m_uChunks = SealChunkCount(session.m_uPlainSize, session.m_set.m_seal->m_uChunkSize);
    m_plain.resize(session.m_set.m_seal->m_uChunkSize);
}

CSealingSource::~CSealingSource()
{
    // m_plain gets its size once and never grows, so wiping it here reaches the buffer that held
    // the file's bytes.
    sodium_memzero(&m_state, sizeof m_state);
    if (!m_plain.empty())
        sodium_memzero(m_plain.data(), m_plain.size());
}

bool CSealingSource::Fail(std::string reason)
{
    if (!m_bFailed) {
        m_bFailed = true;
        m_strError = std::move(reason);
    }
    return false;
}

// Fills the buffer across chunk borders, so a short count with true means the stream has ended. On
// false, got may already count bytes copied before the failure.
bool CSealingSource::Read(unsigned char* buffer, std::size_t capacity, std::size_t& got)
{
    got = 0;
    if (m_bFailed)
        return false;
    while (got < capacity) {
        // Produce is called only once the previous unit is fully copied out, because it overwrites
        // m_out.
        if (m_uOutPos == m_out.size()) {
            if (!Produce())
                return false;
            if (m_out.empty())
                break; // the end of the stream
        }
        std::size_t take = std::min(capacity - got, m_out.size() - m_uOutPos);
        std::memcpy(buffer + got, m_out.data() + m_uOutPos, take);
        got += take;
        m_uOutPos += take;
    }
    return true;
}

// Puts the next unit, header or chunk, into m_out; leaving it empty with true marks the end.
bool CSealingSource::Produce()
{
    m_out.clear();
    m_uOutPos = 0;
    if (!m_bHeaderOut) {
        m_out.assign(m_session.m_header.begin(), m_session.m_header.end());
        m_bHeaderOut = true;
        m_uOffset += m_out.size();
        return true;
    }
    if (m_uChunk == m_uChunks)
        return true;
    const std::uint32_t chunkSize = m_session.m_set.m_seal->m_uChunkSize;
    const std::size_t length =
        static_cast<std::size_t>(ChunkLength(m_uChunk, m_uChunks, m_session.m_uPlainSize, chunkSize));
    std::size_t filled = 0;
    // The file may return less than asked, but a chunk must be full before it is sealed, since the
    // opener works out its length from the sizes alone.
    while (filled < length) {
        std::size_t got = 0;
        if (!m_file.Read(m_plain.data() + filled, length - filled, got))
            return Fail(m_file.Error());
        if (got == 0)
            return Fail("文件在读取时变短");
        filled += got;
    }
    const bool last = m_uChunk + 1 == m_uChunks;
    // m_uOffset is still the offset of this chunk's first byte, which names the volume it lies in;
    // advancing it earlier would bind the first chunk of a volume wrongly.
    const std::string ad = SealBinding(m_session.m_set, m_walk.VolumeAt(m_uOffset), m_session.m_uPlainSize);
    m_out.resize(length + kOverhead);
    crypto_secretstream_xchacha20poly1305_push(&m_state, m_out.data(), nullptr, m_plain.data(), length,
                                               reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                               last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                    : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    m_uOffset += m_out.size();
    ++m_uChunk;
    return true;
}

CUnsealingSink::CUnsealingSink(IByteSink& out, const CSealKey& key, const SVolumeHeader& set,
                               std::vector<std::uint64_t> sizes)
    : m_out(out), m_set(set), m_walk(sizes)
{
    sodium_memzero(&m_state, sizeof m_state);
    // The cipher state can be set up only when the stream's header has arrived, so the key is
    // copied and the caller's need not outlive the constructor.
    std::memcpy(m_key.data(), key.Bytes(), m_key.size());
    if (!EnsureSodium()) {
        Fail("加密库无法启动");
        return;
    }
    // The order matters: m_seal is tested before it is read, and SealedSizesFit bounds the sizes
    // before they are summed.
    const bool fits = set.m_seal && sizes.size() == set.m_uCount && SealedSizesFit(sizes, set.m_seal->m_uChunkSize)
        && std::accumulate(sizes.begin(), sizes.end(), std::uint64_t(0)) == set.m_uSealedSize;
    if (!fits) {
        Fail("分卷大小与加密流不符");
        return;
    }
    m_uPlainSize = *PlainSizeOfSealed(set.m_uSealedSize, set.m_seal->m_uChunkSize);
    m_uChunks = SealChunkCount(m_uPlainSize, set.m_seal->m_uChunkSize);
    m_in.reserve(set.m_seal->m_uChunkSize + kOverhead);
    m_plain.resize(set.m_seal->m_uChunkSize);
}

CUnsealingSink::~CUnsealingSink()
{
    sodium_memzero(&m_state, sizeof m_state);
    sodium_memzero(m_key.data(), m_key.size());
    if (!m_plain.empty())
        sodium_memzero(m_plain.data(), m_plain.size());
}

bool CUnsealingSink::Fail(std::string reason)
{
    if (!m_bFailed) {
        m_bFailed = true;
        m_strError = std::move(reason);
    }
    return false;
}

// Size of the unit being gathered: 24 for the header, then a chunk plus 17, and 0 once the last
// chunk is open.
std::size_t CUnsealingSink::Needed() const
{
    if (!m_bHeaderIn)
        return kHeaderBytes;
    if (m_uChunk == m_uChunks)
        return 0;
    return static_cast<std::size_t>(ChunkLength(m_uChunk, m_uChunks, m_uPlainSize, m_set.m_seal->m_uChunkSize))
        + kOverhead;
}

bool CUnsealingSink::Write(const unsigned char* bytes, std::size_t length)
{
    if (m_bFailed)
        return false;
    while (length > 0) {
        std::size_t needed = Needed();
        // Bytes after the last chunk are refused, even though everything before them verified.
        if (needed == 0)
            return Fail(std::string(kSealFailureReason));
        // m_in is emptied after each complete unit, so it holds less than needed here and the loop
        // always moves on.
        std::size_t take = std::min(length, needed - m_in.size());
        m_in.insert(m_in.end(), bytes, bytes + take);
        bytes += take;
        length -= take;
        if (m_in.size() == needed) {
            if (!OpenChunk())
                return false;
            m_in.clear();
        }
    }
    return true;
}

// Takes exactly one complete unit from m_in, either the header or a chunk.
bool CUnsealingSink::OpenChunk()
{
    if (!m_bHeaderIn) {
        if (crypto_secretstream_xchacha20poly1305_init_pull(&m_state, m_in.data(), m_key.data()) != 0)
            return Fail(std::string(kSealFailureReason));
        m_bHeaderIn = true;
        m_uOffset += m_in.size();
        return true;
    }
    const std::string ad = SealBinding(m_set, m_walk.VolumeAt(m_uOffset), m_uPlainSize);
    unsigned long long plainLength = 0;
    unsigned char tag = 0;
    // Decryption also checks the chunk's order, since the state moves on with each pull, and the
    // volume and set it is bound to.
    if (crypto_secretstream_xchacha20poly1305_pull(&m_state, m_plain.data(), &plainLength, &tag, m_in.data(),
                                                   m_in.size(), reinterpret_cast<const unsigned char*>(ad.data()),
                                                   ad.size())
        != 0)
        return Fail(std::string(kSealFailureReason));
    const bool last = m_uChunk + 1 == m_uChunks;
    // The tag must agree with the position worked out from the sizes: FINAL on the last chunk, and
    // plain MESSAGE before it.
    if (tag != (last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE))
        return Fail(std::string(kSealFailureReason));
    if (!m_out.Write(m_plain.data(), static_cast<std::size_t>(plainLength)))
        return Fail(m_out.Error());
    m_uOffset += m_in.size();
    ++m_uChunk;
    // Set only after the next stage accepted the last chunk, so Finish cannot succeed on a write
    // that failed.
    m_bFinal = last;
    return true;
}

bool CUnsealingSink::Finish()
{
    if (m_bFailed)
        return false;
    if (!m_bFinal || !m_in.empty())
        return Fail(std::string(kSealFailureReason));
    if (!m_out.Finish())
        return Fail(m_out.Error());
    return true;
}

} // namespace yunxia
