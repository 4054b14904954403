#pragma once
// The header lines of the repository mails an incremental backup writes (docs/repository-format.md):
// one key mail per QQ number when sealed, pack mails that carry chunks, and one snapshot mail per
// file and backup. None of them holds the written file tag, so older versions never take one
// for a whole file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "volumes/Sha256.h"

namespace yunxia {

inline constexpr std::uint32_t kRepoFormat = 1;

using RepoId = std::array<unsigned char, 16>;

// A new random id; its hex form (32 lowercase digits).
RepoId NewRepoId();
std::string RepoIdText(const RepoId& id);

enum class ERepoKind { Key, Pack, Snapshot };

struct SRepoHeader {
    ERepoKind m_eKind = ERepoKind::Pack;
    std::uint32_t m_uQQ = 0;
    std::string m_strFile;        // packs and snapshots: the data file
    RepoId m_id {};               // the key's, pack's or snapshot's own id
    std::optional<RepoId> m_key;  // sealed packs and snapshots: the key mail they belong to
    std::uint64_t m_uSequence = 0; // snapshots: as the snapshot claims it (checked when it opens)
    std::uint64_t m_uPayloadSize = 0;
    Sha256Digest m_payloadSha {};

    bool IsSealed() const { return m_eKind == ERepoKind::Key || m_key.has_value(); }
};

// "tar123456 msg.db pack 1a2b3c4d", "tar123456 msg.db snapshot 7", "tar123456 key 1a2b3c4d".
std::string RepoSubject(const SRepoHeader& header);
// The attachment's name: "msg.db.pack", "msg.db.snapshot", "yunxia.key".
std::string RepoAttachmentName(const SRepoHeader& header);
// The X-Yunxia- lines (each ending in CR LF); none for an invalid file name.
std::optional<std::string> RepoHeaderLines(const SRepoHeader& header);

enum class ERepoParse { NotRepo, Invalid, Ok };

struct SRepoParse {
    ERepoParse m_eStatus = ERepoParse::NotRepo;
    SRepoHeader m_header;
    std::string m_strError; // why, when Invalid (Chinese, for a log line)
};

// NotRepo without an X-Yunxia-Repo-Format field; Invalid when a field is missing, repeated,
// malformed, out of range or does not belong to the kind. Linear in the text's length.
SRepoParse ParseRepoHeaders(std::string_view headerText);

} // namespace yunxia
