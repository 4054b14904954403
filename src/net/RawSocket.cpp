/*
 * Opens one TCP connection and moves bytes over it, with time limits and thread cancellation.
 * Connect settles the address, gets a socket of the matching family and leaves the connect call to
 * ConnectAddress. New descriptors come from CreateFamily, which closes the old one, applies the
 * stored send time-out and registers with the cancel flag; Close undoes that. Failures leave their
 * code in m_nLastError through Fail, and a later success does not clear it, so the code means
 * something only right after a failed call.
 */
#include "net/RawSocket.h"

#include "platform/Cancellation.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

bool ResolveIPv4(const std::string& host, in_addr& address)
{
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Tries a non-blocking send or receive, and between tries polls for events, until it moves
// bytes, fails, or the time is up (failing with timeoutCode). The bytes, or -1 with code set.
// It tries first: under load the socket is usually ready, which saves the poll.
template <class Attempt>
long RetryUntilDeadline(int socket, short events, unsigned timeoutMs, int timeoutCode, int& code, Attempt attempt)
{
    // Fixed once, so interrupted calls and early wake-ups use up the same time instead of starting
    // it afresh.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const ssize_t moved = attempt();
        // Zero counts as an answer too: for a receive it is the peer's close, which must reach the
        // caller and not be polled for again.
        if (moved >= 0)
            return static_cast<long>(moved);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            code = errno;
            return -1;
        }
        // Whole milliseconds, rounded down: with less than 1 ms left this is 0 and the wait ends.
        // A timeoutMs of 0 therefore means a single try without a poll.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            code = timeoutCode;
            return -1;
        }
        pollfd entry { socket, events, 0 };
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        // Ready, timed out and interrupted all go round to another attempt; an error pending on
        // the socket then shows up as that attempt's errno.
        if (ready < 0 && errno != EINTR) {
            code = errno;
            return -1;
        }
    }
}

} // namespace

CRawSocket::~CRawSocket() { Close(); }

bool CRawSocket::Fail(int code)
{
    m_nLastError = code;
    return false;
}

bool CRawSocket::Create() { return CreateFamily(AF_INET); }

bool CRawSocket::CreateFamily(int family)
{
    Close();
    m_hSocket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_hSocket < 0)
        return Fail(errno);
    m_nFamily = family;
    // Commands are small and each waits for its reply: do not hold them back.
    int on = 1;
    ::setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    SetSendTimeout(m_uSendTimeoutMs);
    // The flag is remembered because Close has to unregister from the same one; null means this
    // socket is not watched.
    m_pCancelFlag = yunxia::ThreadCancelFlag();
    if (m_pCancelFlag != nullptr)
        m_pCancelFlag->Watch(m_hSocket);
    return true;
}

bool CRawSocket::Connect(const std::string& host, int port)
{
    // Cleared first, so that a bad port or a refused connect is not taken for an earlier failed
    // lookup.
    m_bResolveFailed = false;
    if (port < 1 || port > 65535)
        return Fail(EINVAL);
    in6_addr address6 {};
    if (inet_pton(AF_INET6, host.c_str(), &address6) == 1) {
        // A descriptor's family is fixed: an open socket is reused only when it matches, and one
        // from Create (IPv4) is replaced here.
        if ((!IsOpen() || m_nFamily != AF_INET6) && !CreateFamily(AF_INET6))
            return false;
        sockaddr_in6 target {};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(static_cast<uint16_t>(port));
        target.sin6_addr = address6;
        return ConnectAddress(reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    in_addr address {};
    if (!ResolveIPv4(host, address)) {
        m_bResolveFailed = true;
        return Fail(EINVAL);
    }
    if ((!IsOpen() || m_nFamily != AF_INET) && !CreateFamily(AF_INET))
        return false;
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    target.sin_addr = address;
    return ConnectAddress(reinterpret_cast<const sockaddr*>(&target), sizeof target);
}

bool CRawSocket::ConnectAddress(const sockaddr* address, unsigned length)
{
    if (!IsOpen())
        return Fail(EBADF);
    if (yunxia::IsThreadCancelled())
        return Fail(ECANCELED);
    if (m_uConnectTimeoutMs == 0) {
        while (::connect(m_hSocket, address, length) != 0) {
            if (errno != EINTR)
                return Fail(errno);
        }
        return true;
    }
    // Without a time-out a dropped SYN holds the operation for minutes.
    int flags = ::fcntl(m_hSocket, F_GETFL);
    // The old flags are put back after the attempt, since Send, SendAll and Receive count on a
    // blocking socket.
    if (flags < 0 || ::fcntl(m_hSocket, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail(errno);
    int result = ::connect(m_hSocket, address, length);
    int code = result == 0 ? 0 : errno;
    // In both cases the handshake goes on in the background, so the code waits for its outcome
    // instead of calling connect again.
    if (code == EINPROGRESS || code == EINTR) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_uConnectTimeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry { m_hSocket, POLLOUT, 0 };
            // Once the time is up poll is skipped and 0 stands for the time-out; a negative wait
            // would make poll block without limit.
            int ready = left > 0 ? ::poll(&entry, 1, static_cast<int>(left)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                code = ready == 0 ? ETIMEDOUT : errno;
                break;
            }
            socklen_t size = sizeof code;
            // Writable only means the attempt has ended. SO_ERROR puts its outcome in code: 0 when
            // connected, ECONNREFUSED, for example, when refused.
            if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
                code = errno;
            break;
        }
    }
    ::fcntl(m_hSocket, F_SETFL, flags);
    // A cancel that shut the socket down before its SYN went out leaves no error to read.
    if (code == 0 && yunxia::IsThreadCancelled())
        code = ECANCELED;
    return code == 0 || Fail(code);
}

bool CRawSocket::Send(const char* data, size_t length)
{
    if (!IsOpen())
        return Fail(EBADF);
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a send to a closed connection into EPIPE; otherwise SIGPIPE would by
        // default end the process.
        sent = ::send(m_hSocket, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0 || Fail(errno);
}

bool CRawSocket::SendAll(std::string_view data)
{
    if (!IsOpen())
        return Fail(EBADF);
    while (!data.empty()) {
        ssize_t sent = ::send(m_hSocket, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // Part of the data may already be sent by now, and how much is not reported, so
            // repeating the whole call could duplicate bytes.
            return Fail(errno);
        }
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

long CRawSocket::Receive(char* buffer, size_t size)
{
    if (!IsOpen()) {
        Fail(EBADF);
        return -1;
    }
    ssize_t got;
    do {
        got = ::recv(m_hSocket, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        Fail(errno);
    return static_cast<long>(got);
}

long CRawSocket::SendWithin(const char* data, size_t size, unsigned timeoutMs)
{
    if (!IsOpen()) {
        Fail(EBADF);
        return -1;
    }
    int code = 0;
    // MSG_DONTWAIT makes just this call non-blocking, whatever the descriptor's mode. EAGAIN is
    // also what a blocking send gives when SO_SNDTIMEO runs out.
    const long sent = RetryUntilDeadline(m_hSocket, POLLOUT, timeoutMs, EAGAIN, code,
        [&] { return ::send(m_hSocket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (sent < 0)
        Fail(code);
    return sent;
}

long CRawSocket::ReceiveWithin(char* buffer, size_t size, unsigned timeoutMs)
{
    if (!IsOpen()) {
        Fail(EBADF);
        return -1;
    }
    int code = 0;
    const long got = RetryUntilDeadline(m_hSocket, POLLIN, timeoutMs, ETIMEDOUT, code,
        [&] { return ::recv(m_hSocket, buffer, size, MSG_DONTWAIT); });
    if (got < 0)
        Fail(code);
    return got;
}

void CRawSocket::SetSendTimeout(unsigned timeoutMs)
{
    m_uSendTimeoutMs = timeoutMs;
    if (m_hSocket < 0)
        return;
    timeval limit {};
    // 1500 ms becomes 1 s and 500000 µs; tv_usec has to stay below a million.
    limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool CRawSocket::IsReadable(bool& readable)
{
    if (!IsOpen())
        return Fail(EBADF);
    pollfd entry { m_hSocket, POLLIN, 0 };
    int ready = ::poll(&entry, 1, 0);
    if (ready < 0)
        return Fail(errno);
    // A hang-up or socket error counts as well, so the next receive may give 0 or -1 instead of
    // bytes.
    readable = ready > 0;
    return true;
}

void CRawSocket::Close()
{
    if (m_hSocket < 0)
        return;
    // Must come before the close: the system may give the freed number to another socket at once,
    // and a cancel would then shut that one down.
    if (m_pCancelFlag != nullptr)
        m_pCancelFlag->Unwatch(m_hSocket);
    m_pCancelFlag = nullptr;
    ::close(m_hSocket);
    m_hSocket = -1;
    m_nFamily = 0;
}
