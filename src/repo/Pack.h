#pragma once
// A pack: the chunks one backup adds, within one mail. Its table (each chunk's id, codec and
// sizes) comes first and the chunk bytes after it; sealed, the whole is one authenticated
// ciphertext bound to the QQ number, the file, the pack's id and the key's id.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "repo/Compression.h"
#include "repo/RepoKey.h"

namespace yunxia {

// The sealed payload's bytes beyond the plain ones.
std::size_t SealOverhead();

// The largest chunk a pack may hold (a forged table must not make a reader allocate more).
inline constexpr std::uint32_t kMaxChunkSize = 1u << 20;

struct SPackEntry {
    ChunkId m_id {};
    ECodec m_eCodec = ECodec::Raw;
    std::uint32_t m_uRawSize = 0;
    std::uint32_t m_uStoredSize = 0;
    std::size_t m_uOffset = 0; // of the stored bytes, in the opened pack
};

class CPackWriter {
public:
    // most: the payload it will be filled to, reserved up front (0: unknown); buffer: the
    // payload of a pack sent before, whose memory is taken again.
    explicit CPackWriter(RepoId id, std::size_t most = 0, Bytes buffer = {}) : m_id(id), m_data(std::move(buffer))
    {
        m_data.clear();
        m_data.reserve(most + SealOverhead());
    }
    // Adds the chunk, compressed when that makes it smaller (see CChunkStorer).
    void Add(const ChunkId& id, std::span<const unsigned char> chunk);
    // Adds a chunk stored already (by CChunkStorer, on another thread): rawSize bytes before.
    void AddStored(const ChunkId& id, ECodec codec, std::uint32_t rawSize, std::span<const unsigned char> stored);
    bool Empty() const { return m_entries.empty(); }
    const RepoId& Id() const { return m_id; }
    const std::vector<SPackEntry>& Entries() const { return m_entries; }
    // The payload as it stands now (plain), or after sealing (a fixed overhead more).
    std::size_t PlainSize() const;
    // The attachment bytes: plain, or sealed with key for qq's file. Made in the buffer the
    // chunks filled (the table goes in front), so the writer is empty afterwards.
    Bytes Finish(std::uint32_t qq, const std::string& file, const CRepoKey* key);

private:
    RepoId m_id;
    std::vector<SPackEntry> m_entries;
    Bytes m_data;
    CChunkStorer m_storer;
};

struct SOpenedPack {
    std::vector<SPackEntry> m_entries;
    Bytes m_plain; // the opened payload; entries point into it
    // The chunk of entry, decompressed and checked against its id; nothing when damaged.
    std::optional<Bytes> Chunk(const SPackEntry& entry, const CChunkIds& ids) const;
};

// Opens a pack's attachment bytes (taken over): the one with id for qq's file, sealed with key (or plain
// when key is null). Nothing, with the reason, when it does not open or its table is malformed.
std::optional<SOpenedPack> OpenPack(Bytes payload, std::uint32_t qq, const std::string& file, const RepoId& id,
                                    const CRepoKey* key, std::string& why);

} // namespace yunxia
