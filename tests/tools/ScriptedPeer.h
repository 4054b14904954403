#pragma once
// A fake protocol server on 127.0.0.1 (port 0) that plays one dialogue on its own thread:
// expect a line, send bytes (whole, split, byte by byte), pause, close. It records every
// line the client sent, so a test can assert the exact dialogue. Every wait is bounded.
#include "tools/TestCertificates.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace yunxia::test {

// a followed by b, for expected dialogues built from shared openings.
inline std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CScriptedPeer {
public:
    using Ms = std::chrono::milliseconds;

    CScriptedPeer();
    ~CScriptedPeer(); // Finish
    CScriptedPeer(const CScriptedPeer&) = delete;
    CScriptedPeer& operator=(const CScriptedPeer&) = delete;

    // Script building; call before Start.
    CScriptedPeer& Expect(std::string line);       // next line must be exactly this (no CR LF)
    CScriptedPeer& ExpectPrefix(std::string prefix);
    CScriptedPeer& SkipUntil(std::string line);     // consume lines up to and including this one
    CScriptedPeer& Send(std::string bytes);
    CScriptedPeer& SendSplit(std::string bytes, std::vector<size_t> cuts); // one send per piece
    CScriptedPeer& SendByteByByte(std::string bytes);
    CScriptedPeer& Pause(Ms duration);
    CScriptedPeer& Close();
    // Waits for the client to close this connection, then takes its next one (bounded).
    CScriptedPeer& NextConnection();
    // Waits until the test calls Release (one Release per Hold), bounded by m_holdTimeout: the
    // test sees what the client made of the bytes so far before the next ones go.
    CScriptedPeer& Hold();
    // Server side of a TLS handshake with identity; from then on everything goes through it.
    // A failed handshake ends the dialogue (Finish answers false).
    CScriptedPeer& StartTls(const SServerIdentity& identity);
    // Reads the client's first handshake message, then closes.
    CScriptedPeer& DropHandshake();

    // Binds and starts the dialogue thread; false when no socket could be bound.
    bool Start();
    int Port() const { return m_nPort; }
    std::string Address() const; // "127.0.0.1:PORT"

    // Waits (bounded) for the script to end and the client to close, then stops the thread.
    // True when every step ran as scripted; Failure() says what went wrong otherwise.
    bool Finish();
    std::string Failure() const;
    std::vector<std::string> Lines() const; // every line received, in order, without CR LF
    std::string Received() const; // every byte received, in order (decrypted under TLS)
    std::string ClearText() const; // the bytes received before TLS started (all, without TLS)
    bool TlsFailed() const;
    bool SawQuit() const;
    bool WasConnected() const;
    // Waits at most limit for the client's connection; true when it came.
    bool WaitConnected(Ms limit);
    // Lets one Hold step go on (also one that is reached later).
    void Release();

    Ms m_expectTimeout { 5000 }; // longest wait for one expected line
    Ms m_holdTimeout { 30000 };  // longest wait of one Hold for its Release

private:
    enum class Kind { Expect, ExpectPrefix, SkipUntil, Send, Pause, Close, Hold, StartTls, DropHandshake, NextConnection };
    struct SStep {
        Kind kind;
        std::string text;
        std::vector<size_t> cuts;
        Ms pause { 0 };
        SServerIdentity identity {};
    };

    void Run();
    bool RunStep(int fd, const SStep& step);
    // Next whole line from the client; false at close, time-out or stop.
    bool ReadLine(int fd, std::string& line, Ms timeout);
    bool SendAll(int fd, const std::string& bytes);
    bool WaitStop(Ms duration); // true when a stop was asked before duration ended
    void SetFailure(std::string text);
    void Drain(int fd);
    void Record(const char* bytes, size_t length);
    bool AcceptTls(int fd, const SServerIdentity& identity);
    long ReceiveSome(int fd, char* buffer, size_t size); // through TLS once it started
    bool Pending() const;                                 // decrypted bytes waiting in TLS
    void EndTls();

    std::vector<SStep> m_steps;
    int m_listenFd = -1;
    int m_wakeFds[2] = { -1, -1 };
    int m_nPort = 0;
    std::thread m_thread;
    std::string m_buffer; // bytes received but not yet split into lines

    mutable std::mutex m_lock;
    std::condition_variable m_connectedChanged;
    std::vector<std::string> m_lines;
    std::string m_received;
    std::string m_clearText;
    bool m_bTlsFailed = false;
    ssl_ctx_st* m_pTlsContext = nullptr;
    ssl_st* m_pTls = nullptr;
    std::string m_strFailure;
    bool m_bConnected = false;
    bool m_bFinished = false;
    std::condition_variable m_releasedChanged;
    int m_nReleases = 0;   // Release calls so far
    int m_nHoldsPassed = 0; // Hold steps that went on
    bool m_bStopping = false;
};

} // namespace yunxia::test
