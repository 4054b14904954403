#pragma once
// The account service over HTTP: every GET goes to CAccountService; one log line per
// request on stderr, without the query or any credential.
#include "service/AccountService.h"

#include <memory>
#include <string>

namespace yunxia {

class CWideBacklogServer;

class CAccountHttpServer {
public:
    explicit CAccountHttpServer(CAccountService& service);
    ~CAccountHttpServer();
    CAccountHttpServer(const CAccountHttpServer&) = delete;
    CAccountHttpServer& operator=(const CAccountHttpServer&) = delete;

    // Binds host:port (port 0 picks a free one) and listens; the bound port, or -1 when
    // binding or listening failed.
    int Bind(const std::string& host, int port);
    // Serves until Stop(); false when the server could not run.
    bool Run();
    // Makes Run return; callable from any thread.
    void Stop();

private:
    CAccountService& m_service;
    std::unique_ptr<CWideBacklogServer> m_pServer;
};

} // namespace yunxia
