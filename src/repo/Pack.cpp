/*
 * Writes and reads the pack format: a head, a table with one fixed-size entry per chunk, then the
 * stored bytes in table order. CPackWriter gathers entries and data side by side, and Finish joins
 * and optionally seals them. OpenPack reverses this and checks the table against the payload's
 * length, after which SOpenedPack::Chunk can cut out, decompress and verify single chunks.
 */
#include "repo/Pack.h"

#include <sodium/crypto_aead_xchacha20poly1305.h>

#include <algorithm>
#include <cstring>

namespace yunxia {

namespace {

constexpr std::string_view kMagic = "YXPK";
// Magic, version, pack id and chunk count, as Finish writes them. This and kEntry must follow any
// change to the fields there, since PlainSize and OpenPack compute with them.
constexpr std::size_t kHead = 4 + 1 + 16 + 4;
constexpr std::size_t kEntry = 32 + 1 + 4 + 4;

// Finish and OpenPack must build the very same text, or a sealed pack does not open; changing a
// single character here would lock out packs sealed before. The number is printed as signed, so
// 4294967295 becomes -1.
std::string Binding(std::uint32_t qq, const std::string& file, const RepoId& id, const RepoId& key)
{
    return "yunxia-pack 1\nqq=" + std::to_string(static_cast<std::int32_t>(qq)) + "\nfile=" + file +
        "\npack=" + RepoIdText(id) + "\nkey=" + RepoIdText(key) + "\n";
}

} // namespace

std::size_t SealOverhead()
{
    return crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
}

void CPackWriter::Add(const ChunkId& id, std::span<const unsigned char> chunk)
{
    SPackEntry entry;
    entry.m_id = id;
    entry.m_uOffset = m_data.size();
    entry.m_eCodec = m_storer.Store(chunk, m_data);
    entry.m_uRawSize = static_cast<std::uint32_t>(chunk.size());
    entry.m_uStoredSize = static_cast<std::uint32_t>(m_data.size() - entry.m_uOffset);
    m_entries.push_back(entry);
}

void CPackWriter::AddStored(const ChunkId& id, ECodec codec, std::uint32_t rawSize, std::span<const unsigned char> stored)
{
    SPackEntry entry;
    entry.m_id = id;
    entry.m_eCodec = codec;
    entry.m_uRawSize = rawSize;
    entry.m_uOffset = m_data.size();
    entry.m_uStoredSize = static_cast<std::uint32_t>(stored.size());
    m_data.insert(m_data.end(), stored.begin(), stored.end());
    m_entries.push_back(entry);
}

// Three chunks with 9000 stored bytes give 25 + 3 * 41 + 9000 = 9148.
std::size_t CPackWriter::PlainSize() const { return kHead + kEntry * m_entries.size() + m_data.size(); }

Bytes CPackWriter::Finish(std::uint32_t qq, const std::string& file, const CRepoKey* key)
{
    Bytes head;
    head.reserve(kHead + kEntry * m_entries.size());
    CByteWriter w(head);
    w.Raw({ reinterpret_cast<const unsigned char*>(kMagic.data()), kMagic.size() });
    w.U8(1);
    w.Raw(m_id);
    w.U32(static_cast<std::uint32_t>(m_entries.size()));
    // Offsets are not written: the reader adds up the stored sizes, so entries and data must stay
    // in the same order.
    for (const SPackEntry& e : m_entries) {
        w.Raw(e.m_id);
        w.U8(static_cast<std::uint8_t>(e.m_eCodec));
        w.U32(e.m_uRawSize);
        w.U32(e.m_uStoredSize);
    }
    Bytes plain = std::move(m_data);
    plain.insert(plain.begin(), head.begin(), head.end());
    m_data.clear();
    m_entries.clear();
    if (key == nullptr)
        return plain;
    return key->Seal(std::move(plain), Binding(qq, file, m_id, key->Id()));
}

std::optional<Bytes> SOpenedPack::Chunk(const SPackEntry& entry, const CChunkIds& ids) const
{
    std::optional<Bytes> chunk =
        Decompress(entry.m_eCodec, std::span(m_plain).subspan(entry.m_uOffset, entry.m_uStoredSize), entry.m_uRawSize);
    // The id is computed again from the raw bytes, so ids must be made with the key the pack's
    // chunks were named with.
    if (!chunk || ids.Of(*chunk) != entry.m_id)
        return std::nullopt;
    return chunk;
}

std::optional<SOpenedPack> OpenPack(Bytes payload, std::uint32_t qq, const std::string& file, const RepoId& id,
                                    const CRepoKey* key, std::string& why)
{
    SOpenedPack pack;
    if (key != nullptr) {
        std::optional<Bytes> plain = key->Open(std::move(payload), Binding(qq, file, id, key->Id()));
        if (!plain) {
            why = "数据包无法解密（口令错误、被改动或不属于这个文件）";
            return std::nullopt;
        }
        pack.m_plain = std::move(*plain);
    } else {
        pack.m_plain = std::move(payload);
    }
    // Set ahead, so the plain returns below carry this reason; success clears it.
    why = "数据包格式不对";
    CByteReader r(pack.m_plain);
    auto magic = r.Raw(kMagic.size());
    if (r.Failed() || std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0 || r.U8() != 1)
        return std::nullopt;
    RepoId inner {};
    r.Array(inner);
    if (inner != id) {
        why = "数据包的编号与信头不符";
        return std::nullopt;
    }
    const std::uint32_t count = r.U32();
    // Tested before the resize, so a false count cannot cause a huge allocation: with 100 bytes
    // left, 100 / 41 allows 2 entries and a count of 3 is refused.
    if (r.Failed() || count > r.Left() / kEntry)
        return std::nullopt;
    std::size_t offset = kHead + kEntry * count;
    pack.m_entries.resize(count);
    for (SPackEntry& e : pack.m_entries) {
        r.Array(e.m_id);
        e.m_eCodec = static_cast<ECodec>(r.U8());
        e.m_uRawSize = r.U32();
        e.m_uStoredSize = r.U32();
        e.m_uOffset = offset;
        // The offset never passes the payload's end, so the subtraction cannot wrap. With 2
        // entries the data starts at 25 + 82 = 107, and a first chunk of 100 bytes puts the second
        // at 207.
        if (r.Failed() || e.m_uRawSize > kMaxChunkSize || e.m_uStoredSize > pack.m_plain.size() - offset)
            return std::nullopt;
        offset += e.m_uStoredSize;
    }
    // The chunks must fill the payload exactly; bytes left over make the pack malformed.
    if (offset != pack.m_plain.size())
        return std::nullopt;
    why.clear();
    return pack;
}

} // namespace yunxia
