#pragma once
// A thin wrapper around one TCP socket: create, resolve and connect, send, receive, poll.
#include <cstddef>
#include <string>
#include <string_view>

struct sockaddr;

namespace yunxia {
class CCancelFlag;
}

class CRawSocket {
public:
    CRawSocket() = default;
    ~CRawSocket(); // Close
    CRawSocket(const CRawSocket&) = delete;
    CRawSocket& operator=(const CRawSocket&) = delete;

    // A new IPv4 stream socket (closing one still held); false when none was obtained.
    bool Create();
    // Dotted address first, then a name lookup (first IPv4 address); an IPv6 literal gets an
    // IPv6 socket. False (last error EINVAL, no connect tried) when the name does not
    // resolve; false when the connect fails, takes longer than SetConnectTimeout allows
    // (ETIMEDOUT) or the operation was cancelled.
    bool Connect(const std::string& host, int port);
    // One connect call; false on failure.
    bool ConnectAddress(const sockaddr* address, unsigned length);
    // One send call; false on failure (a short send still answers true).
    bool Send(const char* data, size_t length);
    // Sends every byte, retrying short sends; false at the first failure.
    bool SendAll(std::string_view data);
    // One receive: bytes received, 0 when the peer has closed (or size is 0), -1 on failure.
    long Receive(char* buffer, size_t size);
    // Waits at most timeoutMs for room and sends what fits: bytes sent, -1 on failure (last
    // error EAGAIN when nothing could be sent in time).
    long SendWithin(const char* data, size_t size, unsigned timeoutMs);
    // Waits at most timeoutMs for data and receives what is there: bytes received, 0 when the
    // peer has closed, -1 on failure (last error ETIMEDOUT when nothing came in time).
    long ReceiveWithin(char* buffer, size_t size, unsigned timeoutMs);
    // Sends (and connects) that make no progress for timeoutMs fail with EAGAIN; 0 means
    // wait for ever. Kept for sockets created later.
    void SetSendTimeout(unsigned timeoutMs);
    // Connects that take longer than timeoutMs fail with ETIMEDOUT; 0 means wait for ever.
    void SetConnectTimeout(unsigned timeoutMs) { m_uConnectTimeoutMs = timeoutMs; }
    // Zero-wait readability poll; false (flag untouched) when the poll fails.
    bool IsReadable(bool& readable);
    void Close();

    bool IsOpen() const { return m_hSocket >= 0; }
    int Handle() const { return m_hSocket; }
    // True when the last Connect failed because the host name did not resolve.
    bool ResolveFailed() const { return m_bResolveFailed; }
    // errno-style code of the last failure of this socket; 0 when none.
    int GetLastError() const { return m_nLastError; }

private:
    bool CreateFamily(int family);
    bool Fail(int code);

    int m_hSocket = -1;
    int m_nFamily = 0;
    int m_nLastError = 0;
    bool m_bResolveFailed = false;
    unsigned m_uSendTimeoutMs = 0;
    unsigned m_uConnectTimeoutMs = 0;
    yunxia::CCancelFlag* m_pCancelFlag = nullptr; // the flag this socket is registered with
};
