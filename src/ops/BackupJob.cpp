// The backup: every selected data file goes into the backup mailbox as a mail of its own.
#include "ops/QQDataJob.h"

#include "mail/MimeMail.h"
#include "mail/PartEncoder.h"
#include "net/SmtpSession.h"
#include "ops/OperationLog.h"
#include "ops/SessionProfile.h"
#include "platform/Cancellation.h"
#include "platform/FileSystem.h"
#include "platform/SocketStartup.h"

using namespace yunxia;

int CQQDataJob::Upload()
{
    BuildFileList(g_dwDataSelect);
    if (!StartSocketLayer())
        return 0;

    CSmtpSession session("", 25);
    session.SetServer(g_strSMTPServer.c_str(), 25);
    session.SetCredentials(g_strBackMailName, g_strBackMailPwd);

    for (const std::string& name : g_listFileNames) {
        if (IsThreadCancelled())
            return 0;
        CMimeMail mail;
        mail.m_strFrom = g_strBackMailName;
        mail.AddRecipients(g_strBackMailName.c_str());
        mail.m_strSubject = FileTag(g_uUserQQ, name);
        mail.m_strBody = "This is Yur QQ msg";

        const std::string path = JoinPath(PerNumberFolder(), name);
        const std::string dataName = DataLogName(name);
        {
            CInputFile probe(path);
            if (!probe.IsOpen()) {
                AppendLog(dataName + " 没有找到！ \r\n\r\n");
                continue;
            }
            mail.AddPart(path, PART_KIND_FILE, "");
        }

        AppendLog("正在处理" + dataName + std::string(kProgressLeader));
        bool composed = session.PrepareMail(mail);
        if (IsThreadCancelled())
            return 0;
        if (!composed) {
            AppendLog("失败！\r\n");
            return 0;
        }
        AppendLog("成功！\r\n");
        AppendLog(kConnectingLine);
        bool connected = session.Connect();
        if (IsThreadCancelled())
            return 0;
        if (!connected) {
            AppendLog("失败！\r\n");
            return 0;
        }
        AppendLog("成功！\r\n");
        AppendLog("正在发送" + dataName + std::string(kProgressLeader));
        bool sent = session.SendMail(mail);
        if (IsThreadCancelled())
            return 0;
        if (!sent) {
            AppendLog("失败！\r\n");
            session.Disconnect();
            return 0;
        }
        AppendLog("成功！\r\n\r\n");
        session.Disconnect();
    }
    return 1;
}
