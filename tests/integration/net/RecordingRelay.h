#pragma once
// Sits between a client and a real server on 127.0.0.1 (port 0) and records the lines the
// client sent, so a test against the real server can still assert the client's dialogue.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yunxia::test {

class CRecordingRelay {
public:
    explicit CRecordingRelay(std::string target); // "HOST:PORT" of the real server
    ~CRecordingRelay();
    CRecordingRelay(const CRecordingRelay&) = delete;
    CRecordingRelay& operator=(const CRecordingRelay&) = delete;

    // The connection is cut (both sides closed) instead of relaying a client line that begins
    // with prefix: the server never sees it.
    void CutBefore(std::string prefix) { m_strCutPrefix = std::move(prefix); }
    // Listens and relays one connection on its own thread; false when it cannot listen.
    bool Start();
    std::string Address() const; // "127.0.0.1:PORT" for the client
    // Waits (bounded) until both sides closed, then returns the client's lines without CR LF.
    std::vector<std::string> ClientLines();

private:
    void Run();

    std::string m_target;
    int m_listenFd = -1;
    int m_nPort = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_clientBytes;
    std::string m_strCutPrefix;
};

} // namespace yunxia::test
