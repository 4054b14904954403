#pragma once
// The key of a sealed set: Argon2id (libsodium crypto_pwhash) from the backup passphrase and
// the set's salt and costs. The key bytes are wiped when the object goes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "volumes/VolumeHeader.h"

namespace yunxia {

// Why a sealed set did not open: a wrong passphrase and a forged, damaged or cut set look
// the same to the cipher.
inline constexpr std::string_view kSealFailureReason = "备份口令错误，或备份已损坏";

// Only costs close to the ones we write (t = 3, m = 32 MiB): a forged header must not make a
// restore spend more than a genuine backup costs; 48 MiB keeps a restore's peak under 64 MiB.
inline bool IsAcceptedSealCost(std::uint64_t opsLimit, std::uint64_t memLimit)
{
    return opsLimit >= 2 && opsLimit <= 4 && memLimit >= (16u << 20) && memLimit <= (48u << 20);
}

// The costs every new set gets (see docs/volume-format.md) and a fresh random salt.
SSealParams NewSealParams();

class CSealKey {
public:
    // False (with the reason) for an empty passphrase or when the derivation cannot get its
    // memory. The passphrase is only read; its owner wipes it.
    static std::optional<CSealKey> Derive(std::string_view passphrase, const SSealParams& params, std::string& error);

    ~CSealKey();
    CSealKey(CSealKey&& other) noexcept;
    CSealKey& operator=(CSealKey&& other) noexcept;
    CSealKey(const CSealKey&) = delete;
    CSealKey& operator=(const CSealKey&) = delete;

    const unsigned char* Bytes() const { return m_key.data(); }

private:
    CSealKey() = default;
    std::array<unsigned char, 32> m_key{};
};

// A passphrase held for one operation and wiped when it goes.
class CPassphrase {
public:
    CPassphrase() = default;
    explicit CPassphrase(std::string_view text);
    ~CPassphrase();
    CPassphrase(const CPassphrase&) = delete;
    CPassphrase& operator=(const CPassphrase&) = delete;

    std::string_view View() const { return m_strText; }
    bool Empty() const { return m_strText.empty(); }

private:
    std::string m_strText;
};

} // namespace yunxia
