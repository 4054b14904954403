// Serves one fixed answer of login size with the listener, worker and keep-alive settings of
// yunxia-account-service: what the HTTP library alone can do on this machine.
// usage: yunxia-bench-static-server  (prints "listening on 127.0.0.1:PORT")
#include "service/WideBacklogServer.h"

#include <cstdio>
#include <string>

int main()
{
    const std::string body =
        "g_uUserQQ=1000<BR>g_strUserPwd=kestrelfin<BR>g_strUserMail=<BR>g_strBackMailName=<BR>"
        "g_strBackMailPwd=<BR>g_dwDataSelect=0<BR>g_strPOP3Server=<BR>g_strSMTPServer=<BR>"
        "g_uIntroUser=0<BR>g_strUserState=pubuser<BR>";
    yunxia::CWideBacklogServer server;
    server.new_task_queue = [] { return new httplib::ThreadPool(128); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(5);
    server.Get(".*", [&body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html; charset=GBK");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0 || !server.WidenBacklog())
        return 1;
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
