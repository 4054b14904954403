#pragma once
// Chunk ids kept in a vector elsewhere (a snapshot's list), found again by id: a table of their
// indices, a few bytes per chunk where a map would take a hundred (a 1 GiB file has 262,144
// chunks). Slots come from a keyed hash with a random key, so ids chosen by whoever planted a
// snapshot cannot pile up on one slot.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "repo/RepoKey.h"

namespace yunxia {

class CChunkSet {
public:
    // ids must outlive the set; it may grow (the set holds indices, not addresses). expected:
    // how many will be inserted, if known (room for them is made at once).
    explicit CChunkSet(const std::vector<ChunkId>& ids, std::size_t expected = 0);
    // Takes ids[index] in, unless an equal id is in already.
    void Insert(std::uint32_t index);
    // The index of an equal id; nothing when none is in. Safe from several threads at once
    // while nothing is inserted.
    std::optional<std::uint32_t> Find(const ChunkId& id) const;
    std::size_t Size() const { return m_uCount; }

private:
    std::size_t SlotOf(const ChunkId& id) const;
    void Grow();

    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    const std::vector<ChunkId>& m_ids;
    std::vector<std::uint32_t> m_slots;
    std::size_t m_uCount = 0;
    std::array<unsigned char, 16> m_key {};
};

} // namespace yunxia
