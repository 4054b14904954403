#include "mail/FileByteSource.h"

#include "platform/ErrorText.h"

#include <algorithm>
#include <span>

namespace yunxia {

CFileByteSource::CFileByteSource(const std::string& path) : m_file(path)
{
    if (!m_file.IsOpen()) {
        m_strError = FileErrorText(m_file.LastError());
        return;
    }
    m_stamp = m_file.Stamp();
    const long long size = m_file.Size();
    if (size < 0)
        m_strError = FileErrorText(m_file.LastError());
    else
        m_uSize = static_cast<std::uint64_t>(size);
}

bool CFileByteSource::Read(unsigned char* buffer, std::size_t capacity, std::size_t& got)
{
    got = 0;
    if (!m_file.IsOpen() || !m_strError.empty())
        return false;
    // A file that grows while it is sent is sent at the size it had: the mail's size was
    // announced before its first byte.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_uSize - m_uRead));
    if (wanted == 0)
        return true;
    const long long n = m_file.Read(std::span<unsigned char>(buffer, wanted));
    if (n < 0) {
        m_strError = "读取文件出错：" + FileErrorText(m_file.LastError());
        return false;
    }
    if (n == 0) {
        m_strError = "文件在备份中途变短了";
        return false;
    }
    got = static_cast<std::size_t>(n);
    m_uRead += got;
    return true;
}

} // namespace yunxia
