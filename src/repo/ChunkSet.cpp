/*
 * Implements an open-addressing hash table of indices into the caller's id vector. Find probes
 * from the hashed slot to the first empty one; Insert uses it to skip duplicates and calls Grow
 * before the table becomes more than half full. That limit guarantees an empty slot, without which
 * the probe loops would not end.
 */
#include "repo/ChunkSet.h"

#include "volumes/Sodium.h"

#include <sodium/crypto_shorthash.h>
#include <sodium/randombytes.h>

#include <cstring>

namespace yunxia {

static_assert(crypto_shorthash_KEYBYTES == 16);

CChunkSet::CChunkSet(const std::vector<ChunkId>& ids, std::size_t expected) : m_ids(ids)
{
    // The size stays a power of two so that masking can replace a modulo. An expected count of 100
    // gives 256 slots, as 128 is less than 200.
    std::size_t slots = 64;
    while (slots < 2 * expected)
        slots *= 2;
    m_slots.assign(slots, kEmpty);
    EnsureSodium();
    randombytes_buf(m_key.data(), m_key.size());
}

std::size_t CChunkSet::SlotOf(const ChunkId& id) const
{
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, id.data(), id.size(), m_key.data());
    std::uint64_t value = 0;
    std::memcpy(&value, hash, sizeof value);
    return static_cast<std::size_t>(value) & (m_slots.size() - 1);
}

std::optional<std::uint32_t> CChunkSet::Find(const ChunkId& id) const
{
    for (std::size_t slot = SlotOf(id);; slot = (slot + 1) & (m_slots.size() - 1)) {
        const std::uint32_t index = m_slots[slot];
        if (index == kEmpty)
            return std::nullopt;
        if (m_ids[index] == id)
            return index;
    }
}

void CChunkSet::Insert(std::uint32_t index)
{
    if (Find(m_ids[index]))
        return;
    // With 64 slots the 33rd id triggers growth, since 66 exceeds 64.
    if (2 * (m_uCount + 1) > m_slots.size())
        Grow();
    std::size_t slot = SlotOf(m_ids[index]);
    while (m_slots[slot] != kEmpty)
        slot = (slot + 1) & (m_slots.size() - 1);
    m_slots[slot] = index;
    ++m_uCount;
}

void CChunkSet::Grow()
{
    std::vector<std::uint32_t> old(m_slots.size() * 2, kEmpty);
    // The swap comes before rehashing because SlotOf masks with the size of m_slots, which must be
    // the new one.
    old.swap(m_slots);
    for (std::uint32_t index : old) {
        if (index == kEmpty)
            continue;
        std::size_t slot = SlotOf(m_ids[index]);
        while (m_slots[slot] != kEmpty)
            slot = (slot + 1) & (m_slots.size() - 1);
        m_slots[slot] = index;
    }
}

} // namespace yunxia
