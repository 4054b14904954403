/*
 * Finds or derives the key for one set of seal parameters. A lookup walks the keys already made,
 * then checks the limit, and only then runs the costly derivation, so a known set still gets its
 * key after the limit is reached.
 */
#include "volumes/SealKeyCache.h"

namespace yunxia {

const CSealKey* CSealKeyCache::Key(const SSealParams& params, std::string& error)
{
    for (const SEntry& entry : m_keys) {
        // Salt and costs decide the key; sets that differ only in chunk size share an entry.
        if (entry.m_params.m_salt == params.m_salt && entry.m_params.m_uOpsLimit == params.m_uOpsLimit
            && entry.m_params.m_uMemLimit == params.m_uMemLimit)
            return &entry.m_key;
    }
    // This check also keeps push_back within the reserved room, so pointers handed out earlier
    // stay valid.
    if (m_keys.size() >= kMaxDerivations) {
        error = kTooManyDerivationsReason;
        return nullptr;
    }
    std::optional<CSealKey> key = CSealKey::Derive(m_passphrase, params, error);
    if (!key)
        return nullptr;
    m_keys.push_back({ params, std::move(*key) });
    return &m_keys.back().m_key;
}

} // namespace yunxia
