#pragma once
// What every chunk of a sealed stream is bound to (its additional data), and which volume a
// chunk lives in. Shared by the sealing and the unsealing side.
#include <cstdint>
#include <string>
#include <vector>

#include "volumes/VolumeHeader.h"

namespace yunxia {

// "yunxia-seal 1\nqq=…\nfile=…\nset=…\nvolume=INDEX/COUNT\nsize=FILE_SIZE\n"
std::string SealBinding(const SVolumeHeader& set, std::uint32_t index, std::uint64_t plainSize);

// Walks the stream's offsets in order and tells which volume (1-based) each lies in.
class CVolumeWalk {
public:
    explicit CVolumeWalk(std::vector<std::uint64_t> sizes) : m_sizes(std::move(sizes)) {}
    std::uint32_t VolumeAt(std::uint64_t offset)
    {
        while (m_uIndex < m_sizes.size() && offset >= m_uEnd + m_sizes[m_uIndex])
            m_uEnd += m_sizes[m_uIndex++];
        return static_cast<std::uint32_t>(m_uIndex + 1);
    }

private:
    std::vector<std::uint64_t> m_sizes;
    std::size_t m_uIndex = 0;
    std::uint64_t m_uEnd = 0; // where volume m_uIndex + 1 starts
};

} // namespace yunxia
