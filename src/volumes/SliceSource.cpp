/*
 * Hands out a fixed number of bytes from a shared source, starting where that source stands.
 * Slices over one source must therefore be read in turn, each to its end.
 */
#include "volumes/SliceSource.h"

#include <algorithm>

namespace yunxia {

bool CSliceSource::Read(unsigned char* buffer, std::size_t capacity, std::size_t& got)
{
    got = 0;
    std::uint64_t left = m_uLength - m_uDone;
    if (left == 0 || capacity == 0)
        return true;
    // Never asks for more than the slice has left, so the next slice's bytes stay in the source.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left));
    if (!m_whole.Read(buffer, want, got))
        return false;
    if (got == 0) {
        m_strError = "文件在读取时变短";
        return false;
    }
    m_uDone += got;
    return true;
}

} // namespace yunxia
