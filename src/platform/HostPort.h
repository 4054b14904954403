#pragma once
// Server fields hold HOST, HOST:PORT or [v6addr]:PORT.
#include <string>
#include <string_view>

namespace yunxia {

struct HostPort {
    std::string host;
    int port = 0;
    bool ok = false; // false: a port was given but is not a number in 1..65535
};

// Splits a server field; without a port, defaultPort is used.
HostPort ParseHostPort(std::string_view field, int defaultPort);

} // namespace yunxia
