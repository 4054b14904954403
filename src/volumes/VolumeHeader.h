#pragma once
// The header lines that make a mail one volume of a set: a file too big for one mail travels
// as several, and a sealed file always travels as a set. The written file tag never occurs in
// these lines, so a restore that looks for the tag never takes a volume for a whole file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "volumes/Sha256.h"

namespace yunxia {

// What a backup writes: version 2, sent in one pass (no digest before its bytes were read).
// Version 1 (every header naming its payload's digest and the whole file's) stays readable.
inline constexpr std::uint32_t kVolumeFormat = 2;
inline constexpr std::uint32_t kFirstVolumeFormat = 1;
inline constexpr std::uint32_t kMaxVolumeCount = 99999;

// How a sealed set's key was derived and how its stream is cut (see docs/volume-format.md).
struct SSealParams {
    std::uint64_t m_uOpsLimit = 3;          // Argon2id passes
    std::uint64_t m_uMemLimit = 32u << 20;  // Argon2id memory in bytes
    std::array<unsigned char, 16> m_salt{}; // random per set
    std::uint32_t m_uChunkSize = 65536;     // plaintext bytes per secretstream chunk

    bool operator==(const SSealParams&) const = default;
};

struct SVolumeHeader {
    std::uint32_t m_uFormat = kVolumeFormat;
    std::string m_strSetId;           // 32 lowercase hex digits, random per backup run and file
    std::uint32_t m_uQQ = 0;          // written signed, as in the file tag
    std::string m_strFile;            // the data file's name ("msg.db")
    std::uint32_t m_uIndex = 1;       // 1 .. m_uCount
    std::uint32_t m_uCount = 1;
    std::uint64_t m_uPayloadSize = 0; // bytes of this volume's attachment
    Sha256Digest m_payloadSha{};      // version 1 only
    // A plain set names the whole file: its size in every volume, its digest in every volume
    // of version 1 and in the last of version 2 (which carries no bytes of the file).
    std::uint64_t m_uFileSize = 0;
    Sha256Digest m_fileSha{};
    // A sealed set names its key derivation and the size of the whole sealed stream instead.
    std::optional<SSealParams> m_seal;
    std::uint64_t m_uSealedSize = 0;

    bool IsSealed() const { return m_seal.has_value(); }
    // The digest this volume's payload must have; none in version 2.
    std::optional<Sha256Digest> PayloadDigest() const
    {
        return m_uFormat == kFirstVolumeFormat ? std::optional(m_payloadSha) : std::nullopt;
    }
    // Whether this volume names the whole file's digest (a plain set's last volume, or any of version 1).
    bool NamesFileDigest() const { return !IsSealed() && (m_uFormat == kFirstVolumeFormat || m_uIndex == m_uCount); }
    // The payloads of all volumes together: the file's size, or the sealed stream's.
    std::uint64_t SetTotal() const { return IsSealed() ? m_uSealedSize : m_uFileSize; }
    // Whether both name the same set with the same set-wide fields (the file digest counts
    // where both name it).
    bool SameSetFields(const SVolumeHeader& other) const;
};

// A new random set id.
std::string NewSetId();

// Names a volume header may carry: letters, digits, '.', '_', '-', 1 to 64 of them, not
// starting with '.'.
bool IsValidVolumeFileName(std::string_view name);

// "tar" + signed QQ number + " " + file + " " + index + "/" + count, e.g. "tar123456 msg.db 2/5".
std::string VolumeSubject(const SVolumeHeader& header);

// The X-Yunxia- lines of a volume mail's header block (each ending in CR LF, without the
// Subject line); none when the header has an invalid file name or set id.
std::optional<std::string> VolumeHeaderLines(const SVolumeHeader& header);

// The attachment's name: "msg.db.001" for a plain set, "msg.db.sealed.001" for a sealed one,
// at least three digits, as many as the count needs, so the pieces sort in order.
std::string VolumeAttachmentName(const SVolumeHeader& header);

enum class EVolumeParse { NotVolume, Invalid, Ok };

struct SVolumeParse {
    EVolumeParse m_eStatus = EVolumeParse::NotVolume;
    SVolumeHeader m_header;  // filled when Ok
    std::string m_strError;  // why, when Invalid (Chinese, for a log line)
};

// Reads the volume fields from a mail's header text (as TOP gives it; a whole message works
// too: reading stops at the first empty line). NotVolume when there is no
// X-Yunxia-Volume-Format field; Invalid when one is there but any field is missing, repeated,
// malformed or out of range. Linear in the text's length, whatever it holds.
SVolumeParse ParseVolumeHeaders(std::string_view headerText);

} // namespace yunxia
