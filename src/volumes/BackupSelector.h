#pragma once
// Which backup of one data file a restore tries next. It is fed what TOP found, newest message
// first: written-format single mails (the file tag in the header) and parsed volume headers.
//
// The newest candidate wins; a set counts as new as its newest volume. A candidate is handed
// out as soon as nothing seen so far could still turn out newer: a single mail or a complete
// set is safe unless a newer set is still incomplete, because that set's missing volumes
// may lie anywhere further down. Each message is looked at once (one TOP), and a candidate
// costs only the RETRs of its own messages.
//
// Anyone can send mails to the mailbox, so nothing a header claims vetoes a backup: volumes of
// one set id that disagree on the set-wide fields are separate variants, two different volumes
// for one index are alternatives, and what opens (verifies) decides. Exact copies of a volume
// count once. Without a passphrase, an unsealed backup may be held back until the whole
// mailbox was seen, because a sealed backup further down means the unsealed ones may be planted.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "volumes/VolumeHeader.h"

namespace yunxia {

// Why a sealed set was skipped without a passphrase; also the reason a restore that found
// only sealed backups, or unsealed ones beside sealed ones, fails with.
inline constexpr std::string_view kNeedsPassphraseReason = "加密的备份，需要备份口令";
// Why a written mail or a plain set was skipped with a passphrase.
inline constexpr std::string_view kPlainSkippedReason = "未加密的备份，设置了备份口令时不采用";
// Why an unsealed backup was not taken although the mailbox holds sealed ones.
inline constexpr std::string_view kUnsealedRefusedReason = "邮箱中有加密的备份，未加密的备份不采用";

struct SVolumeRef {
    int m_nMessage = 0;
    SVolumeHeader m_header;
};

struct SCandidate {
    bool m_bSet = false;               // false: a written-format single mail
    int m_nNewest = 0;                 // the single mail's message number, or the set's newest
    std::vector<SVolumeRef> m_volumes; // a set's volumes in index order, 1 .. count

    bool IsSealed() const { return m_bSet && m_volumes.front().m_header.IsSealed(); }
    std::vector<std::uint64_t> PayloadSizes() const;
};

// A backup that will not be tried, and why (Chinese, for a log line).
struct SSkipped {
    int m_nMessage = 0;     // the single mail, or the set's newest volume
    std::string m_strSetId; // empty for a single mail
    std::string m_strReason;
};

// Without a passphrase: take unsealed backups as they come, or hold them back until the scan
// ended and, when sealed backups were seen, until DecideUnsealed.
enum class EUnsealed { Take, HoldBack };

class CBackupSelector {
public:
    // Candidates for the data file fileName of QQ number qq. With a passphrase only sealed sets
    // are candidates; without one, sealed sets are skipped.
    CBackupSelector(std::uint32_t qq, std::string fileName, bool havePassphrase, EUnsealed unsealed);

    // One message each, strictly newest first (false, and nothing recorded, otherwise).
    // Volumes of another number or file are ignored.
    bool AddSingle(int message);
    bool AddVolume(int message, const SVolumeHeader& header);
    // A sealed backup of the file that is no volume (an incremental snapshot) was seen at
    // message: unsealed candidates are held back as beside a sealed set.
    void NoteSealedBackup(int message);
    // Every message has been looked at: incomplete sets are now skipped.
    void EndOfScan();

    // The candidate to try now; none while the scan must go on first, while a decision on
    // unsealed backups is awaited, after a candidate was handed out and not failed (it is taken
    // to have won), or when nothing is left.
    std::optional<SCandidate> Next();
    // The candidate Next handed out failed (retrieval, check or authentication): the next
    // older one (or another variant of the same set) may be offered.
    void Fail(std::string_view reason);

    // Held-back unsealed backups wait for the caller: the scan ended, sealed backups were seen
    // and unsealed candidates are left. The newest message of each kind, for the question.
    bool AwaitsUnsealedDecision() const;
    int NewestSealedMessage() const { return m_nNewestSealed; }
    int NewestUnsealedMessage() const;
    // Take the unsealed candidates after all, or skip them (then the file needs the passphrase).
    void DecideUnsealed(bool take);

    // Whether this file needs nothing more from the scan: a candidate is out, or the scan
    // ended and nothing is left (a pending decision counts as something left).
    bool Settled() const;
    // Skipped backups since the last call, in the order they were decided.
    std::vector<SSkipped> TakeSkipped();
    // Whether a sealed set was skipped for want of a passphrase, or unsealed ones refused
    // because of sealed ones.
    bool SkippedForPassphrase() const { return m_bSkippedSealed; }
    // Whether a sealed candidate was tried and failed.
    bool SealedFailed() const { return m_bSealedFailed; }

private:
    // Volumes of one set id that agree on every set-wide field.
    struct SVariant {
        int m_nNewest = 0;
        SVolumeHeader m_first; // the set-wide fields
        // By index: the different volumes seen for it, newest first.
        std::map<std::uint32_t, std::vector<SVolumeRef>> m_volumes;
        std::vector<std::size_t> m_choice; // the next combination to hand out, per index
        std::size_t m_uHandedOut = 0;
        bool m_bExhausted = false;
    };
    struct SLive {
        std::string m_strSetId; // empty for a single mail
        std::size_t m_uVariant = 0;
    };

    bool Accept(int message);
    void Skip(int message, const std::string& setId, std::string reason);
    void DropVariant(int newest, std::string reason);
    bool IsComplete(const SVariant& variant) const;
    // The next combination of the variant whose sizes add up; false when none is left.
    bool NextCombination(SVariant& variant, SCandidate& candidate);
    bool IsUnsealed(const SLive& live) const;
    bool HoldingBack() const;

    std::uint32_t m_uQQ;
    std::string m_strFile;
    bool m_bPassphrase;
    EUnsealed m_eUnsealed;
    std::optional<bool> m_takeUnsealed; // the caller's decision, once made
    int m_nLast = 0;
    bool m_bAnyAdded = false;
    bool m_bScanEnded = false;
    std::optional<SCandidate> m_out;
    std::optional<int> m_outLive; // the live entry m_out came from (its newest message)
    int m_nNewestSealed = 0;
    bool m_bSkippedSealed = false;
    bool m_bSealedFailed = false;
    std::map<std::string, std::vector<SVariant>> m_sets; // by set id
    std::map<int, SLive, std::greater<>> m_live;         // candidates left, newest message first
    std::vector<SSkipped> m_skipped;
};

} // namespace yunxia
