/*
 * Listens on a loopback port picked by the kernel, accepts a client and sends it nothing, so the
 * client's wait can be tested. Accept has to succeed before WaitClientClosed can return true. Both
 * wait through WaitReadable, which reports a negative descriptor as not ready.
 */
#include "tools/SilentServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace yunxia::test {
namespace {

bool WaitReadable(int fd, int limitMs)
{
    pollfd entry { fd, POLLIN, 0 };
    return fd >= 0 && ::poll(&entry, 1, limitMs) == 1;
}

} // namespace

CSilentServer::CSilentServer()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so getsockname must follow bind to learn the real port;
    // if one of these calls fails, m_port stays 0.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listen, 1) == 0 &&
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

CSilentServer::~CSilentServer()
{
    HangUp();
    if (m_listen >= 0)
        ::close(m_listen);
}

bool CSilentServer::Accept(int limitMs)
{
    if (!WaitReadable(m_listen, limitMs))
        return false;
    m_client = ::accept(m_listen, nullptr, nullptr);
    return m_client >= 0;
}

bool CSilentServer::WaitClientClosed(int limitMs)
{
    char byte = 0;
    // End of stream also makes a socket readable, and recv then returns 0. A byte from the client
    // gives 1, hence false.
    return WaitReadable(m_client, limitMs) && ::recv(m_client, &byte, 1, 0) == 0;
}

void CSilentServer::HangUp()
{
    if (m_client >= 0)
        ::close(m_client);
    // Resetting to -1 lets the destructor call HangUp again without closing the descriptor twice.
    m_client = -1;
}

} // namespace yunxia::test
