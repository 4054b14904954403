/*
 * Reads and writes a mail dialogue over a borrowed transport, with a limit on silence and an
 * overall deadline. Reads pass through one buffer: Fill appends at m_nEnd, and the read methods
 * hand pieces to a consumer and advance m_nBegin. Bytes beyond a reply stay buffered for the next
 * read, so terminated text and counted blocks can follow each other. A consumer that refuses a
 * piece gets no more, but the reply is still read to its end, which leaves the channel at the
 * start of the next one.
 */
#include "net/LineChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace yunxia::net {

CLineChannel::CLineChannel(std::size_t bufferBytes) : m_aBuffer(std::max<std::size_t>(bufferBytes, 64) + kHeadroom) {}

// The transport is not owned and must outlive its use here. Buffered bytes go, so that nothing
// received earlier is taken for the new transport's data. With null, reads and writes fail with
// ENOTCONN.
void CLineChannel::Attach(ITransport* transport)
{
    m_pTransport = transport;
    DiscardBuffered();
    m_status = EChannelStatus::Ok;
}

// The shorter of the silence limit and the time left: with 30000 ms of silence allowed and 12000
// ms left it returns 12000 and sets deadlineBound. A deadline already past gives 0.
unsigned CLineChannel::WaitMs(bool& deadlineBound) const
{
    deadlineBound = false;
    if (m_deadline == Clock::time_point::max())
        return m_uSilenceMs;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    if (left < 0)
        left = 0;
    if (static_cast<unsigned long long>(left) < m_uSilenceMs) {
        deadlineBound = true;
        return static_cast<unsigned>(left);
    }
    return m_uSilenceMs;
}

EChannelStatus CLineChannel::TimedOut(bool deadlineBound) const
{
    // Even a wait cut short by the deadline counts as silence when nothing has moved for the whole
    // silence limit.
    if (!deadlineBound || Clock::now() - m_lastActivity >= std::chrono::milliseconds(m_uSilenceMs))
        return EChannelStatus::Silent;
    return EChannelStatus::DeadlineExpired;
}

bool CLineChannel::WriteAll(std::string_view bytes)
{
    if (m_pTransport == nullptr) {
        m_nError = ENOTCONN;
        Set(EChannelStatus::Failed);
        return false;
    }
    while (!bytes.empty()) {
        bool deadlineBound = false;
        unsigned wait = WaitMs(deadlineBound);
        // Each byte moved restarts the silence limit but not the deadline, so a peer that trickles
        // is stopped here.
        if (deadlineBound && wait == 0) {
            m_nError = ETIMEDOUT;
            Set(TimedOut(deadlineBound));
            return false;
        }
        long sent = m_pTransport->Send(bytes.data(), bytes.size(), wait);
        if (sent <= 0) {
            m_nError = m_pTransport->Error();
            if (m_nError == ETIMEDOUT || m_nError == EAGAIN)
                Set(TimedOut(deadlineBound));
            else
                Set(EChannelStatus::Failed);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        m_lastActivity = Clock::now();
    }
    Set(EChannelStatus::Ok);
    return true;
}

// Makes one receive and only returns the outcome; the callers record it with Set. It needs free
// room behind m_nEnd.
EChannelStatus CLineChannel::Fill()
{
    if (m_pTransport == nullptr) {
        m_nError = ENOTCONN;
        return EChannelStatus::Failed;
    }
    bool deadlineBound = false;
    unsigned wait = WaitMs(deadlineBound);
    if (deadlineBound && wait == 0) {
        m_nError = ETIMEDOUT;
        return TimedOut(deadlineBound);
    }
    long got = m_pTransport->Receive(m_aBuffer.data() + m_nEnd, m_aBuffer.size() - m_nEnd, wait);
    if (got > 0) {
        m_nEnd += static_cast<std::size_t>(got);
        m_lastActivity = Clock::now();
        return EChannelStatus::Ok;
    }
    if (got == 0)
        return EChannelStatus::Closed;
    m_nError = m_pTransport->Error();
    if (m_nError == ETIMEDOUT)
        return TimedOut(deadlineBound);
    return EChannelStatus::Failed;
}

// The terminator is not part of text; after a failure text may hold the start of the reply.
EChannelStatus CLineChannel::ReadUntil(std::string_view terminator, std::string& text, std::size_t maxBytes)
{
    text.clear();
    return ReadUntil(
        terminator,
        [&](std::string_view piece) {
            text.append(piece);
            return true;
        },
        maxBytes);
}

EChannelStatus CLineChannel::ReadUntil(std::string_view terminator, const Consumer& consume, std::uint64_t maxBytes,
    std::string_view seen)
{
    const std::size_t hold = terminator.empty() ? 0 : terminator.size() - 1; // a terminator's possible start
    // The possible start of a terminator must fit into the headroom in front of the unread bytes.
    if (terminator.empty() || hold > kHeadroom)
        return Set(EChannelStatus::Failed);
    // One byte less than the terminator is enough: a match then always ends in newly read bytes.
    if (seen.size() > hold)
        seen = seen.substr(seen.size() - hold);
    if (m_nBegin < kHeadroom) {
        std::memmove(m_aBuffer.data() + kHeadroom, m_aBuffer.data() + m_nBegin, Buffered());
        m_nEnd = kHeadroom + Buffered();
        m_nBegin = kHeadroom;
    }
    // Lets a terminator begin in bytes consumed earlier: with CR LF seen and "." CR LF unread, CR
    // LF "." CR LF matches at once and nothing is handed out.
    if (!seen.empty())
        std::memcpy(m_aBuffer.data() + m_nBegin - seen.size(), seen.data(), seen.size());

    std::size_t scanFrom = m_nBegin - seen.size(); // nothing before it can start the terminator
    std::uint64_t handed = 0;
    bool refused = false; // the consumer said stop: the rest of the reply is read and dropped
    // Passes on the bytes up to end. Dropped bytes count towards maxBytes too, so a refused reply
    // stays bounded; the piece that crosses the limit is not delivered. An end at or before
    // m_nBegin, inside the seen bytes, is no work.
    auto handOut = [&](std::size_t end) -> bool {
        if (end <= m_nBegin)
            return true;
        std::size_t length = end - m_nBegin;
        handed += length;
        if (handed > maxBytes)
            return false;
        if (!refused && !consume(std::string_view(m_aBuffer.data() + m_nBegin, length)))
            refused = true;
        m_nBegin = end;
        return true;
    };

    for (;;) {
        std::string_view region(m_aBuffer.data() + scanFrom, m_nEnd - scanFrom);
        std::size_t at = region.find(terminator);
        if (at != std::string_view::npos) {
            std::size_t found = scanFrom + at;
            if (!handOut(found))
                return Set(EChannelStatus::TooLong);
            m_nBegin = found + terminator.size();
            return Set(refused ? EChannelStatus::Stopped : EChannelStatus::Ok);
        }
        // The tail may be half a terminator: with CR LF awaited, "abc" CR hands out "abc" and
        // keeps the CR until more arrives.
        std::size_t keepFrom = m_nEnd - std::min(hold, region.size());
        if (!handOut(keepFrom))
            return Set(EChannelStatus::TooLong);
        scanFrom = keepFrom;
        if (m_aBuffer.size() - m_nEnd < m_aBuffer.size() / 2) {
            // Only the possible start of a terminator (and the seen bytes) stay: move them to the
            // front, so that every receive has the room for a large read.
            std::size_t keep = m_nEnd - scanFrom;
            // Placed so that m_nBegin lands on kHeadroom again, with any seen bytes still right
            // before it.
            std::size_t front = kHeadroom - (m_nBegin - scanFrom);
            std::memmove(m_aBuffer.data() + front, m_aBuffer.data() + scanFrom, keep);
            m_nBegin = front + (m_nBegin - scanFrom);
            scanFrom = front;
            m_nEnd = front + keep;
        }
        EChannelStatus filled = Fill();
        if (filled != EChannelStatus::Ok) {
            // The result is ignored on purpose of the status: the caller learns why the read
            // ended, not that the limit was passed as well.
            handOut(m_nEnd); // what came so far, for the caller's last response
            return Set(filled);
        }
    }
}

// Hands out count bytes in pieces as they arrive, without looking at their content. A count of 0
// succeeds without calling consume.
EChannelStatus CLineChannel::ReadExactly(std::uint64_t count, const Consumer& consume)
{
    bool refused = false;
    while (count > 0) {
        // Receives only once the buffer is used up, so bytes that came along with an earlier reply
        // are taken first.
        if (Buffered() == 0) {
            if (m_nBegin != kHeadroom)
                DiscardBuffered();
            EChannelStatus filled = Fill();
            if (filled != EChannelStatus::Ok)
                return Set(filled);
        }
        std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(count, Buffered()));
        if (!refused && !consume(std::string_view(m_aBuffer.data() + m_nBegin, length)))
            refused = true;
        m_nBegin += length;
        count -= length;
    }
    return Set(refused ? EChannelStatus::Stopped : EChannelStatus::Ok);
}

} // namespace yunxia::net
