#pragma once
// The bytes of a file as an attachment's source: exactly the size the file had when it was
// opened, or a failure with the reason (a read error, the file shrinking under us).
#include "mail/MailStream.h"
#include "platform/FileSystem.h"

namespace yunxia {

class CFileByteSource final : public IByteSource {
public:
    explicit CFileByteSource(const std::string& path);

    // False with the reason in Error() ("没有找到", "没有权限", …) when it cannot be read.
    bool IsOpen() const { return m_file.IsOpen(); }
    bool Read(unsigned char* buffer, std::size_t capacity, std::size_t& got) override;
    std::uint64_t Size() const override { return m_uSize; }
    const std::string& Error() const override { return m_strError; }
    // Whether nobody wrote the file since it was opened (as far as its times and size tell).
    bool IsUnchanged() const { return m_stamp && m_file.Stamp() == m_stamp; }

private:
    CInputFile m_file;
    std::optional<std::array<long long, 7>> m_stamp;
    std::uint64_t m_uSize = 0;
    std::uint64_t m_uRead = 0;
    std::string m_strError;
};

} // namespace yunxia
