#pragma once
// Mail streams for session tests: a source that hands out a text in chosen chunks (and may fail
// at its end), and a sink that keeps what it gets (and may refuse). Header-only, free of gtest.
#include "mail/MailStream.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia::test {

// Hands out a text in chunks whose ends are at the given cuts; optionally fails at the end.
class CChunkedSource : public IMailSource {
public:
    CChunkedSource(std::string text, std::vector<size_t> cuts, std::string failure = {})
        : m_text(std::move(text)), m_cuts(std::move(cuts)), m_failure(std::move(failure))
    {
        m_cuts.push_back(m_text.size());
    }
    static CChunkedSource Every(std::string text, size_t step)
    {
        std::vector<size_t> cuts;
        for (size_t at = step; at < text.size(); at += step)
            cuts.push_back(at);
        return CChunkedSource(std::move(text), std::move(cuts));
    }

    bool Next(std::string_view& chunk) override
    {
        if (m_next == m_cuts.size()) {
            chunk = {};
            return m_failure.empty();
        }
        size_t end = std::min(m_cuts[m_next++], m_text.size());
        chunk = std::string_view(m_text).substr(m_from, end - m_from);
        m_from = end;
        return true;
    }
    std::uint64_t Size() const override { return m_text.size(); }
    const std::string& Error() const override { return m_failure; }

private:
    std::string m_text;
    std::vector<size_t> m_cuts;
    std::string m_failure;
    size_t m_next = 0;
    size_t m_from = 0;
};

// Keeps what it is handed; refuses every piece after the first refuseAfter pieces.
class CCollectingSink : public IMailSink {
public:
    explicit CCollectingSink(size_t refuseAfter = SIZE_MAX) : m_refuseAfter(refuseAfter) {}
    bool Write(std::string_view bytes) override
    {
        if (m_pieces++ >= m_refuseAfter)
            return false;
        m_text.append(bytes);
        m_largest = std::max(m_largest, bytes.size());
        return true;
    }
    std::string m_text;
    size_t m_pieces = 0;
    size_t m_largest = 0;

private:
    size_t m_refuseAfter;
};

} // namespace yunxia::test
