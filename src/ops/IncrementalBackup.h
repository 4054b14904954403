#pragma once
// The incremental backup of one run: it reads the mailbox first (what chunks the newest
// snapshot of each file and any packs since hold, and the repository key when sealed), then
// sends for each file only the chunks the mailbox lacks, in packs within the cap, and last the
// snapshot. A backup cut short writes no snapshot; the packs that arrived are reused next time.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ops/BackupMailbox.h"
#include "ops/DamagedPacks.h"
#include "ops/DeliveryPipe.h"
#include "ops/MailDrop.h"
#include "ops/OperationSnapshot.h"
#include "repo/ChunkSet.h"
#include "repo/RepoCatalog.h"
#include "repo/RepoKey.h"
#include "repo/Snapshot.h"
#include "volumes/SealKeyCache.h"


namespace yunxia {

class CIncrementalBackup {
public:
    explicit CIncrementalBackup(const SOperationSnapshot& snapshot);

    // Connects to the receive server and reads what the repository holds for every file of
    // the run. False with the reason when the mailbox cannot be read.
    bool ReadMailbox(std::string& reason);
    // Sends what name's file adds to the repository on the connected drop (and over a second
    // connection from openSecond while the server commits a pack, when there are several),
    // then, once every pack was confirmed, its snapshot; cap is the largest mail (0 = none).
    // False with the reason; no snapshot then.
    bool Send(IMailDrop& drop, const CDeliveryPipe::Opener& openSecond, const std::string& name, std::uint64_t cap,
              std::string& reason);
    // What the last Send put into the mailbox, for its log line: "3 封邮件，共 12345 字节".
    std::string LastSummary() const;

private:
    // What the mailbox holds of a file: the snapshot to build on, and where it holds each chunk
    // (the parent's chunks whose packs are still there, and the chunks of packs a backup cut
    // short left).
    struct SBase {
        std::optional<SSnapshot> m_parent;
        std::unique_ptr<CChunkSet> m_parentChunks; // indices into m_parent's lists
        std::vector<ChunkId> m_looseIds;
        std::vector<RepoId> m_loosePacks;
        std::unique_ptr<CChunkSet> m_looseChunks; // indices into m_looseIds
        std::uint64_t m_uNextSequence = 1;
        std::optional<RepoId> Find(const ChunkId& id) const;
    };
    bool ReadFileBase(IBackupMailbox& mailbox, const std::string& name, SBase& base);
    bool EnsureKey(IMailDrop& drop, std::string& reason);
    // One mail into the drop, or streamed into pipe (its verdict comes later) when given;
    // header names the payload's size and digest. The file's progress goes from..to of total.
    bool SendMail(IMailDrop& drop, CDeliveryPipe* pipe, const SRepoHeader& header, const Bytes& payload,
                  const std::string& name, std::uint64_t from, std::uint64_t to, std::uint64_t total, std::string& reason);

    const SOperationSnapshot& m_snapshot;
    bool m_bSealed;
    CSealKeyCache m_passphraseKeys;
    CRepoCatalog m_catalog;
    std::vector<CRepoKey> m_keys; // opened from the mailbox, or the one this run made
    std::optional<std::size_t> m_key; // the key this run seals with
    std::map<std::string, SBase> m_bases;
    DamagedPacks m_damaged; // found so by a restore or check here: named by no new snapshot
    std::uint64_t m_uMails = 0; // of the last Send, and their bytes on the wire
    std::uint64_t m_uBytes = 0;
};

} // namespace yunxia
