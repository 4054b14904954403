// The restore: newest backup of each wanted file, found by its tag or as a complete volume
// set, verified and saved in place.
#include "ops/QQDataJob.h"

#include "ops/AttachmentSaver.h"
#include "ops/BackupCatalog.h"
#include "ops/BackupChoice.h"
#include "ops/BackupMailbox.h"
#include "ops/DamagedPacks.h"
#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/OperationReport.h"
#include "ops/ProgressStreams.h"
#include "ops/RestoreFolder.h"
#include "ops/SnapshotRestore.h"
#include "ops/SessionProfile.h"
#include "platform/Cancellation.h"
#include "platform/Prompter.h"
#include "platform/SocketStartup.h"
#include "volumes/BackupSelector.h"
#include "volumes/HashingStreams.h"
#include "volumes/SealKey.h"
#include "volumes/SealKeyCache.h"
#include "volumes/SealStreams.h"

#include <map>
#include <set>
#include <strings.h>
#include <memory>

using namespace yunxia;

namespace {

constexpr const char* kNoBackup = "邮箱中没有这个文件的备份";
const std::string kLeader(kProgressLeader);

// The Date field of a header block, unfolded, in printable ASCII only (it comes from the
// mailbox and goes into the log and a question); empty when it has none.
std::string DateField(std::string_view header)
{
    const std::string value = HeaderField(header, "Date");
    constexpr std::size_t kLongest = 80;
    std::string shown;
    for (const char c : value) {
        const char printable = c == '\t' ? ' ' : c;
        if (printable < ' ' || printable > '~' || (printable == ' ' && (shown.empty() || shown.back() == ' ')))
            continue;
        if (shown.size() < kLongest)
            shown += printable;
    }
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    return shown;
}

// "采用聊天记录的备份：DATE，KIND": which backup the steps below it restore. A written step
// line may have been left open (a mail without the attachment ends silently after
// "正在保存…"): this line still starts a line of its own.
std::string TakenLine(const std::string& name, const std::string& date, const std::string& kind)
{
    const COperationReport* report = ThreadReport();
    const std::string log = report != nullptr ? report->CopyLog() : std::string();
    const std::string start = log.empty() || log.back() == '\n' ? "" : "\r\n";
    return start + "采用" + DataLogName(name) + "的备份：" + date + "，" + kind + "\r\n";
}

// One restore run: the session, a selector per wanted file, and why each file's newest
// candidate failed.
class CRestoreRun {
public:
    CRestoreRun(IBackupMailbox& session, const SOperationSnapshot& snapshot, std::list<std::string>& wanted)
        : m_session(session), m_snapshot(snapshot), m_wanted(wanted), m_folder(snapshot.PerNumberFolder()),
          m_keys(snapshot.m_strBackupPassphrase), m_repo(snapshot.m_uUserQQ)
    {
        const bool passphrase = !snapshot.m_strBackupPassphrase.empty();
        const EUnsealed unsealed = passphrase || snapshot.m_eUnsealedBackups == EUnsealedBackups::Take
            ? EUnsealed::Take
            : EUnsealed::HoldBack;
        for (const std::string& name : wanted)
            m_selectors.try_emplace(name, snapshot.m_uUserQQ, name, passphrase, unsealed);
    }

    void AddSingle(const std::string& name, int message, const std::string& header)
    {
        m_selectors.at(name).AddSingle(message);
        m_dates[message] = DateField(header);
    }
    void AddVolume(int message, const SVolumeHeader& header, const std::string& headerText)
    {
        if (!IsWanted(header.m_strFile))
            return;
        m_selectors.at(header.m_strFile).AddVolume(message, header);
        m_dates[message] = DateField(headerText);
    }
    // True when the header is a repository mail's (then it is no other kind of backup).
    bool AddRepositoryMail(int message, const std::string& header)
    {
        if (!m_repo.Add(message, header))
            return false;
        m_dates[message] = DateField(header);
        return true;
    }

    // A chosen backup: no other snapshot than these is tried (an earlier link of its chain is
    // read, never restored in its place).
    void OnlySnapshots(std::set<int> messages) { m_onlySnapshots = std::move(messages); }

    // Every message was seen: unsealed backups (mails, sets and snapshots) held back beside
    // sealed ones are refused, or taken when the user says so.
    void EndOfScan()
    {
        m_bScanEnded = true;
        const bool passphrase = !m_snapshot.m_strBackupPassphrase.empty();
        for (auto& [name, selector] : m_selectors) {
            int newestPlainSnapshot = 0;
            if (!passphrase) {
                for (const SRepoMail& mail : m_repo.Snapshots(name, true))
                    selector.NoteSealedBackup(mail.m_nMessage);
                for (const SRepoMail& mail : m_repo.Snapshots(name, false))
                    newestPlainSnapshot = std::max(newestPlainSnapshot, mail.m_nMessage);
            }
            selector.EndOfScan();
            const bool holdingBack = !passphrase && m_snapshot.m_eUnsealedBackups != EUnsealedBackups::Take &&
                selector.NewestSealedMessage() != 0;
            const int newestUnsealed = std::max(selector.AwaitsUnsealedDecision() ? selector.NewestUnsealedMessage() : 0,
                                                newestPlainSnapshot);
            if (!holdingBack || newestUnsealed == 0)
                continue;
            bool take = false;
            if (m_snapshot.m_eUnsealedBackups == EUnsealedBackups::Ask && !IsThreadCancelled()) {
                const std::string question = DataLogName(name) + "在邮箱中有加密的备份（最新的：" +
                    DateText(selector.NewestSealedMessage()) + "）。没有备份口令，只能恢复未加密的备份（最新的：" +
                    DateText(newestUnsealed) +
                    "），它可能比加密的备份旧，也可能是别人发来的。\r\n要恢复这个未加密的备份吗？";
                take = CurrentPrompter().Ask(question, PromptButtons::YesNo, PromptIcon::Warning) == PromptAnswer::Yes;
            }
            if (selector.AwaitsUnsealedDecision())
                selector.DecideUnsealed(take);
            if (!take && newestPlainSnapshot != 0) {
                m_plainSnapshotsRefused.insert(name);
                AppendLog("跳过" + DataLogName(name) + "的增量备份：" + std::string(kUnsealedRefusedReason) + "\r\n");
            }
        }
    }
    // Tries every candidate that is surely the newest left of its file, newest message first
    // across the files (the order a scan that tries each backup as it meets it would take),
    // until each file is saved or has none left.
    void Offer()
    {
        std::map<std::string, SCandidate> ready;
        while (!Stopped()) {
            for (const std::string& name : m_wanted) {
                // A snapshot's packs may lie anywhere below it: its file waits for the whole scan.
                if (ready.count(name) != 0 || (!m_bScanEnded && m_repo.HasSnapshots(name)))
                    continue;
                CBackupSelector& selector = m_selectors.at(name);
                std::optional<SCandidate> candidate = selector.Next();
                LogSkipped(name, selector);
                if (candidate)
                    ready.emplace(name, std::move(*candidate));
            }
            std::optional<std::pair<std::string, SRepoMail>> snapshot = NextSnapshot();
            if (ready.empty() && !snapshot)
                return;
            auto newest = ready.begin();
            for (auto it = ready.begin(); it != ready.end(); ++it)
                if (it->second.m_nNewest > newest->second.m_nNewest)
                    newest = it;
            if (snapshot && (ready.empty() || snapshot->second.m_nMessage > newest->second.m_nNewest)) {
                const std::string name = snapshot->first;
                std::string reason;
                ++m_snapshotTried[name];
                if (TrySnapshot(name, snapshot->second, reason)) {
                    AddDone(name);
                    m_wanted.remove(name);
                    ready.erase(name);
                    continue;
                }
                if (IsThreadCancelled())
                    return;
                m_reasons[name] = reason;
                continue;
            }
            const std::string name = newest->first;
            const SCandidate candidate = std::move(newest->second);
            ready.erase(newest);
            CBackupSelector& selector = m_selectors.at(name);
            std::string reason;
            const bool saved = candidate.m_bSet ? TrySet(name, candidate, reason) : TrySingle(name, candidate.m_nNewest, reason);
            if (saved) {
                AddDone(name);
                m_wanted.remove(name);
                continue;
            }
            if (IsThreadCancelled())
                return;
            m_reasons[name] = reason;
            selector.Fail(reason);
            selector.TakeSkipped(); // the failed try has its own lines
        }
    }
    // Why a file that stayed wanted did not come back.
    std::string FinalReason(const std::string& name) const
    {
        const CBackupSelector& selector = m_selectors.at(name);
        if (m_reasons.count(name) == 0 && m_snapshotsNeedPassphrase.count(name) != 0)
            return std::string(kNeedsPassphraseReason);
        if (selector.SealedFailed())
            return std::string(kSealFailureReason);
        if (auto known = m_reasons.find(name); known != m_reasons.end())
            return known->second;
        if (selector.SkippedForPassphrase())
            return std::string(kNeedsPassphraseReason);
        return kNoBackup;
    }

private:
    bool IsWanted(const std::string& name) const
    {
        return std::find(m_wanted.begin(), m_wanted.end(), name) != m_wanted.end();
    }
    bool Stopped() const { return IsThreadCancelled() || !m_session.IsUsable(); }
    std::string DateText(int message) const
    {
        auto it = m_dates.find(message);
        return it == m_dates.end() || it->second.empty() ? "日期不明" : it->second;
    }
    // The folder is made just before the first file is written into it.
    bool EnsureFolder(std::string& reason)
    {
        if (m_folder.Ensure())
            return true;
        reason = "无法创建文件夹 " + m_snapshot.PerNumberFolder();
        AppendLog("失败！（" + reason + "）\r\n");
        Tell("文件打开错误！", PromptIcon::None);
        return false;
    }

    void LogSkipped(const std::string& name, CBackupSelector& selector)
    {
        for (const SSkipped& skipped : selector.TakeSkipped())
            AppendLog("跳过" + DataLogName(name) + "的一个备份：" + skipped.m_strReason + "\r\n");
    }

    // The snapshot to try next, newest first by its (authenticated) sequence, once the scan
    // ended: with a passphrase only sealed ones; without, only plain ones, and those not when
    // the mailbox holds sealed backups of the file and the user did not allow them (anyone may
    // have planted a plain one).
    std::optional<std::pair<std::string, SRepoMail>> NextSnapshot()
    {
        if (!m_bScanEnded)
            return std::nullopt;
        const bool passphrase = !m_snapshot.m_strBackupPassphrase.empty();
        std::optional<std::pair<std::string, SRepoMail>> best;
        for (const std::string& name : m_wanted) {
            if (!passphrase && m_repo.HasSealedSnapshots(name) && m_snapshotsNeedPassphrase.insert(name).second)
                AppendLog("跳过" + DataLogName(name) + "的增量备份：" + std::string(kNeedsPassphraseReason) + "\r\n");
            if (m_plainSnapshotsRefused.count(name) != 0)
                continue;
            std::vector<SRepoMail> snapshots = m_repo.Snapshots(name, passphrase);
            if (m_onlySnapshots)
                std::erase_if(snapshots, [this](const SRepoMail& mail) { return m_onlySnapshots->count(mail.m_nMessage) == 0; });
            const std::size_t tried = m_snapshotTried[name];
            if (tried < snapshots.size() && (!best || snapshots[tried].m_nMessage > best->second.m_nMessage))
                best.emplace(name, snapshots[tried]);
        }
        return best;
    }

    // A snapshot: its chain opened and resolved, every pack it needs checked, the file put
    // together beside the target and renamed over it once its SHA-256 held.
    bool TrySnapshot(const std::string& name, const SRepoMail& mail, std::string& reason)
    {
        const std::string dataName = DataLogName(name);
        AppendLog(TakenLine(name, DateText(mail.m_nMessage), std::string(mail.m_header.IsSealed() ? "加密，" : "") +
                                "增量备份，第 " + std::to_string(mail.m_header.m_uSequence) + " 次"));
        AppendLog("正在接收" + dataName + kLeader);
        if (!EnsureFolder(reason))
            return false;
        if (mail.m_header.IsSealed() && !m_bRepoKeysOpened) {
            m_bRepoKeysOpened = true;
            m_repoKeys = OpenRepoKeys(m_session, m_repo, m_snapshot.m_uUserQQ, m_keys);
        }
        std::optional<SSnapshot> snapshot = LoadSnapshot(m_session, m_repo, mail, m_repoKeys, reason);
        bool restored = false;
        if (snapshot) {
            std::optional<RepoId> damaged;
            restored = RestoreSnapshot(m_session, m_repo, *snapshot, KeyFor(mail.m_header, m_repoKeys), m_snapshot.DataPath(name),
                                       reason, &damaged);
            // The next backup on this machine sends that pack's chunks again.
            if (damaged)
                NoteDamagedPacks(m_snapshot.m_strCacheHome, m_snapshot.m_uUserQQ, { { name, *damaged } });
        }
        ClearProgress();
        if (IsThreadCancelled())
            return false;
        if (!restored) {
            AppendLog("失败！（" + reason + "，查找更早的备份）\r\n");
            return false;
        }
        AppendLog("成功！\r\n");
        AppendLog("正在保存" + dataName + kLeader);
        AppendLog("成功！\r\n\r\n");
        return true;
    }

    // The written steps for a single backup mail.
    bool TrySingle(const std::string& name, int message, std::string& reason)
    {
        const std::string dataName = DataLogName(name);
        AppendLog(TakenLine(name, DateText(message), "单封邮件"));
        AppendLog("正在接收" + dataName + kLeader);
        if (!EnsureFolder(reason))
            return false;
        CAttachmentSaver saver(name, m_snapshot.DataPath(name));
        CProgressMailSink progress(saver, name, m_session.Size(message));
        const bool retrieved = m_session.Retrieve(message, progress);
        ClearProgress();
        if (IsThreadCancelled())
            return false;
        if (!retrieved) {
            AppendLog("失败！\r\n");
            reason = saver.WriteError().empty() ? m_session.FailureReason() : saver.WriteError();
            if (saver.OpenFailed())
                Tell("文件打开错误！", PromptIcon::None);
            return false;
        }
        AppendLog("成功！\r\n");
        AppendLog("正在保存" + dataName + kLeader);
        if (saver.Commit()) {
            AppendLog("成功！\r\n\r\n");
            return true;
        }
        reason = saver.Reason();
        if (IsThreadCancelled())
            return false;
        // A mail without the attachment (a reply) is no backup: nothing more is said of it.
        if (saver.OpenFailed())
            Tell("文件打开错误！", PromptIcon::None);
        else if (saver.Outcome() != CAttachmentDecoder::EOutcome::NotFound)
            AppendLog("失败！（" + reason + "，查找更早的备份）\r\n");
        return false;
    }

    // A complete set: every volume retrieved in index order through its check into the whole
    // file's check (plain) or the unsealing (sealed), then put in place.
    bool TrySet(const std::string& name, const SCandidate& candidate, std::string& reason)
    {
        const std::string dataName = DataLogName(name);
        const SVolumeHeader& first = candidate.m_volumes.front().m_header;
        const std::string count = std::to_string(candidate.m_volumes.size());
        AppendLog(TakenLine(name, DateText(candidate.m_nNewest), (first.IsSealed() ? "加密，分为 " : "分为 ") + count + " 封邮件"));
        AppendLog("正在接收" + dataName + kLeader);
        if (!EnsureFolder(reason))
            return false;
        CTempFileSink temp(m_snapshot.DataPath(name));
        std::unique_ptr<IByteSink> target;
        if (first.IsSealed()) {
            const CSealKey* key = m_keys.Key(*first.m_seal, reason);
            if (key == nullptr) {
                AppendLog("失败！（" + reason + "）\r\n");
                return false;
            }
            target = std::make_unique<CUnsealingSink>(temp, *key, first, candidate.PayloadSizes());
        } else {
            target = std::make_unique<CVerifyingSink>(temp, first.m_uFileSize, candidate.m_volumes.back().m_header.m_fileSha,
                                                      CVerifyingSink::EScope::WholeFile);
        }
        std::uint64_t total = 0;
        for (const SVolumeRef& volume : candidate.m_volumes)
            total += m_session.Size(volume.m_nMessage);
        std::uint64_t done = 0;
        for (const SVolumeRef& volume : candidate.m_volumes) {
            CVerifyingSink check(*target, volume.m_header.m_uPayloadSize, volume.m_header.PayloadDigest(), CVerifyingSink::EScope::Volume);
            CAttachmentDecoder decoder(VolumeAttachmentName(volume.m_header), check);
            CProgressMailSink progress(decoder, name, total, done);
            const bool retrieved = m_session.Retrieve(volume.m_nMessage, progress);
            done += m_session.Size(volume.m_nMessage);
            const CAttachmentDecoder::EOutcome outcome = decoder.Finish();
            if (IsThreadCancelled())
                return false;
            if (!retrieved && outcome != CAttachmentDecoder::EOutcome::SinkFailed) {
                ClearProgress();
                AppendLog("失败！\r\n");
                reason = m_session.FailureReason();
                return false;
            }
            if (outcome != CAttachmentDecoder::EOutcome::Decoded) {
                ClearProgress();
                reason = outcome == CAttachmentDecoder::EOutcome::SinkFailed && !check.Error().empty() ? check.Error() : decoder.Reason();
                if (temp.OpenFailed())
                    Tell("文件打开错误！", PromptIcon::None);
                AppendLog("失败！（" + reason + "，查找更早的备份）\r\n");
                return false;
            }
        }
        ClearProgress();
        AppendLog("成功！\r\n");
        AppendLog("正在保存" + dataName + kLeader);
        if (!target->Finish() || IsThreadCancelled() || !temp.Commit()) {
            if (IsThreadCancelled())
                return false;
            reason = !target->Error().empty() ? target->Error() : temp.Error();
            AppendLog("失败！（" + reason + "，查找更早的备份）\r\n");
            return false;
        }
        AppendLog("成功！\r\n\r\n");
        return true;
    }

    IBackupMailbox& m_session;
    const SOperationSnapshot& m_snapshot;
    std::list<std::string>& m_wanted;
    CRestoreFolder m_folder;
    CSealKeyCache m_keys;
    std::map<std::string, CBackupSelector> m_selectors;
    std::map<std::string, std::string> m_reasons;
    std::map<int, std::string> m_dates; // Date fields of the candidates' messages
    CRepoCatalog m_repo;
    std::vector<CRepoKey> m_repoKeys;
    bool m_bRepoKeysOpened = false;
    bool m_bScanEnded = false;
    std::map<std::string, std::size_t> m_snapshotTried; // per file: how many were tried
    std::set<std::string> m_snapshotsNeedPassphrase;
    std::set<std::string> m_plainSnapshotsRefused; // beside sealed backups, without consent
    std::optional<std::set<int>> m_onlySnapshots;
};

} // namespace

int CQQDataJob::Download()
{
    if (!StartSocketLayer())
        return 0;

    AppendLog(kConnectingLine);
    std::unique_ptr<IBackupMailbox> mailbox = MakeBackupMailbox(m_snapshot);
    IBackupMailbox& session = *mailbox;
    bool connected = session.Open();
    if (IsThreadCancelled())
        return 0;
    if (!connected) {
        AppendLog("失败！\r\n\r\n");
        const std::string reason = session.FailureReason();
        for (const std::string& name : m_listWanted)
            AddFailure(name, reason);
        if (m_listWanted.empty())
            AddFailure("", reason);
        return 0;
    }
    AppendLog("成功！\r\n");
    AppendLog("正在查找QQ资料   \r\n\r\n");

    const int count = session.Count();
    // A chosen backup: only its mails are looked at, so nothing else can stand in for it.
    std::optional<SChosenBackups> chosen;
    if (!m_snapshot.m_choice.IsNewest() && !ChooseFromCatalog(session, chosen))
        return 0;

    CRestoreRun run(session, m_snapshot, m_listWanted);
    if (chosen)
        run.OnlySnapshots(chosen->m_snapshots);
    std::string holder;
    for (int n = count; n >= 1; --n) {
        if (m_listWanted.empty() || IsThreadCancelled() || !session.IsUsable())
            break;
        if (chosen && chosen->m_messages.count(n) == 0)
            continue;
        if (!session.Header(n, holder))
            continue;
        const SVolumeParse volume = ParseVolumeHeaders(holder);
        if (run.AddRepositoryMail(n, holder))
            ; // a pack, snapshot or key: never a whole backup
        else if (volume.m_eStatus == EVolumeParse::Ok)
            run.AddVolume(n, volume.m_header, holder);
        else if (std::optional<std::string> name = FindListedFile(holder))
            run.AddSingle(*name, n, holder);
        run.Offer();
    }
    if (!m_listWanted.empty() && session.IsUsable() && !IsThreadCancelled()) {
        run.EndOfScan();
        run.Offer();
    }
    if (IsThreadCancelled())
        return 0;
    // A session that lost its place says nothing about what the mailbox holds.
    if (!session.IsUsable()) {
        for (const std::string& name : m_listWanted)
            AddFailure(name, session.FailureReason());
        session.Close();
        return 0;
    }

    for (const std::string& name : m_listWanted) {
        AppendLog(DataLogName(name) + " 没有在邮箱中找到！\r\n\r\n");
        AddFailure(name, run.FinalReason(name));
    }
    session.Close();
    if (m_snapshot.m_listFileNames.empty())
        AddFailure("", kNothingSelected);
    return m_listWanted.empty() && !m_snapshot.m_listFileNames.empty() && (!chosen || chosen->m_failures.empty()) ? 1 : 0;
}

bool CQQDataJob::ChooseFromCatalog(IBackupMailbox& mailbox, std::optional<SChosenBackups>& chosen)
{
    SCatalog catalog;
    std::string reason;
    if (!ReadCatalog(mailbox, m_snapshot.m_uUserQQ, catalog, reason)) {
        for (const std::string& name : m_listWanted)
            AddFailure(name, reason);
        mailbox.Close();
        return false;
    }
    chosen = ChooseBackups(catalog, m_snapshot.m_choice, m_listWanted, !m_snapshot.m_strBackupPassphrase.empty(),
                           m_snapshot.m_eUnsealedBackups);
    for (const auto& [file, why] : chosen->m_failures) {
        AddFailure(file, why);
        m_listWanted.remove(file);
    }
    m_listWanted.remove_if([&](const std::string& name) {
        return std::find(chosen->m_files.begin(), chosen->m_files.end(), name) == chosen->m_files.end();
    });
    return true;
}
