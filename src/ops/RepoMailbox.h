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

// Snapshots already put together, by message number, so that reading many snapshots of one
// chain fetches each link once; and the parent mail each one was resolved through.
struct SSnapshotCache {
    struct SLoaded {
        std::optional<SSnapshot> m_snapshot;
        std::string m_strWhy; // when it failed
        int m_nParent = 0;    // the mail of its parent; 0 when it stands alone
    };
    std::map<int, SLoaded> m_loaded;
};

// The snapshot of mail, resolved through its parents; with the key it names among keys when
// sealed. Nothing, with the reason, when any link is missing, does not open or disagrees.
// With a cache, what was loaded before is taken from it and what is loaded now kept in it.
std::optional<SSnapshot> LoadSnapshot(IBackupMailbox& session, const CRepoCatalog& catalog, const SRepoMail& mail,
                                      const std::vector<CRepoKey>& keys, std::string& why, SSnapshotCache* cache = nullptr);

// The key among keys that mail's header names; null for a plain mail or an unknown key.
const CRepoKey* KeyFor(const SRepoHeader& header, const std::vector<CRepoKey>& keys);

} // namespace yunxia
