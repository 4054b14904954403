#pragma once
// A snapshot: one backup of one file, written after every pack it needs arrived. It names the
// file's size and SHA-256 and, for every chunk of the file in order, the chunk's id and the pack
// that holds it. To stay small it is written relative to its parent (the snapshot before it):
// runs of chunks unchanged in place are only counted; every few dozen backups one stands alone.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "repo/RepoKey.h"

namespace yunxia {

// Page-sized chunks: both data files are databases of fixed-size pages rewritten in place,
// so a day's changes touch few 4 KiB chunks and the unchanged ones line up with yesterday's.
inline constexpr std::uint32_t kChunkSize = 4096;
// After this many snapshots relative to one another the next one lists every chunk again, so
// a restore reads a bounded chain.
inline constexpr std::uint32_t kMaxChainDepth = 32;
// No data file is larger; a claim above it is not ours.
inline constexpr std::uint64_t kMaxRepoFileSize = 1ull << 40;

struct SSnapshot {
    std::uint32_t m_uQQ = 0;
    std::string m_strFile;
    std::uint64_t m_uTime = 0; // seconds since 1970, UTC
    std::uint64_t m_uSequence = 1;
    RepoId m_id {};
    std::optional<RepoId> m_parent;
    std::uint64_t m_uParentSequence = 0;
    std::uint32_t m_uDepth = 0; // snapshots between this one and the one that stands alone
    std::uint64_t m_uFileSize = 0;
    Sha256Digest m_fileSha {};
    std::uint32_t m_uChunkSize = kChunkSize;
    // Per chunk of the file, in order.
    std::vector<ChunkId> m_chunks;
    std::vector<RepoId> m_packs;

    std::uint64_t ChunkCount() const { return (m_uFileSize + m_uChunkSize - 1) / m_uChunkSize; }
};

// The attachment bytes of snapshot: relative to parent when it is given (and the chain is not
// too long), compressed when smaller, sealed with key (plain when null).
Bytes EncodeSnapshot(const SSnapshot& snapshot, const SSnapshot* parent, const CRepoKey* key);

// What a snapshot's bytes say before the parent is known.
struct SSnapshotRecord {
    SSnapshot m_head; // every field but the chunk lists
    struct SRun {
        bool m_bCopy = false;   // the parent's chunks at the same places
        std::uint32_t m_uLength = 0;
        std::uint32_t m_uPack = 0; // listed runs: index into m_aPacks
        std::vector<ChunkId> m_ids;
    };
    std::vector<RepoId> m_aPacks;
    std::vector<SRun> m_runs;
};

// Opens a snapshot's attachment bytes (the one with id, of qq's file, claiming sequence; sealed
// with key or plain when null). Nothing, with the reason, when it does not open, is malformed, or
// its own fields differ from what the header claims.
std::optional<SSnapshotRecord> OpenSnapshot(std::span<const unsigned char> payload, std::uint32_t qq,
                                            const std::string& file, const RepoId& id, std::uint64_t sequence,
                                            const CRepoKey* key, std::string& why);

// The whole snapshot from its record and its parent (null when it stands alone). False, with
// the reason, when the record needs another parent or its runs do not cover the file.
bool ResolveSnapshot(const SSnapshotRecord& record, const SSnapshot* parent, SSnapshot& out, std::string& why);

} // namespace yunxia
