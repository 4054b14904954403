#pragma once
// What backups of one QQ number a mailbox holds, read from the headers alone (TOP n 0): the
// written single mails, the volume sets and the incremental snapshots, each with a short stable
// id, and the mails that are not ours. A snapshot's size and the mails it needs are known only
// once its snapshot mail was read (ResolveSnapshots).
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/RepoCatalog.h"
#include "volumes/BackupSelector.h"

namespace yunxia {

class IBackupMailbox;

enum class EBackupKind { Written, VolumeSet, Sealed, Incremental, SealedIncremental };

inline bool IsSealedKind(EBackupKind kind) { return kind == EBackupKind::Sealed || kind == EBackupKind::SealedIncremental; }
inline bool IsIncrementalKind(EBackupKind kind) { return kind == EBackupKind::Incremental || kind == EBackupKind::SealedIncremental; }
enum class EBackupStatus { Complete, Incomplete, Damaged };

struct SBackupEntry {
    std::string m_strId;          // 8 hex digits
    std::string m_strFile;        // "msg.db"
    std::time_t m_tTime = 0;      // 0: the Date fields tell none
    EBackupKind m_eKind = EBackupKind::Written;
    EBackupStatus m_eStatus = EBackupStatus::Complete;
    std::uint64_t m_uFileSize = 0; // a set's file size (plain) or sealed stream, a snapshot's file; 0: unknown
    std::vector<int> m_messages;   // its own message numbers, newest first (a snapshot: its snapshot mail)
    std::vector<int> m_needs;      // a snapshot's other mails it needs: earlier snapshots of its chain, packs, key
    std::uint64_t m_uBytes = 0;    // bytes of its mails and of those it needs on the server
    std::string m_strProblem;      // why it is damaged or incomplete, when known
    int m_nNewest = 0;             // its newest message
    std::vector<SVolumeRef> m_volumes; // a set's volumes in index order
};

struct SCatalog {
    std::vector<SBackupEntry> m_backups; // newest first
    int m_nOtherMails = 0;               // not ours: counted, never touched
    std::uint64_t m_uOtherBytes = 0;
    CRepoCatalog m_repo { 0 };           // every repository mail of the number
    std::map<int, std::uint64_t> m_repoSizes; // their sizes by message number
    int OurMails() const;
    std::uint64_t OurBytes() const;
    // The mails the listed backups take or need, each once, and their bytes: what stays of ours
    // when everything no backup needs (packs of a backup cut short, dead packs) is gone.
    std::pair<int, std::uint64_t> NeededMails() const;
};

// The id of one message's backup, from its header text: a set's from the set id, a written
// mail's from its Message-ID (else its Date and size). Empty when the message is none of ours.
struct SMessageBackup {
    std::string m_strId;
    std::string m_strFile;
    std::optional<std::time_t> m_time;
};
SMessageBackup IdentifyMessage(std::uint32_t qq, std::string_view header, std::uint64_t size);

// Reads every message's header of the opened mailbox, newest first; false with its reason when
// it could not be read to the end. Snapshots are listed as their headers tell: complete, with
// only their own mail.
bool ReadCatalog(IBackupMailbox& mailbox, std::uint32_t qq, SCatalog& catalog, std::string& reason);

// "written" / "volumes" / "sealed" / "incremental" / "sealed-incremental" and "complete" / "incomplete" / "damaged" (for --json), and
// the Chinese words for the table.
std::string_view KindName(EBackupKind kind);
std::string_view StatusName(EBackupStatus status);
std::string_view KindText(EBackupKind kind);
std::string_view StatusText(EBackupStatus status);

// The value of the first header field name (unfolded, trimmed); empty when absent.
std::string HeaderField(std::string_view header, std::string_view name);

} // namespace yunxia
