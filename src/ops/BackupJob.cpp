// The backup: every selected data file goes into the backup mailbox as a mail of its own.
#include "ops/QQDataJob.h"

#include "mail/BackupMailSource.h"
#include "mail/FileByteSource.h"
#include "ops/BackupLink.h"
#include "ops/DeliveryPipe.h"
#include "ops/OperationLog.h"
#include "ops/IncrementalBackup.h"
#include "ops/OperationProgress.h"
#include "ops/SessionProfile.h"
#include "ops/VolumeSend.h"
#include "platform/Cancellation.h"
#include "platform/SocketStartup.h"

#include <algorithm>
#include <memory>

using namespace yunxia;

namespace {

// The mail as a server counts it: the text and the CR LF that goes before the end mark.
std::uint64_t WireSize(std::uint64_t composed) { return composed + 2; }

// The setting, lowered to the SIZE the server announced (0 on either side: no cap there).
std::uint64_t EffectiveCap(std::uint64_t setting, std::uint64_t server)
{
    if (setting == 0 || server == 0)
        return std::max(setting, server);
    return std::min(setting, server);
}

constexpr const char* kUnsafeHeader = "邮箱地址或文件名含有换行或空字符";

// A server that announces a SIZE below this would turn every file into a flood of volume mails.
constexpr std::uint64_t kSmallestServerSize = 64 * 1024;

} // namespace

int CQQDataJob::Upload()
{
    if (!StartSocketLayer())
        return 0;

    CBackupLink session(m_snapshot);

    // Incremental: the mailbox says first what it holds already.
    std::optional<CIncrementalBackup> incremental;
    if (m_snapshot.m_bIncremental && !m_snapshot.m_listFileNames.empty()) {
        AppendLog("正在读取邮箱中的备份" + std::string(kProgressLeader));
        incremental.emplace(m_snapshot);
        std::string reason;
        const bool read = incremental->ReadMailbox(reason);
        if (IsThreadCancelled())
            return 0;
        if (!read) {
            AppendLog("失败！\r\n\r\n");
            for (const std::string& name : m_snapshot.m_listFileNames)
                AddFailure(name, reason);
            return 0;
        }
        AppendLog("成功！\r\n");
    }

    bool allSent = true;
    for (const std::string& name : m_snapshot.m_listFileNames) {
        if (IsThreadCancelled())
            return 0;
        const std::string dataName = DataLogName(name);
        CFileByteSource file(m_snapshot.DataPath(name));
        if (!file.IsOpen()) {
            AppendLog(dataName + " 没有找到！ \r\n\r\n");
            AddFailure(name, file.Error() + " " + m_snapshot.DataPath(name)); // where it looked
            allSent = false;
            continue;
        }
        SBackupMailFields fields;
        fields.m_strMailbox = m_snapshot.m_strBackMailName;
        fields.m_strSubject = FileTag(m_snapshot.m_uUserQQ, name);
        fields.m_strAttachmentName = name;

        AppendLog("正在处理" + dataName + std::string(kProgressLeader));
        CBackupMailSource source(fields, file);
        if (!source.IsComposable()) {
            AppendLog("失败！\r\n");
            AddFailure(name, kUnsafeHeader);
            return 0;
        }
        AppendLog("成功！\r\n");
        AppendLog(kConnectingLine);
        bool connected = session.Connect();
        if (IsThreadCancelled())
            return 0;
        if (!connected) {
            AppendLog("失败！\r\n");
            AddFailure(name, session.FailureReason());
            return 0;
        }
        AppendLog("成功！\r\n");
        // A mail that fits goes out exactly as written; a larger or a sealed one as a set.
        const bool sealed = !m_snapshot.m_strBackupPassphrase.empty();
        const std::uint64_t serverSize = session.ServerCap();
        const std::uint64_t cap = EffectiveCap(m_snapshot.m_uMailSizeLimit, serverSize);
        const bool asSet = sealed || (cap != 0 && WireSize(source.Size()) > cap);
        if (sealed)
            AppendLog(kSealedLine);
        AppendLog("正在发送" + dataName + std::string(kProgressLeader));
        std::string reason;
        bool sent = false;
        if (incremental)
            sent = incremental->Send(session.Drop(), SecondLinkOpener(m_snapshot), name, cap, reason);
        else if (asSet && serverSize != 0 && serverSize < kSmallestServerSize)
            reason = "服务器只接受 " + std::to_string(serverSize) + " 字节以内的邮件（SIZE），太小，不分卷发送";
        else
            sent = asSet ? SendVolumeSet(session.Drop(), SecondLinkOpener(m_snapshot), m_snapshot, name,
                                         m_snapshot.DataPath(name), cap, reason)
                         : SendBackupMail(session.Drop(), source, name, 0, 0, reason);
        ClearProgress();
        if (IsThreadCancelled())
            return 0;
        if (!sent) {
            // The file's own fault (refused, too big, unreadable): the next file is still tried,
            // on a connection of its own; a server that is gone fails that connection.
            AppendLog("失败！\r\n");
            AddFailure(name, reason);
            session.Disconnect();
            allSent = false;
            continue;
        }
        AppendLog(incremental ? "成功！（" + incremental->LastSummary() + "）\r\n\r\n" : "成功！\r\n\r\n");
        AddDone(name);
        session.Disconnect();
    }
    if (m_snapshot.m_listFileNames.empty())
        AddFailure("", kNothingSelected);
    return allSent && !m_snapshot.m_listFileNames.empty() ? 1 : 0;
}
