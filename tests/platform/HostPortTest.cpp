/*
 * Runs ParseHostPort over a table of host fields with 25 as the default port: plain names,
 * host:port, and IPv6 addresses with and without brackets.
 */
#include "platform/HostPort.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPort, Forms)
{
    struct Case { const char* field; std::string host; int port; bool ok; };
    const Case cases[] = {
        { "smtp.163.com", "smtp.163.com", 25, true },
        { "127.0.0.1:2525", "127.0.0.1", 2525, true },
        { "[::1]:1100", "::1", 1100, true },
        { "[::1]", "::1", 25, true },
        { "::1", "::1", 25, true },
        { "host:", "host", 25, false },
        { "host:70000", "host", 25, false },
        { "host:12x", "host", 25, false },
        { "", "", 25, true },
    };
    for (const auto& c : cases) {
        auto hp = yunxia::ParseHostPort(c.field, 25);
        EXPECT_EQ(hp.host, c.host) << c.field;
        EXPECT_EQ(hp.ok, c.ok) << c.field;
        // The 25 in the refused rows is never compared; for those only the host and the ok flag
        // count.
        if (c.ok) {
            EXPECT_EQ(hp.port, c.port) << c.field;
        }
    }
}

} // namespace
