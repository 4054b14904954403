#pragma once
// A retrieved mail kept for a session test, as it was handed over; it may refuse pieces.
// Header-only, free of gtest.
#include "mail/MailStream.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yunxia::test {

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
