/*
 * Puts a fixed frame around one UI test: the session state is reset before and after it, messages
 * go to a recording prompter and desktop opens into a list. BeginTest clears the shared lists that
 * the opener and the driven actions append to; EndTest joins the recorded failures and the windows
 * left open into one text, then takes the recorders away. The two must be called in pairs.
 */
#include "UiTestSupport.h"

#include "account/AccountTransport.h"
#include "ops/SessionProfile.h"
#include "platform/ShellOpen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace yunxia::test {
namespace {

void RecordOpen(const std::string& target) { OpenedTargets().push_back(target); }

} // namespace

int FreeLoopbackPort()
{
    int port = 9;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 (the zeroed field) makes the kernel pick a free port, which getsockname()
    // then reads back. The socket never listens, and 9 stays the result when a call fails.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

std::string UnreachableServiceUrl()
{
    return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/cn/tarn/tarn_userdb/";
}

std::vector<std::string>& OpenedTargets()
{
    static std::vector<std::string> targets;
    return targets;
}

void CUiTest::BeginTest()
{
    ResetSessionProfile();
    // The scripted peers here speak the dialogue of whole backups.
    g_settings.m_bBackupIncremental = false;
    OpenedTargets().clear();
    DriverFailures().clear();
    SetShellOpener(&RecordOpen);
    m_prompter = std::make_unique<CRecordingPrompter>();
}

QString CUiTest::EndTest()
{
    QStringList problems = DriverFailures();
    const QStringList leftovers = CloseLeftoverWindows();
    if (!leftovers.isEmpty())
        problems << QStringLiteral("windows left open: ") + leftovers.join(QStringLiteral(", "));
    m_prompter.reset();
    SetShellOpener(nullptr);
    SetAccountBaseUrl("");
    ResetSessionProfile();
    return problems.join(QStringLiteral("; "));
}

} // namespace yunxia::test
