#pragma once
// Byte streams over memory for the volume tests: a source that hands out at most a few bytes
// per read (to hit every edge), and a sink that keeps what it got and can be told to refuse.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "mail/MailStream.h"

namespace yunxia::test {

class CMemorySource : public IByteSource {
public:
    explicit CMemorySource(std::string bytes, std::size_t step = 1 << 20) : m_bytes(std::move(bytes)), m_step(step) {}
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override
    {
        got = std::min({ capacity, m_step, m_bytes.size() - m_pos });
        std::memcpy(buffer, m_bytes.data() + m_pos, got);
        m_pos += got;
        return true;
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    const std::string& Error() const override { return m_error; }

private:
    std::string m_bytes;
    std::size_t m_step;
    std::size_t m_pos = 0;
    std::string m_error;
};

class CMemorySink : public IByteSink {
public:
    bool Write(const unsigned char* bytes, std::size_t length) override
    {
        m_bytes.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    bool Finish() override
    {
        ++m_finished;
        return true;
    }
    const std::string& Error() const override { return m_error; }

    std::string m_bytes;
    int m_finished = 0;
    std::string m_error;
};

// Everything a source hands out, read in pieces of step bytes; false when it fails.
inline bool Drain(IByteSource& source, std::string& out, std::size_t step = 4096)
{
    std::string buffer(step, '\0');
    while (true) {
        std::size_t got = 0;
        if (!source.Read(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size(), got))
            return false;
        if (got == 0)
            return true;
        out.append(buffer, 0, got);
    }
}

// Writes bytes into a sink in pieces of step bytes; false as soon as a write fails.
inline bool Feed(IByteSink& sink, const std::string& bytes, std::size_t step)
{
    for (std::size_t at = 0; at < bytes.size(); at += step)
        if (!sink.Write(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(step, bytes.size() - at)))
            return false;
    return true;
}

inline std::span<const unsigned char> Bytes(const std::string& s)
{
    return { reinterpret_cast<const unsigned char*>(s.data()), s.size() };
}

} // namespace yunxia::test
