/*
 * Adapts a raw socket to the transport interface by forwarding sends, receives and the error code,
 * adding no buffering or state of its own.
 */
#pragma once
// The plain transport: bytes straight through one connected CRawSocket.
#include "net/RawSocket.h"
#include "net/Transport.h"

namespace yunxia::net {

class CSocketTransport : public ITransport {
public:
    explicit CSocketTransport(CRawSocket& socket) : m_socket(socket) {}

    long Send(const char* data, std::size_t size, unsigned timeoutMs) override
    {
        return m_socket.SendWithin(data, size, timeoutMs);
    }
    long Receive(char* buffer, std::size_t size, unsigned timeoutMs) override
    {
        return m_socket.ReceiveWithin(buffer, size, timeoutMs);
    }
    int Error() const override { return m_socket.GetLastError(); }

private:
    // Borrowed, not owned: the socket must outlive this object.
    CRawSocket& m_socket;
};

} // namespace yunxia::net
