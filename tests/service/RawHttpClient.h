#pragma once
// A raw TCP connection to the service from a chosen loopback address (127.0.0.0/8 all
// reaches the host), for what a well-behaved client never sends. Closed at scope end.
#include <chrono>
#include <string>

namespace yunxia::test {

class CClient {
public:
    CClient(int port, const char* source);
    ~CClient();
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    bool Ok() const { return m_fd >= 0; }
    bool Send(const std::string& bytes) const;
    // True when the server closed (or reset) the connection within wait.
    bool ClosedWithin(std::chrono::milliseconds wait) const;
    // One whole answer (head and its Content-Length body), or what came before a close.
    std::string ReadAnswer(std::chrono::milliseconds wait) const;

private:
    int m_fd = -1;
};

// One GET of target through a new connection from source, with extra header lines; the
// answer's status code, or 0 when none came within 30 s.
int GetStatus(int port, const char* source, const std::string& target, const std::string& headerLines = {});

} // namespace yunxia::test
