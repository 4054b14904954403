/*
 * Creates set ids and writes the texts that describe a volume in a mail: subject, header lines and
 * attachment name. It also decides whether two headers belong to the same set. File names are
 * limited to a small character set, which lets them stand unquoted in the header lines.
 */
#include "volumes/VolumeHeader.h"

#include <algorithm>

#include <sodium/randombytes.h>

#include "volumes/Sodium.h"

namespace yunxia {

namespace {

constexpr std::string_view kSealAlgorithm = "secretstream-xchacha20poly1305";
constexpr std::string_view kSealKdf = "argon2id13";

// Numbers above 2147483647 come out negative: 4294967295 is written as -1.
std::string SignedText(std::uint32_t qq) { return std::to_string(static_cast<std::int32_t>(qq)); }

// An id is exactly 32 lowercase hex digits, the form NewSetId produces.
bool IsSetId(std::string_view id)
{
    unsigned char bytes[16];
    return ParseHex(id, bytes);
}

} // namespace

// Leaves out what differs between volumes of one set, such as index and payload size. The file
// digest counts only when both headers name it, so a header without one can match two that
// disagree with each other.
bool SVolumeHeader::SameSetFields(const SVolumeHeader& other) const
{
    return m_uFormat == other.m_uFormat && m_strSetId == other.m_strSetId && m_uQQ == other.m_uQQ
        && m_strFile == other.m_strFile && m_uCount == other.m_uCount && m_uFileSize == other.m_uFileSize
        && (!NamesFileDigest() || !other.NamesFileDigest() || m_fileSha == other.m_fileSha) && m_seal == other.m_seal
        && m_uSealedSize == other.m_uSealedSize;
}

std::string NewSetId()
{
    EnsureSodium();
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return HexText(bytes);
}

// Slashes, spaces, line breaks and non-ASCII bytes are refused, so a name cannot add a header line
// or a path step. The ban on a leading dot also excludes "." and "..".
bool IsValidVolumeFileName(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
            || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// QQ 12345, file a.tar, volume 2 of 3 gives "tar12345 a.tar 2/3".
std::string VolumeSubject(const SVolumeHeader& header)
{
    return "tar" + SignedText(header.m_uQQ) + " " + header.m_strFile + " " + std::to_string(header.m_uIndex) + "/"
        + std::to_string(header.m_uCount);
}

std::optional<std::string> VolumeHeaderLines(const SVolumeHeader& h)
{
    // Checked before anything is written, because both texts go into the lines as they are.
    if (!IsValidVolumeFileName(h.m_strFile) || !IsSetId(h.m_strSetId))
        return std::nullopt;
    std::string lines;
    auto add = [&lines](std::string_view name, const std::string& value) {
        lines.append(name).append(": ").append(value).append("\r\n");
    };
    add("X-Yunxia-Volume-Format", std::to_string(h.m_uFormat));
    add("X-Yunxia-Set", h.m_strSetId);
    add("X-Yunxia-QQ", SignedText(h.m_uQQ));
    add("X-Yunxia-File", h.m_strFile);
    add("X-Yunxia-Volume-Index", std::to_string(h.m_uIndex));
    add("X-Yunxia-Volume-Count", std::to_string(h.m_uCount));
    add("X-Yunxia-Payload-Size", std::to_string(h.m_uPayloadSize));
    if (const std::optional<Sha256Digest> payload = h.PayloadDigest())
        add("X-Yunxia-Payload-SHA256", HexText(*payload));
    // A sealed set gives its cipher parameters and sealed size in place of the plain file's size
    // and digest. The salt and costs must be readable without the key, since the key is derived
    // from them.
    if (h.m_seal) {
        const SSealParams& s = *h.m_seal;
        add("X-Yunxia-Seal", std::string(kSealAlgorithm) + "; kdf=" + std::string(kSealKdf) + "; t="
                + std::to_string(s.m_uOpsLimit) + "; m=" + std::to_string(s.m_uMemLimit) + "; salt=" + HexText(s.m_salt)
                + "; chunk=" + std::to_string(s.m_uChunkSize));
        add("X-Yunxia-Sealed-Size", std::to_string(h.m_uSealedSize));
    } else {
        add("X-Yunxia-File-Size", std::to_string(h.m_uFileSize));
        if (h.NamesFileDigest())
            add("X-Yunxia-File-SHA256", HexText(h.m_fileSha));
    }
    return lines;
}

std::string VolumeAttachmentName(const SVolumeHeader& header)
{
    std::string number = std::to_string(header.m_uIndex);
    // At least three digits, more when the count needs them, so names sort in index order within a
    // set: volume 7 of 12 is 007, and of 1000 it is 0007.
    std::size_t width = std::max<std::size_t>(3, std::to_string(header.m_uCount).size());
    if (number.size() < width)
        number.insert(0, width - number.size(), '0');
    return header.m_strFile + (header.IsSealed() ? ".sealed." : ".") + number;
}

} // namespace yunxia
