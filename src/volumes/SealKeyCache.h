#pragma once
// The keys of one restore. Every sealed set names its own salt and costs, and anyone can send
// mails that name the largest costs a header may carry; so each distinct derivation is done
// once, and a restore does only a few of them (newest candidates first), whatever the mailbox
// holds.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "volumes/SealKey.h"

namespace yunxia {

// Why a sealed set was not opened once the restore's derivations were used up.
inline constexpr std::string_view kTooManyDerivationsReason = "加密的备份过多，不再尝试更早的";

class CSealKeyCache {
public:
    static constexpr std::size_t kMaxDerivations = 8;

    // Room for every key up front: a key handed out stays where it is.
    explicit CSealKeyCache(std::string_view passphrase) : m_passphrase(passphrase) { m_keys.reserve(kMaxDerivations); }

    // The key for the set's salt and costs, derived at most once; nullptr with the reason when
    // it cannot be derived or the restore's derivations are used up.
    const CSealKey* Key(const SSealParams& params, std::string& error);
    std::size_t Derivations() const { return m_keys.size(); }

private:
    struct SEntry {
        SSealParams m_params;
        CSealKey m_key;
    };
    std::string_view m_passphrase; // owned and wiped by the caller
    std::vector<SEntry> m_keys;
};

} // namespace yunxia
