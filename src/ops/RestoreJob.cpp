// The restore: newest backup of each wanted file, found by its tag or as a complete volume
// set, verified and saved in place.
#include "ops/QQDataJob.h"

#include "net/Pop3Session.h"
#include "ops/AttachmentSaver.h"
#include "ops/OperationLog.h"
#include "ops/OperationProgress.h"
#include "ops/ProgressStreams.h"
#include "ops/SessionProfile.h"
#include "platform/Cancellation.h"
#include "platform/Prompter.h"
#include "platform/SocketStartup.h"
#include "volumes/BackupSelector.h"
#include "volumes/HashingStreams.h"
#include "volumes/SealKey.h"
#include "volumes/SealStreams.h"

#include <map>
#include <memory>

using namespace yunxia;

namespace {

constexpr const char* kNoBackup = "邮箱中没有这个文件的备份";
const std::string kLeader(kProgressLeader);

// The Date field of a mail's header text as its sender wrote it, printable ASCII only (it
// comes from the mailbox and goes into the log); "日期不明" without one.
std::string MailDate(std::string_view header)
{
    constexpr std::size_t kLongest = 80;
    for (std::size_t at = 0; at < header.size();) {
        std::size_t end = header.find('\n', at);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view line = header.substr(at, end - at);
        if (line.empty() || line == "\r")
            break; // the header block ended
        if (line.size() > 5 && (line[0] == 'D' || line[0] == 'd') && line.substr(1, 4) == "ate:") {
            std::string date;
            for (const char c : line.substr(5)) {
                const bool printable = c >= ' ' && c < 0x7f;
                const bool doubledSpace = c == ' ' && (date.empty() || date.back() == ' ');
                if (printable && !doubledSpace && date.size() < kLongest)
                    date += c;
            }
            while (!date.empty() && date.back() == ' ')
                date.pop_back();
            if (!date.empty())
                return date;
        }
        at = end + 1;
    }
    return "日期不明";
}

// "采用聊天记录的备份：DATE，KIND": which backup the steps below it restore.
// A written step line may have been left open (a mail without the attachment ends silently
// after "正在保存…"): this line still starts a line of its own.
std::string TakenLine(const std::string& name, const std::string& date, const std::string& kind)
{
    const std::string log = CopyLog();
    const std::string start = log.empty() || log.back() == '\n' ? "" : "\r\n";
    return start + "采用" + DataLogName(name) + "的备份：" + date + "，" + kind + "\r\n";
}

std::uint64_t MessageSize(CPop3Session& session, int number)
{
    int size = 0;
    return session.GetMessageSize(number, size) && size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// One restore run: the session, a selector per wanted file, and why each file's newest
// candidate failed.
class CRestoreRun {
public:
    CRestoreRun(CPop3Session& session, const SOperationSnapshot& snapshot, std::list<std::string>& wanted)
        : m_session(session), m_snapshot(snapshot), m_wanted(wanted)
    {
        for (const std::string& name : wanted)
            m_selectors.try_emplace(name, snapshot.m_uUserQQ, name, !snapshot.m_strBackupPassphrase.empty());
    }

    // header: the message's header text, for the date a taken backup is named by.
    void AddSingle(const std::string& name, int message, std::string_view header)
    {
        if (m_selectors.at(name).AddSingle(message))
            m_dates[message] = MailDate(header);
    }
    void AddVolume(int message, const SVolumeHeader& header, std::string_view headerText)
    {
        if (IsWanted(header.m_strFile) && m_selectors.at(header.m_strFile).AddVolume(message, header))
            m_dates[message] = MailDate(headerText);
    }
    void EndOfScan()
    {
        for (auto& [name, selector] : m_selectors)
            selector.EndOfScan();
    }
    // Tries, for each file still wanted in list order, every candidate that is surely the
    // newest left, until one is saved.
    void Offer()
    {
        const std::list<std::string> names = m_wanted;
        for (const std::string& name : names)
            Offer(name);
    }
    // Why a file that stayed wanted did not come back.
    std::string FinalReason(const std::string& name) const
    {
        const CBackupSelector& selector = m_selectors.at(name);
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

    void Offer(const std::string& name)
    {
        CBackupSelector& selector = m_selectors.at(name);
        while (!Stopped()) {
            std::optional<SCandidate> candidate = selector.Next();
            LogSkipped(name, selector);
            if (!candidate)
                break;
            std::string reason;
            const bool saved = candidate->m_bSet ? TrySet(name, *candidate, reason) : TrySingle(name, candidate->m_nNewest, reason);
            if (saved) {
                AddDone(name);
                m_wanted.remove(name);
                return;
            }
            if (IsThreadCancelled())
                return;
            m_reasons[name] = reason;
            selector.Fail(reason);
            selector.TakeSkipped(); // the failed try has its own lines
        }
        LogSkipped(name, selector);
    }

    void LogSkipped(const std::string& name, CBackupSelector& selector)
    {
        for (const SSkipped& skipped : selector.TakeSkipped())
            AppendLog("跳过" + DataLogName(name) + "的一个备份：" + skipped.m_strReason + "\r\n");
    }

    // The written steps for a single backup mail.
    bool TrySingle(const std::string& name, int message, std::string& reason)
    {
        const std::string dataName = DataLogName(name);
        AppendLog(TakenLine(name, m_dates[message], "单封邮件"));
        AppendLog("正在接收" + dataName + kLeader);
        CAttachmentSaver saver(name, m_snapshot.DataPath(name));
        CProgressMailSink progress(saver, name, MessageSize(m_session, message));
        const bool retrieved = m_session.Retrieve(message, progress);
        ClearProgress();
        if (IsThreadCancelled())
            return false;
        if (!retrieved) {
            AppendLog("失败！\r\n");
            reason = saver.WriteError().empty() ? m_session.FailureReason() : saver.WriteError();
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
        AppendLog(TakenLine(name, m_dates[candidate.m_nNewest],
            (first.IsSealed() ? "加密，分为 " : "分为 ") + count + " 封邮件"));
        AppendLog("正在接收" + dataName + kLeader);
        CTempFileSink temp(m_snapshot.DataPath(name));
        std::optional<CSealKey> key;
        std::unique_ptr<IByteSink> target;
        if (first.IsSealed()) {
            key = CSealKey::Derive(m_snapshot.m_strBackupPassphrase, *first.m_seal, reason);
            if (!key) {
                AppendLog("失败！（" + reason + "）\r\n");
                return false;
            }
            target = std::make_unique<CUnsealingSink>(temp, *key, first, candidate.PayloadSizes());
        } else {
            target = std::make_unique<CVerifyingSink>(temp, first.m_uFileSize, first.m_fileSha, CVerifyingSink::EScope::WholeFile);
        }
        std::uint64_t total = 0;
        for (const SVolumeRef& volume : candidate.m_volumes)
            total += MessageSize(m_session, volume.m_nMessage);
        std::uint64_t done = 0;
        for (const SVolumeRef& volume : candidate.m_volumes) {
            CVerifyingSink check(*target, volume.m_header.m_uPayloadSize, volume.m_header.m_payloadSha, CVerifyingSink::EScope::Volume);
            CAttachmentDecoder decoder(VolumeAttachmentName(volume.m_header), check);
            CProgressMailSink progress(decoder, name, total, done);
            const bool retrieved = m_session.Retrieve(volume.m_nMessage, progress);
            done += MessageSize(m_session, volume.m_nMessage);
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

    CPop3Session& m_session;
    const SOperationSnapshot& m_snapshot;
    std::list<std::string>& m_wanted;
    std::map<std::string, CBackupSelector> m_selectors;
    std::map<std::string, std::string> m_reasons;
    std::map<int, std::string> m_dates; // of every message a selector took, by number
};

} // namespace

int CQQDataJob::Download()
{
    if (!StartSocketLayer())
        return 0;

    AppendLog(kConnectingLine);
    CPop3Session session;
    bool connected = session.Connect(m_snapshot.m_strPOP3Server, m_snapshot.MailboxUser(), m_snapshot.m_strBackMailPwd, 110);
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

    session.Noop();
    int count = 0;
    int total = 0;
    if (!session.Stat(count, total))
        count = 0;

    CRestoreRun run(session, m_snapshot, m_listWanted);
    std::string holder;
    for (int n = count; n >= 1; --n) {
        if (m_listWanted.empty() || IsThreadCancelled() || !session.IsUsable())
            break;
        if (!session.Top(n, holder))
            continue;
        const SVolumeParse volume = ParseVolumeHeaders(holder);
        if (volume.m_eStatus == EVolumeParse::Ok)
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
        session.Disconnect();
        return 0;
    }

    for (const std::string& name : m_listWanted) {
        AppendLog(DataLogName(name) + " 没有在邮箱中找到！\r\n\r\n");
        AddFailure(name, run.FinalReason(name));
    }
    session.Disconnect();
    if (m_snapshot.m_listFileNames.empty())
        AddFailure("", kNothingSelected);
    return m_listWanted.empty() && !m_snapshot.m_listFileNames.empty() ? 1 : 0;
}
