#pragma once
// The two ends of a transfer in the transport benches: a composed mail read from a file in
// large chunks, and a sink that only counts what it is handed.
#include "mail/MailStream.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia::test {

// A composed mail read from a file in large chunks.
class CFileSource : public yunxia::IMailSource {
public:
    explicit CFileSource(const std::string& path) : m_in(path, std::ios::binary), m_buffer(256 * 1024)
    {
        m_in.seekg(0, std::ios::end);
        m_size = static_cast<std::uint64_t>(m_in.tellg());
        m_in.seekg(0);
    }
    bool Next(std::string_view& chunk) override
    {
        m_in.read(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        chunk = std::string_view(m_buffer.data(), static_cast<size_t>(m_in.gcount()));
        return !m_in.bad();
    }
    std::uint64_t Size() const override { return m_size; }
    const std::string& Error() const override { return m_error; }

private:
    std::ifstream m_in;
    std::vector<char> m_buffer;
    std::uint64_t m_size = 0;
    std::string m_error = "read error";
};

// Counts the bytes of a retrieved mail and keeps none.
class CCountingSink : public yunxia::IMailSink {
public:
    bool Write(std::string_view bytes) override
    {
        m_bytes += bytes.size();
        return true;
    }
    std::uint64_t m_bytes = 0;
};

} // namespace yunxia::test
