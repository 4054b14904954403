#pragma once
// How many connections each client holds, against a limit. Clients are grouped as the
// throttle groups them (an IPv6 subscriber's whole /64 is one client), so that a host cannot
// open a limit's worth of connections from every address of its network.
#include <cstddef>
#include <string>
#include <unordered_map>

namespace yunxia {

class CConnectionsPerAddress {
public:
    explicit CConnectionsPerAddress(std::size_t limit) : m_uLimit(limit) {} // 0 = no limit

    // Counts a new connection from address; false, and nothing counted, when its group
    // already holds the limit.
    bool Open(const std::string& address);
    // A connection that Open counted has closed.
    void Close(const std::string& address);

private:
    std::size_t m_uLimit;
    std::unordered_map<std::string, std::size_t> m_counts; // only groups with a connection open
};

} // namespace yunxia
