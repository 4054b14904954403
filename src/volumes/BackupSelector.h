#pragma once
// Which backup of one data file a restore tries next. It is fed what TOP found, newest message
// first: written-format single mails (the file tag in the header) and parsed volume headers.
//
// The newest candidate wins; a set counts as new as its newest volume. A candidate is handed
// out as soon as nothing seen so far could still turn out newer: a single mail or a complete
// set is safe unless a newer set is still incomplete, because that set's missing volumes
// may lie anywhere further down. So a mailbox of written mails is scanned exactly as before
// (the newest one is offered at once), and only a newer incomplete set makes the scan run to
// the end before older candidates are offered. Each message is looked at once (one TOP), and
// a candidate costs only the RETRs of its own messages.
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
// only sealed backups fails with.
inline constexpr std::string_view kNeedsPassphraseReason = "加密的备份，需要备份口令";
// Why a written mail or a plain set was skipped with a passphrase.
inline constexpr std::string_view kPlainSkippedReason = "未加密的备份，设置了备份口令时不采用";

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

class CBackupSelector {
public:
    // Candidates for the data file fileName of QQ number qq. With a passphrase only sealed sets
    // are candidates; without one, sealed sets are skipped.
    CBackupSelector(std::uint32_t qq, std::string fileName, bool havePassphrase);

    // One message each, strictly newest first (false, and nothing recorded, otherwise).
    // Volumes of another number or file are ignored.
    bool AddSingle(int message);
    bool AddVolume(int message, const SVolumeHeader& header);
    // Every message has been looked at: incomplete sets are now skipped.
    void EndOfScan();

    // The candidate to try now; none while the scan must go on first, after a candidate was
    // handed out and not failed (it is taken to have won), or when nothing is left.
    std::optional<SCandidate> Next();
    // The candidate Next handed out failed (retrieval, check or authentication): the next
    // older one may be offered.
    void Fail(std::string_view reason);

    // Whether this file needs nothing more from the scan: a candidate is out, or the scan
    // ended and nothing is left.
    bool Settled() const;
    // Skipped backups since the last call, in the order they were decided.
    std::vector<SSkipped> TakeSkipped();
    // Whether a sealed set was skipped for want of a passphrase.
    bool SkippedForPassphrase() const { return m_bSkippedSealed; }
    // Whether a sealed candidate was tried and failed.
    bool SealedFailed() const { return m_bSealedFailed; }

private:
    struct SSetState {
        int m_nNewest = 0;
        SVolumeHeader m_first;                          // the set-wide fields, as first seen
        std::map<std::uint32_t, SVolumeRef> m_volumes; // by index
    };

    bool Accept(int message);
    void Skip(int message, const std::string& setId, std::string reason);
    void Drop(const std::string& setId, std::string reason);
    void CheckComplete(const std::string& setId);

    std::uint32_t m_uQQ;
    std::string m_strFile;
    bool m_bPassphrase;
    int m_nLast = 0;
    bool m_bAnyAdded = false;
    bool m_bScanEnded = false;
    std::optional<SCandidate> m_out;
    bool m_bSkippedSealed = false;
    bool m_bSealedFailed = false;
    std::map<std::string, SSetState> m_sets;  // sets still open: incomplete or complete
    std::set<std::string> m_dead;             // sets skipped or tried; later volumes ignored
    std::map<int, std::string, std::greater<>> m_live; // newest message -> set id ("" = single)
    std::vector<SSkipped> m_skipped;
};

} // namespace yunxia
