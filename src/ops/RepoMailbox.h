#pragma once
// The repository as the mailbox (POP3, or the IMAP folders) holds it: the scan that catalogues its mails, fetching
// one mail's payload (checked against its header), the keys the passphrase opens, and a
// snapshot put together with the chain of snapshots it is written relative to.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ops/BackupMailbox.h"
#include "repo/RepoCatalog.h"
#include "repo/RepoKey.h"
#include "repo/Snapshot.h"
#include "volumes/SealKeyCache.h"


namespace yunxia {

// At most this many key mails are tried, newest first: a flood of forged ones costs little.
inline constexpr std::size_t kMostKeyMailsTried = 3;

// The header of every message, newest first, into catalog. False when the session broke or the
// operation was aborted.
bool ScanRepository(IBackupMailbox& session, CRepoCatalog& catalog);

// The decoded attachment of mail, its size and SHA-256 checked against the header. False,
// with the reason, when it cannot be fetched, is larger than a repository mail can be, or differs.
bool FetchRepoPayload(IBackupMailbox& session, const SRepoMail& mail, Bytes& payload, std::string& why);
// The same in two halves, so that the digest can be checked on another thread while the next
// mail arrives: the attachment fetched (its size checked), then its SHA-256 checked.
bool ReceiveRepoPayload(IBackupMailbox& session, const SRepoMail& mail, Bytes& payload, std::string& why);
bool CheckRepoPayload(const SRepoMail& mail, const Bytes& payload, std::string& why);

// The repository keys of the key mails the passphrase opens (at most kMostKeyMailsTried
// tried, newest first, each derivation done once through keys).
std::vector<CRepoKey> OpenRepoKeys(IBackupMailbox& session, const CRepoCatalog& catalog, std::uint32_t qq,
                                   CSealKeyCache& keys);

// What a snapshot mail told once it was read: whether it resolved, through which parent, and
// the packs it names; not its chunk list.
struct SSnapshotFacts {
    bool m_bResolved = false;
    std::string m_strWhy;        // when it did not resolve
    int m_nParent = 0;           // the mail of the parent it was resolved through; 0 when it stands alone
    std::uint64_t m_uFileSize = 0;
    std::vector<RepoId> m_packs; // the packs it names, each once, sorted
};

// Snapshots put together one at a time, each through its parents, holding only the one put
// together last: snapshots read parents first fetch each mail of a chain once and hold two
// chunk lists at most, whatever their number. A parent not held is read again through its own
// chain. With facts of an earlier reading, a parent that did not resolve is not read again and
// a snapshot that did is tried only with the parent it had.
class CSnapshotReader {
public:
    CSnapshotReader(IBackupMailbox& session, const CRepoCatalog& catalog, const std::vector<CRepoKey>& keys,
                    const std::map<int, SSnapshotFacts>* facts = nullptr);
    // The snapshot of mail (with the key it names among keys when sealed), valid until the next
    // call, and the mail of the parent it was put together with (0 when it stands alone). Null,
    // with the reason, when any link is missing, does not open or disagrees.
    const SSnapshot* Read(const SRepoMail& mail, std::string& why, int& parentMail);
    // The snapshot read last, given away.
    std::optional<SSnapshot> Take();

private:
    const SSnapshot* ReadLink(const SRepoMail& mail, std::uint32_t depth, std::string& why, int& parentMail);
    const SSnapshotFacts* Told(int message) const;
    const SSnapshot* Hold(const SRepoMail& mail, SSnapshot snapshot);

    IBackupMailbox& m_session;
    const CRepoCatalog& m_catalog;
    const std::vector<CRepoKey>& m_keys;
    const std::map<int, SSnapshotFacts>* m_pFacts;
    std::optional<SSnapshot> m_held;
    int m_nHeld = 0;
};

// The snapshot of mail, resolved through its parents; with the key it names among keys when
// sealed. Nothing, with the reason, when any link is missing, does not open or disagrees.
std::optional<SSnapshot> LoadSnapshot(IBackupMailbox& session, const CRepoCatalog& catalog, const SRepoMail& mail,
                                      const std::vector<CRepoKey>& keys, std::string& why);

// The key among keys that mail's header names; null for a plain mail or an unknown key.
const CRepoKey* KeyFor(const SRepoHeader& header, const std::vector<CRepoKey>& keys);

} // namespace yunxia
