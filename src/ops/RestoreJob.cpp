// The restore: newest backup of each wanted file, found by its tag, saved in place.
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

#include <map>

using namespace yunxia;

namespace {

constexpr const char* kNoBackup = "邮箱中没有这个文件的备份";

// Retrieves message number into the saver; the reason of a failure in reason.
bool RetrieveInto(CPop3Session& session, int number, const std::string& fileName, CAttachmentSaver& saver, std::string& reason)
{
    int size = 0;
    session.GetMessageSize(number, size);
    CProgressMailSink progress(saver, fileName, static_cast<std::uint64_t>(size > 0 ? size : 0));
    if (session.Retrieve(number, progress))
        return true;
    reason = saver.WriteError().empty() ? session.FailureReason() : saver.WriteError();
    return false;
}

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

    // Why the newest candidate of a file that is still wanted failed.
    std::map<std::string, std::string> reasons;
    std::string holder;
    for (int n = count; n >= 1; --n) {
        if (m_listWanted.empty() || IsThreadCancelled() || !session.IsUsable())
            break;
        if (!session.Top(n, holder))
            continue;
        std::optional<std::string> name = FindListedFile(holder);
        if (!name)
            continue;
        const std::string dataName = DataLogName(*name);
        AppendLog("正在接收" + dataName + std::string(kProgressLeader));
        CAttachmentSaver saver(*name, m_snapshot.DataPath(*name));
        std::string reason;
        bool retrieved = RetrieveInto(session, n, *name, saver, reason);
        ClearProgress();
        if (IsThreadCancelled())
            return 0;
        if (!retrieved) {
            AppendLog("失败！\r\n");
            reasons.try_emplace(*name, reason);
            continue;
        }
        AppendLog("成功！\r\n");
        AppendLog("正在保存" + dataName + std::string(kProgressLeader));
        if (saver.Commit()) {
            AppendLog("成功！\r\n\r\n");
            AddDone(*name);
            m_listWanted.remove(*name);
            continue;
        }
        if (IsThreadCancelled())
            return 0;
        using E = CAttachmentDecoder::EOutcome;
        if (saver.OpenFailed())
            Tell("文件打开错误！", PromptIcon::None);
        else if (saver.Outcome() != E::NotFound)
            AppendLog("失败！（" + saver.Reason() + "，查找更早的备份）\r\n");
        reasons.try_emplace(*name, saver.Reason());
    }
    if (IsThreadCancelled())
        return 0;
    // A session that lost its place says nothing about what the mailbox holds.
    if (!session.IsUsable()) {
        for (const std::string& name : m_listWanted)
            AddFailure(name, session.FailureReason());
        return 0;
    }

    for (const std::string& name : m_listWanted) {
        AppendLog(DataLogName(name) + " 没有在邮箱中找到！\r\n\r\n");
        auto known = reasons.find(name);
        AddFailure(name, known != reasons.end() ? known->second : kNoBackup);
    }
    session.Disconnect();
    if (m_snapshot.m_listFileNames.empty())
        AddFailure("", kNothingSelected);
    return m_listWanted.empty() && !m_snapshot.m_listFileNames.empty() ? 1 : 0;
}
