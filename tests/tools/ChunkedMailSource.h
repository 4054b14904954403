#pragma once
// A mail text handed to the SMTP session in chunks whose ends are at the given cuts (none: the
// whole text at once), optionally failing at the end as a file that cannot be read would.
#include "mail/MailStream.h"

#include <algorithm>
#include <string>
#include <vector>

namespace yunxia::test {

class CChunkedMailSource : public IMailSource {
public:
    explicit CChunkedMailSource(std::string text, std::vector<size_t> cuts = {}, std::string failure = {})
        : m_text(std::move(text)), m_cuts(std::move(cuts)), m_failure(std::move(failure))
    {
        m_cuts.push_back(m_text.size());
    }
    static CChunkedMailSource Every(std::string text, size_t step)
    {
        std::vector<size_t> cuts;
        for (size_t at = step; at < text.size(); at += step)
            cuts.push_back(at);
        return CChunkedMailSource(std::move(text), std::move(cuts));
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

} // namespace yunxia::test
