// The per-client connection limit groups addresses as the throttle does: a host that holds a
// whole IPv6 /64 is one client, however many of its addresses it connects from.
#include "service/ConnectionsPerAddress.h"

#include <gtest/gtest.h>

namespace yunxia {
namespace {

TEST(ConnectionsPerAddressTest, AnIpv6NetworkSharesOneAllowanceAndOtherClientsKeepTheirs)
{
    CConnectionsPerAddress limit(2);
    EXPECT_TRUE(limit.Open("2001:db8:1:2::a"));
    EXPECT_TRUE(limit.Open("2001:db8:1:2:ffff:ffff:ffff:ffff"));
    EXPECT_FALSE(limit.Open("2001:db8:1:2::b")); // the same /64
    EXPECT_FALSE(limit.Open("2001:DB8:1:2:0:0:0:a")); // the same address, written otherwise

    // Another /64, and IPv4 clients one address each, are not held back by it.
    for (const char* other : { "2001:db8:1:3::a", "10.0.0.1", "10.0.0.2" })
        EXPECT_TRUE(limit.Open(other)) << other;
    EXPECT_TRUE(limit.Open("10.0.0.1"));
    EXPECT_FALSE(limit.Open("10.0.0.1"));

    // A closed connection frees its group's place, whichever of its addresses it came from.
    limit.Close("2001:db8:1:2::a");
    EXPECT_TRUE(limit.Open("2001:db8:1:2::c"));
    EXPECT_FALSE(limit.Open("2001:db8:1:2::d"));
}

TEST(ConnectionsPerAddressTest, NoLimitCountsNothing)
{
    CConnectionsPerAddress unlimited(0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(unlimited.Open("2001:db8::1")) << i;
    unlimited.Close("2001:db8::1");
    EXPECT_TRUE(unlimited.Open("2001:db8::1"));
}

} // namespace
} // namespace yunxia
