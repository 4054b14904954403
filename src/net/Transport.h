#pragma once
// The byte pipe under the line channel: a plain socket, TLS over one, or bytes in memory.
#include <cstddef>

namespace yunxia::net {

class ITransport {
public:
    virtual ~ITransport() = default;
    // Sends up to size bytes, waiting at most timeoutMs for room: the count sent (> 0), or -1
    // on a failure or when no byte could be sent in time (Error() says which).
    virtual long Send(const char* data, std::size_t size, unsigned timeoutMs) = 0;
    // Waits at most timeoutMs for data: the count received (> 0), 0 when the peer has closed,
    // -1 on a failure or silence (Error() is ETIMEDOUT then).
    virtual long Receive(char* buffer, std::size_t size, unsigned timeoutMs) = 0;
    // errno-style cause of the last failure.
    virtual int Error() const = 0;
};

} // namespace yunxia::net
