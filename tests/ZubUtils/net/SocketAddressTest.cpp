/*
 * Pins down how SocketAddress prints, compares and sorts, and that a ServiceEndpoint built from
 * one equals the endpoint built from the same host and port.
 */
#include <gtest/gtest.h>

#include "ZubUtils/net/SocketAddress.h"
#include "ZubUtils/url/ServiceEndpoint.h"

namespace {

using zub::SocketAddress;

TEST(SocketAddressTest, TextAndAccessors) {
    EXPECT_EQ("collector:6514", SocketAddress("collector", 6514).ToString());
    EXPECT_EQ(":0", SocketAddress().ToString());
    // The brackets come from the caller's string and are printed as given.
    EXPECT_EQ("[::1]:65535", SocketAddress("[::1]", 65535).ToString());
    const SocketAddress address("10.0.0.1", 514);
    EXPECT_EQ("10.0.0.1", address.GetHost());
    EXPECT_EQ(514, address.GetPort());
}

TEST(SocketAddressTest, EqualityAndOrderByHostThenPort) {
    EXPECT_EQ(SocketAddress("a", 1), SocketAddress("a", 1));
    EXPECT_NE(SocketAddress("a", 1), SocketAddress("A", 1));
    EXPECT_NE(SocketAddress("a", 1), SocketAddress("a", 2));
    // The host decides first: port 9 on "a" still sorts before port 1 on "b".
    EXPECT_TRUE(SocketAddress("a", 9) < SocketAddress("b", 1));
    EXPECT_TRUE(SocketAddress("a", 1) < SocketAddress("a", 2));
    EXPECT_TRUE(SocketAddress("a", 5) < SocketAddress("ab", 1));
    // Equal addresses must not be less than each other, or ordered containers such as std::map
    // could not use this operator.
    EXPECT_FALSE(SocketAddress("a", 1) < SocketAddress("a", 1));
}

TEST(SocketAddressTest, ServiceEndpointTakesHostAndPort) {
    const zub::ServiceEndpoint endpoint(true, SocketAddress("logs.example", 6514));
    EXPECT_EQ(zub::ServiceEndpoint(true, "logs.example", 6514), endpoint);
    EXPECT_TRUE(endpoint.IsSsl());
    EXPECT_FALSE(zub::ServiceEndpoint(false, SocketAddress()).IsSsl());
    EXPECT_EQ(":0", zub::ServiceEndpoint(false, SocketAddress()).ToString());
}

}  // namespace
