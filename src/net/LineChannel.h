#pragma once
// One buffered channel over a transport, under both mail sessions: write all, read up to a
// terminator (in pieces or into a text), with a silence time-out per receive and an overall
// deadline per command. Everything it reads goes through one buffer; nothing is read twice.
#include "net/Transport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia::net {

enum class EChannelStatus {
    Ok,
    Closed,          // the peer closed before the terminator came
    Silent,          // no byte for the silence time-out
    DeadlineExpired, // the command's overall deadline passed
    TooLong,         // more than the allowed bytes before the terminator
    Failed,          // the transport failed (Error() holds its cause), or no transport
    Stopped,         // the consumer refused a piece
};

class CLineChannel {
public:
    using Clock = std::chrono::steady_clock;
    // Receives whole pieces of the reply; false stops the read.
    using Consumer = std::function<bool(std::string_view)>;

    explicit CLineChannel(std::size_t bufferBytes = 256 * 1024);

    // The transport to use from now on (nullptr: none); buffered bytes are dropped.
    void Attach(ITransport* transport);
    ITransport* Transport() const { return m_pTransport; }
    void SetSilenceTimeout(unsigned timeoutMs) { m_uSilenceMs = timeoutMs; }
    unsigned SilenceTimeout() const { return m_uSilenceMs; }
    // Reads and writes fail with DeadlineExpired once this passes; NoDeadline() lifts it.
    void SetDeadline(Clock::time_point deadline) { m_deadline = deadline; }
    static Clock::time_point NoDeadline() { return Clock::time_point::max(); }

    // Every byte, or false (a failed, silent or expired send; Status()/Error() say which).
    bool WriteAll(std::string_view bytes);

    // The bytes before the next terminator into text (terminator consumed and not stored);
    // on a failure text holds what came so far. More than maxBytes before it is TooLong.
    EChannelStatus ReadUntil(std::string_view terminator, std::string& text, std::size_t maxBytes);
    // The same, handed to consume in pieces. seen: bytes read just before (a status line's
    // CR LF) that may begin the terminator but are not handed out again.
    EChannelStatus ReadUntil(std::string_view terminator, const Consumer& consume, std::uint64_t maxBytes,
        std::string_view seen = {});
    // Exactly count bytes handed to consume in pieces (an IMAP literal); a refused piece makes
    // the rest be read and dropped, and the result Stopped.
    EChannelStatus ReadExactly(std::uint64_t count, const Consumer& consume);

    // Bytes received but not yet read.
    std::size_t Buffered() const { return m_nEnd - m_nBegin; }
    void DiscardBuffered() { m_nBegin = m_nEnd = kHeadroom; }

    EChannelStatus Status() const { return m_status; }
    // errno-style cause of the last transport failure (ETIMEDOUT after silence).
    int Error() const { return m_nError; }

private:
    // Room in front of the unread bytes for a terminator's first bytes read earlier.
    static constexpr std::size_t kHeadroom = 8;

    EChannelStatus Fill(); // at least one more byte behind m_nEnd, or why not
    unsigned WaitMs(bool& deadlineBound) const;
    // A wait that ran out: silence when nothing moved for the silence time-out, else the deadline.
    EChannelStatus TimedOut(bool deadlineBound) const;
    EChannelStatus Set(EChannelStatus status) { return m_status = status; }

    ITransport* m_pTransport = nullptr;
    std::vector<char> m_aBuffer;
    std::size_t m_nBegin = kHeadroom; // first unread byte
    std::size_t m_nEnd = kHeadroom;   // behind the last received byte
    unsigned m_uSilenceMs = 20000;
    Clock::time_point m_deadline = Clock::time_point::max();
    EChannelStatus m_status = EChannelStatus::Ok;
    int m_nError = 0;
    Clock::time_point m_lastActivity = Clock::now(); // last byte moved either way
};

} // namespace yunxia::net
