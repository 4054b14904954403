#pragma once
// A transport fed from memory for the line channel: each Receive hands out the next scripted
// piece (then reports a close), every Send is recorded. Header-only and free of gtest, so a
// fuzz target can feed the channel with it too.
#include "net/Transport.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

namespace yunxia::test {

class CMemoryTransport : public net::ITransport {
public:
    // A piece added as this exact text stands for silence (a receive that times out).
    static constexpr const char* kSilence = "\x01silence\x01";

    void Add(std::string piece)
    {
        const bool silence = piece == kSilence;
        m_pieces.push_back({ silence ? std::string() : std::move(piece), silence });
    }
    // Bytes that arrive as bytes, whatever they are.
    void AddBytes(std::string piece) { m_pieces.push_back({ std::move(piece), false }); }
    const std::string& Sent() const { return m_sent; }

    long Send(const char* data, std::size_t size, unsigned) override
    {
        m_sent.append(data, size);
        return static_cast<long>(size);
    }
    long Receive(char* buffer, std::size_t size, unsigned) override
    {
        while (!m_pieces.empty() && !m_pieces.front().silence && m_pieces.front().bytes.empty())
            m_pieces.pop_front();
        if (m_pieces.empty())
            return 0; // the peer closed
        if (m_pieces.front().silence) {
            m_pieces.pop_front();
            m_nError = ETIMEDOUT;
            return -1;
        }
        std::string& piece = m_pieces.front().bytes;
        std::size_t n = piece.size() < size ? piece.size() : size;
        std::memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        return static_cast<long>(n);
    }
    int Error() const override { return m_nError; }

private:
    struct SPiece {
        std::string bytes;
        bool silence;
    };
    std::deque<SPiece> m_pieces;
    std::string m_sent;
    int m_nError = 0;
};

} // namespace yunxia::test
