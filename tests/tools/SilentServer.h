#pragma once
// A server on 127.0.0.1 (port 0) that takes one connection and never says a word: the client
// waits for a greeting (a transfer under way) until something stops it or the test hangs up.
#include <string>

namespace yunxia::test {

class CSilentServer {
public:
    CSilentServer();
    ~CSilentServer();
    CSilentServer(const CSilentServer&) = delete;
    CSilentServer& operator=(const CSilentServer&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // False when no client connected within the limit.
    bool Accept(int limitMs);
    // True when the client closed its end within the limit.
    bool WaitClientClosed(int limitMs);
    // Closes the accepted connection.
    void HangUp();

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
};

} // namespace yunxia::test
