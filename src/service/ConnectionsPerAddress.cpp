/*
 * Keeps a count of open connections for each address group; Open raises it up to the limit and
 * Close lowers it.
 */
#include "service/ConnectionsPerAddress.h"

#include "service/Throttle.h"

namespace yunxia {

bool CConnectionsPerAddress::Open(const std::string& address)
{
    if (m_uLimit == 0)
        return true;
    // A new group starts at 0, below any nonzero limit, so a refusal leaves no empty entry behind.
    std::size_t& count = m_counts[AddressGroup(address)];
    if (count >= m_uLimit)
        return false;
    ++count;
    return true;
}

void CConnectionsPerAddress::Close(const std::string& address)
{
    if (m_uLimit == 0)
        return;
    const auto it = m_counts.find(AddressGroup(address));
    if (it != m_counts.end() && --it->second == 0)
        m_counts.erase(it);
}

} // namespace yunxia
