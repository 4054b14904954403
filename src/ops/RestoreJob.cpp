// The restore: newest backup mail of each wanted file, found by its tag, saved in place.
#include "ops/QQDataJob.h"

#include "net/Pop3Session.h"
#include "ops/OperationLog.h"
#include "ops/SessionProfile.h"
#include "platform/Cancellation.h"
#include "platform/SocketStartup.h"

#include <algorithm>

using namespace yunxia;

int CQQDataJob::Download()
{
    BuildFileList(g_dwDataSelect);
    if (!StartSocketLayer())
        return 0;

    AppendLog(kConnectingLine);
    CPop3Session session;
    // The login name is the mailbox's local part; the profile keeps the whole address.
    const std::string user = g_strBackMailName.substr(0, std::min(g_strBackMailName.find('@'), g_strBackMailName.size()));
    bool connected = session.Connect(g_strPOP3Server, user, g_strBackMailPwd, 110);
    if (IsThreadCancelled())
        return 0;
    if (!connected) {
        AppendLog("失败！\r\n\r\n");
        return 0;
    }
    AppendLog("成功！\r\n");
    AppendLog("正在查找QQ资料   \r\n\r\n");

    session.Noop();
    int count = 0;
    int total = 0;
    if (!session.Stat(count, total))
        count = 0;

    std::string holder;
    for (int n = count; n >= 1; --n) {
        if (g_listFileNames.empty() || IsThreadCancelled() || !session.IsUsable())
            break;
        if (!session.Top(n, holder))
            continue;
        std::optional<std::string> name = FindListedFile(holder);
        if (!name)
            continue;
        const std::string dataName = DataLogName(*name);
        AppendLog("正在接收" + dataName + std::string(kProgressLeader));
        bool retrieved = session.Retrieve(n, holder);
        if (IsThreadCancelled())
            return 0;
        if (!retrieved) {
            AppendLog("失败！\r\n");
            continue;
        }
        AppendLog("成功！\r\n");
        AppendLog("正在保存" + dataName + std::string(kProgressLeader));
        if (SaveAttachment(holder, *name)) {
            AppendLog("成功！\r\n\r\n");
            g_listFileNames.remove(*name);
        }
    }
    if (IsThreadCancelled())
        return 0;
    // A session that lost its place knows nothing of the older mails: failed, nothing missing.
    if (!session.IsUsable()) {
        session.Disconnect();
        return 0;
    }

    for (const std::string& name : g_listFileNames)
        AppendLog(DataLogName(name) + " 没有在邮箱中找到！\r\n\r\n");
    session.Disconnect();
    return 1;
}
