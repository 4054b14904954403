/*
 * Translates between SRepoHeader and the mail header lines that describe a key, pack or snapshot,
 * and makes the ids, subjects and attachment names that go with them. RepoHeaderLines and
 * ParseRepoHeaders are two halves of one format: which fields a kind has, and how numbers and
 * digests are spelled, must agree in both. The parser goes from presence to content, so a value is
 * read only after it is known to be there.
 */
#include "repo/RepoHeader.h"

#include "volumes/HeaderFields.h"
#include "volumes/Sodium.h"
#include "volumes/VolumeHeader.h"

#include <sodium/randombytes.h>

#include <array>

namespace yunxia {

namespace {

// Indexes kNames and the parsed values alike, so a new field needs its name at the same position
// and before kFieldCount.
enum EField { kFormat, kKind, kQQ, kFile, kId, kKey, kSequence, kPayloadSize, kPayloadSha, kFieldCount };

constexpr std::array<std::string_view, kFieldCount> kNames = {
    "X-Yunxia-Repo-Format", "X-Yunxia-Repo-Kind", "X-Yunxia-QQ", "X-Yunxia-File", "X-Yunxia-Id",
    "X-Yunxia-Key", "X-Yunxia-Sequence", "X-Yunxia-Payload-Size", "X-Yunxia-Payload-SHA256",
};

// The position is the numeric value of ERepoKind, used in both directions: KindName indexes with
// it and the parser casts the index back.
constexpr std::array<std::string_view, 3> kKindNames = { "key", "pack", "snapshot" };

// The number is written as a signed 32-bit value, so 3000000000 appears as -1294967296.
std::string SignedText(std::uint32_t qq) { return std::to_string(static_cast<std::int32_t>(qq)); }

std::string_view KindName(ERepoKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

SRepoParse Invalid(std::string reason)
{
    SRepoParse result;
    result.m_eStatus = ERepoParse::Invalid;
    result.m_strError = "备份库信头无效：" + std::move(reason);
    return result;
}

} // namespace

RepoId NewRepoId()
{
    // libsodium has to be initialised before its random generator is used.
    EnsureSodium();
    RepoId id;
    randombytes_buf(id.data(), id.size());
    return id;
}

std::string RepoIdText(const RepoId& id) { return HexText(id); }

// Gives, for example, "tar10001 a.db snapshot 7". Keys and packs show just the first 8 hex digits
// of their id, so the subject does not identify them fully; the id header does.
std::string RepoSubject(const SRepoHeader& h)
{
    const std::string number = "tar" + SignedText(h.m_uQQ);
    switch (h.m_eKind) {
    case ERepoKind::Key:
        return number + " key " + RepoIdText(h.m_id).substr(0, 8);
    case ERepoKind::Pack:
        return number + " " + h.m_strFile + " pack " + RepoIdText(h.m_id).substr(0, 8);
    case ERepoKind::Snapshot:
        break;
    }
    return number + " " + h.m_strFile + " snapshot " + std::to_string(h.m_uSequence);
}

std::string RepoAttachmentName(const SRepoHeader& h)
{
    if (h.m_eKind == ERepoKind::Key)
        return "yunxia.key";
    return h.m_strFile + (h.m_eKind == ERepoKind::Pack ? ".pack" : ".snapshot");
}

std::optional<std::string> RepoHeaderLines(const SRepoHeader& h)
{
    // The parser applies the same check, so a name it would refuse is never written. Key mails
    // have no file and skip it.
    if (h.m_eKind != ERepoKind::Key && !IsValidVolumeFileName(h.m_strFile))
        return std::nullopt;
    std::string lines;
    auto add = [&lines](std::string_view name, const std::string& value) {
        lines.append(name).append(": ").append(value).append("\r\n");
    };
    add(kNames[kFormat], std::to_string(kRepoFormat));
    add(kNames[kKind], std::string(KindName(h.m_eKind)));
    add(kNames[kQQ], SignedText(h.m_uQQ));
    if (h.m_eKind != ERepoKind::Key)
        add(kNames[kFile], h.m_strFile);
    add(kNames[kId], RepoIdText(h.m_id));
    // A key mail leaves this out even when m_key is set, because the parser rejects it there. For
    // the other kinds an unset key means no line.
    if (h.m_eKind != ERepoKind::Key && h.m_key)
        add(kNames[kKey], RepoIdText(*h.m_key));
    if (h.m_eKind == ERepoKind::Snapshot)
        add(kNames[kSequence], std::to_string(h.m_uSequence));
    add(kNames[kPayloadSize], std::to_string(h.m_uPayloadSize));
    add(kNames[kPayloadSha], HexText(h.m_payloadSha));
    return lines;
}

SRepoParse ParseRepoHeaders(std::string_view text)
{
    SHeaderFields fields = ReadHeaderFields(text, kNames);
    const auto& values = fields.m_values;
    // Without the format field the default result goes back, with no error text, which keeps other
    // mail apart from a repository mail that is broken.
    if (!values[kFormat])
        return {};
    // Repeats are refused rather than settled by taking the first or last value, as the two could
    // disagree.
    if (!fields.m_repeated.empty())
        return Invalid(std::string(fields.m_repeated) + " 出现了不止一次");
    if (fields.m_bTooLong)
        return Invalid("字段太长");
    if (*values[kFormat] != std::to_string(kRepoFormat))
        return Invalid("不支持的备份库格式");

    SRepoParse result;
    SRepoHeader& h = result.m_header;
    std::size_t kind = 0;
    // A missing kind matches no name, so it runs to the end and is reported like an unknown one.
    while (kind < kKindNames.size() && (!values[kKind] || *values[kKind] != kKindNames[kind]))
        ++kind;
    if (kind == kKindNames.size())
        return Invalid("X-Yunxia-Repo-Kind 未知");
    h.m_eKind = static_cast<ERepoKind>(kind);
    const bool isKey = h.m_eKind == ERepoKind::Key;
    const bool isSnapshot = h.m_eKind == ERepoKind::Snapshot;
    for (int f : { kQQ, kId, kPayloadSize, kPayloadSha })
        if (!values[f])
            return Invalid("缺少 " + std::string(kNames[f]));
    // True when presence does not suit the kind: a key mail with a file name, or a pack or
    // snapshot without one.
    if (isKey != !values[kFile])
        return Invalid(isKey ? "密钥邮件不应有 X-Yunxia-File" : "缺少 X-Yunxia-File");
    if (isKey && values[kKey])
        return Invalid("多余的 X-Yunxia-Key");
    // A sequence belongs to snapshots alone, so a missing one and a surplus one are both errors.
    if (isSnapshot != values[kSequence].has_value())
        return Invalid(isSnapshot ? "缺少 X-Yunxia-Sequence" : "多余的 X-Yunxia-Sequence");

    if (!ParseSignedQQ(*values[kQQ], h.m_uQQ))
        return Invalid("X-Yunxia-QQ 不是 QQ 号码");
    if (!isKey) {
        if (!IsValidVolumeFileName(*values[kFile]))
            return Invalid("X-Yunxia-File 不是有效的文件名");
        h.m_strFile = *values[kFile];
    }
    if (!ParseHex(*values[kId], h.m_id))
        return Invalid("X-Yunxia-Id 不是 32 位十六进制数");
    // Optional for packs and snapshots: when absent, m_key stays unset, but a malformed value
    // fails the whole header.
    if (values[kKey]) {
        RepoId key;
        if (!ParseHex(*values[kKey], key))
            return Invalid("X-Yunxia-Key 不是 32 位十六进制数");
        h.m_key = key;
    }
    if (isSnapshot && !ParseHeaderCount(*values[kSequence], h.m_uSequence))
        return Invalid("X-Yunxia-Sequence 不是数字");
    if (!ParseHeaderCount(*values[kPayloadSize], h.m_uPayloadSize))
        return Invalid("X-Yunxia-Payload-Size 不是数字");
    if (!ParseHex(*values[kPayloadSha], h.m_payloadSha))
        return Invalid("X-Yunxia-Payload-SHA256 格式不对");
    // Set last, once every field has passed, so no early return can report a half-filled header as
    // Ok.
    result.m_eStatus = ERepoParse::Ok;
    return result;
}

} // namespace yunxia
