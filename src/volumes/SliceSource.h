#pragma once
// One volume's share of a longer stream: the next so many bytes of a source read in order.
#include <cstdint>
#include <string>

#include "mail/MailStream.h"

namespace yunxia {

class CSliceSource : public IByteSource {
public:
    CSliceSource(IByteSource& whole, std::uint64_t length) : m_whole(whole), m_uLength(length) {}
    // Fails when the whole stream ends before the slice is full.
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override;
    std::uint64_t Size() const override { return m_uLength; }
    const std::string& Error() const override { return m_strError.empty() ? m_whole.Error() : m_strError; }

private:
    IByteSource& m_whole;
    std::uint64_t m_uLength;
    std::uint64_t m_uDone = 0;
    std::string m_strError;
};

} // namespace yunxia
