#pragma once
// An httplib::Server whose listening socket takes a burst of connections. Debian's build of
// the library listens with a backlog of 5; when more clients connect at once (64 from a load
// test, a room of users after a lesson) the kernel drops their handshakes, and a client whose
// request was dropped with it waits for retransmits of seconds, or finds the connection closed
// by the server's keep-alive time-out before its request ever arrived.
#include <httplib.h>

#include <sys/socket.h>

namespace yunxia {

class CWideBacklogServer : public httplib::Server {
public:
    // Call after binding: listens again with the system's largest backlog (Linux applies a
    // second listen() to the bound socket). False when nothing is bound or listen() failed.
    bool WidenBacklog()
    {
        const auto sock = svr_sock_.load();
        return sock != INVALID_SOCKET && ::listen(sock, SOMAXCONN) == 0;
    }
};

} // namespace yunxia
