#pragma once
// The account service over HTTP (GNU libmicrohttpd, epoll in a pool of threads): every GET
// goes to CAccountService; one log line per request on stderr, without the query or any
// credential. A hostile client cannot take the service down: requests have no body, the
// head of a request is bounded in size and must be complete within a deadline, one client
// holds only a few connections, and a connection serves a bounded number of requests.
#include "service/AccountService.h"
#include "service/ConnectionsPerAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

struct MHD_Daemon;
struct MHD_Connection;

namespace yunxia {

struct SHttpLimits {
    std::size_t connectionMemory = 32 * 1024; // a request's head and its bookkeeping, per connection
    std::size_t headerLines = 64;
    std::chrono::seconds headDeadline { 10 }; // from the connect, or the end of the previous answer
    unsigned idleSeconds = 10;                // silence that closes a connection
    std::size_t connectionsPerAddress = 16;   // per client (an IPv6 one by its /64); 0 = no limit
                                              // (behind a proxy that limits)
    std::size_t connections = 4096;
    unsigned requestsPerConnection = 100;
    unsigned threads = 0;                     // 0 = from the number of cores
};

class CAccountHttpServer {
public:
    // trustedProxy: the peer address (e.g. nginx on 127.0.0.1) whose X-Real-IP header names
    // the client; empty = every peer is the client.
    CAccountHttpServer(CAccountService& service, SHttpLimits limits, std::string trustedProxy);
    ~CAccountHttpServer();
    CAccountHttpServer(const CAccountHttpServer&) = delete;
    CAccountHttpServer& operator=(const CAccountHttpServer&) = delete;

    // Binds host:port (port 0 picks a free one) and listens; the bound port, or -1 when
    // binding or listening failed.
    int Bind(const std::string& host, int port);
    // Serves until Stop(), then finishes the requests in flight; false when it could not run.
    bool Run();
    // Makes Run return; callable from any thread.
    void Stop();

    struct SConnection; // bookkeeping of one open connection
    struct SRequest;    // one request in flight

private:
    friend struct SCallbacks;
    // Queues a refusal when the head breaks a limit: MHD_YES or MHD_NO; -1 when it does not.
    int Refuse(MHD_Connection* connection, const char* method, const SRequest& request);
    // Runs the handler and queues its answer; MHD_YES or MHD_NO.
    int Answer(MHD_Connection* connection, const char* method, const SRequest& request);
    // The peer, or the address a trusted proxy names.
    std::string ClientAddress(MHD_Connection* connection) const;
    void CloseLateConnections();

    CAccountService& m_service;
    SHttpLimits m_limits;
    std::string m_strTrustedProxy;
    int m_listenFd = -1;
    MHD_Daemon* m_pDaemon = nullptr;

    std::mutex m_stopLock;
    std::condition_variable m_stopped;
    bool m_bStop = false;

    std::mutex m_connectionsLock;
    std::unordered_map<MHD_Connection*, std::unique_ptr<SConnection>> m_connections;
    CConnectionsPerAddress m_perAddress; // under m_connectionsLock too
    std::atomic<int> m_nInFlight { 0 };
};

} // namespace yunxia
