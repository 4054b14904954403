// Reading the volume fields back. The text comes from the mailbox, so anyone may have written
// it: every field is checked for form and range, and the work stays linear in its length.
#include "volumes/HeaderFields.h"
#include "volumes/SealKey.h"
#include "volumes/SealLayout.h"
#include "volumes/VolumeHeader.h"

#include <array>
#include <span>

namespace yunxia {

namespace {

// Turns the header text of a mail into an SVolumeHeader, or into the reason why it is not a valid
// volume. ReadHeaderFields first collects the values of the known names, one slot for each EField.
// ParseVolumeHeaders then settles the format version and whether the set is sealed, since these
// two decide which fields must be there and which must not. Only after that are the values
// themselves read, with ParseSeal taking apart the seal line. The first rule broken ends the work
// with an Invalid result.
enum EField {
    kFormat,
    kSet,
    kQQ,
    kFile,
    kIndex,
    kCount,
    kPayloadSize,
    kPayloadSha,
    kFileSize,
    kFileSha,
    kSeal,
    kSealedSize,
    // Must stay last, as it gives the size of kNames.
    kFieldCount
};

// In the order of EField: the enum value is the index both here and in the values ReadHeaderFields
// returns, so a new field needs an entry at the same place in both.
constexpr std::array<std::string_view, kFieldCount> kNames = {
    "X-Yunxia-Volume-Format", "X-Yunxia-Set", "X-Yunxia-QQ", "X-Yunxia-File",
    "X-Yunxia-Volume-Index", "X-Yunxia-Volume-Count", "X-Yunxia-Payload-Size", "X-Yunxia-Payload-SHA256",
    "X-Yunxia-File-Size", "X-Yunxia-File-SHA256", "X-Yunxia-Seal", "X-Yunxia-Sealed-Size",
};


bool ParseCount(std::string_view s, std::uint64_t& value) { return ParseHeaderCount(s, value); }

// The header in the result stays at its defaults, so nothing read before the error reaches the
// caller.
SVolumeParse Invalid(std::string reason)
{
    SVolumeParse result;
    result.m_eStatus = EVolumeParse::Invalid;
    result.m_strError = "分卷信头无效：" + std::move(reason);
    return result;
}

// "secretstream-xchacha20poly1305; kdf=argon2id13; t=3; m=33554432; salt=HEX; chunk=65536"
bool ParseSeal(std::string_view value, SSealParams& seal, std::string& why)
{
    // The parameters may come in any order after the algorithm name, but each of the five must
    // occur exactly once. found keeps the text by key until all are present.
    enum { kKdf, kT, kM, kSalt, kChunk, kKeys };
    constexpr std::array<std::string_view, kKeys> keys = { "kdf", "t", "m", "salt", "chunk" };
    std::array<std::optional<std::string_view>, kKeys> found;
    bool first = true;
    while (true) {
        std::size_t semicolon = value.find(';');
        // Without a semicolon left, substr(0, npos) takes the rest as the last item. A semicolon
        // at the very end leaves one more, empty item, which is refused for having no '='.
        std::string_view item = TrimBlanks(value.substr(0, semicolon));
        if (first) {
            if (item != "secretstream-xchacha20poly1305") {
                why = "不支持的加密方式";
                return false;
            }
            first = false;
        } else {
            std::size_t equals = item.find('=');
            if (equals == std::string_view::npos) {
                why = "X-Yunxia-Seal 的格式不对";
                return false;
            }
            std::string_view key = TrimBlanks(item.substr(0, equals));
            std::size_t k = 0;
            while (k < kKeys && keys[k] != key)
                ++k;
            // k == kKeys means an unknown key and must be tested first, because found has no
            // element at that index.
            if (k == kKeys || found[k]) {
                why = "X-Yunxia-Seal 的参数未知或重复";
                return false;
            }
            found[k] = TrimBlanks(item.substr(equals + 1));
        }
        if (semicolon == std::string_view::npos)
            break;
        value.remove_prefix(semicolon + 1);
    }
    // From here on every entry of found holds a value, which the dereferences below depend on.
    for (const auto& f : found)
        if (!f) {
            why = "X-Yunxia-Seal 缺少参数";
            return false;
        }
    std::uint64_t t = 0, m = 0, chunk = 0;
    if (*found[kKdf] != "argon2id13") {
        why = "不支持的密钥派生方式";
        return false;
    }
    // The passes and the memory are judged together, before any key is derived from numbers that a
    // mail supplied.
    if (!ParseCount(*found[kT], t) || !ParseCount(*found[kM], m) || !IsAcceptedSealCost(t, m)) {
        why = "密钥派生参数超出范围";
        return false;
    }
    // Checked while still 64 bits wide, so a huge number is refused here and not cut down to a
    // plausible one by the cast below.
    if (!ParseCount(*found[kChunk], chunk) || chunk < kMinSealChunk || chunk > kMaxSealChunk) {
        why = "加密块大小超出范围";
        return false;
    }
    if (!ParseHex(*found[kSalt], seal.m_salt)) {
        why = "盐值格式不对";
        return false;
    }
    seal.m_uOpsLimit = t;
    seal.m_uMemLimit = m;
    seal.m_uChunkSize = static_cast<std::uint32_t>(chunk);
    return true;
}

} // namespace

SVolumeParse ParseVolumeHeaders(std::string_view text)
{
    SHeaderFields fields = ReadHeaderFields(text, kNames);
    auto& values = fields.m_values;
    const bool repeated = !fields.m_repeated.empty(), tooLong = fields.m_bTooLong;
    const std::string_view repeatedName = fields.m_repeated;
    // Comes before the checks for repeated and overlong fields: a mail without the format field is
    // NotVolume, the default status, even if its other fields are odd.
    if (!values[kFormat])
        return {};
    if (repeated)
        return Invalid(std::string(repeatedName) + " 出现了不止一次");
    if (tooLong)
        return Invalid("字段太长");
    SVolumeParse result;
    SVolumeHeader& h = result.m_header;
    // Compared as text, so "01" or "2.0" is an unsupported format and not another spelling of a
    // known one.
    if (*values[kFormat] == "1")
        h.m_uFormat = kFirstVolumeFormat;
    else if (*values[kFormat] == "2")
        h.m_uFormat = 2;
    else
        return Invalid("不支持的分卷格式");
    const bool first = h.m_uFormat == kFirstVolumeFormat;

    // The seal field alone decides the kind of set. A sealed size without it is therefore refused
    // below as a field too many in a plain set.
    const bool sealed = values[kSeal].has_value();
    for (int f : { kSet, kQQ, kFile, kIndex, kCount, kPayloadSize })
        if (!values[f])
            return Invalid("缺少 " + std::string(kNames[f]));
    // Version 2 names no digest before the bytes it covers were sent.
    if (values[kPayloadSha].has_value() != first)
        return Invalid((first ? "缺少 " : "多余的 ") + std::string(kNames[kPayloadSha]));
    // A sealed set shows nothing of the plaintext; a plain one has no seal to speak of.
    const int sealedOnly[] = { kSeal, kSealedSize };
    // The order counts: the loop for missing fields looks only at the first entry, the file size.
    // Whether the digest is due depends on the index and count, which are not read yet.
    const int plainOnly[] = { kFileSize, kFileSha };
    for (int f : sealed ? plainOnly : sealedOnly)
        if (values[f])
            return Invalid("多余的 " + std::string(kNames[f]));
    for (int f : sealed ? sealedOnly : std::span<const int>(plainOnly, 1))
        if (!values[f])
            return Invalid("缺少 " + std::string(kNames[f]));
    std::uint64_t index = 0, count = 0;
    // The bytes only prove the form; the header keeps the id as text.
    unsigned char setId[16];
    if (!ParseHex(*values[kSet], setId))
        return Invalid("X-Yunxia-Set 不是 32 位十六进制数");
    h.m_strSetId = *values[kSet];
    if (!ParseSignedQQ(*values[kQQ], h.m_uQQ))
        return Invalid("X-Yunxia-QQ 不是 QQ 号码");
    if (!IsValidVolumeFileName(*values[kFile]))
        return Invalid("X-Yunxia-File 不是有效的文件名");
    h.m_strFile = *values[kFile];
    // The count is read before the index because it is the index's upper bound: with a count of 5,
    // the indexes 0 and 6 are refused.
    if (!ParseCount(*values[kCount], count) || count < 1 || count > kMaxVolumeCount)
        return Invalid("X-Yunxia-Volume-Count 超出范围");
    if (!ParseCount(*values[kIndex], index) || index < 1 || index > count)
        return Invalid("X-Yunxia-Volume-Index 超出范围");
    // Both are at most kMaxVolumeCount by now, so the casts lose nothing. They must be stored
    // before NamesFileDigest is asked below, as it compares them.
    h.m_uIndex = static_cast<std::uint32_t>(index);
    h.m_uCount = static_cast<std::uint32_t>(count);
    if (!ParseCount(*values[kPayloadSize], h.m_uPayloadSize))
        return Invalid("X-Yunxia-Payload-Size 不是数字");
    if (first && !ParseHex(*values[kPayloadSha], h.m_payloadSha))
        return Invalid("X-Yunxia-Payload-SHA256 格式不对");
    if (sealed) {
        SSealParams seal;
        std::string why;
        if (!ParseSeal(*values[kSeal], seal, why))
            return Invalid(why);
        h.m_seal = seal;
        // The size must be one that a stream cut into chunks of this size can have, so the chunk
        // size has to be known first.
        if (!ParseCount(*values[kSealedSize], h.m_uSealedSize)
            || !PlainSizeOfSealed(h.m_uSealedSize, seal.m_uChunkSize))
            return Invalid("X-Yunxia-Sealed-Size 不是可能的大小");
    } else {
        if (!ParseCount(*values[kFileSize], h.m_uFileSize))
            return Invalid("X-Yunxia-File-Size 不是数字");
        // In version 2, volume 2 of 5 must not carry the digest and volume 5 of 5 must; in version
        // 1 all five must.
        if (values[kFileSha].has_value() != h.NamesFileDigest())
            return Invalid((h.NamesFileDigest() ? "缺少 " : "多余的 ") + std::string(kNames[kFileSha]));
        if (h.NamesFileDigest() && !ParseHex(*values[kFileSha], h.m_fileSha))
            return Invalid("X-Yunxia-File-SHA256 格式不对");
        // Version 2's last volume comes after every byte of the file.
        if (!first && h.m_uIndex == h.m_uCount && h.m_uPayloadSize != 0)
            return Invalid("最后一个分卷不应带有文件内容");
    }
    // One header shows only its own share, so the whole set is the bound. Equality is allowed: the
    // single volume of a sealed or version 1 set carries everything.
    if (h.m_uPayloadSize > h.SetTotal())
        return Invalid("分卷比整个文件还大");
    result.m_eStatus = EVolumeParse::Ok;
    return result;
}

} // namespace yunxia
