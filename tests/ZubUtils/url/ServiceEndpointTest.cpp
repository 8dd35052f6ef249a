/*
 * Checks the two printed forms of an endpoint and its comparison operators. ToString gives host
 * and port alone, so a plain and an ssl endpoint with the same host and port print alike; PrintTo
 * adds the flag.
 */
#include "ZubUtils/url/ServiceEndpoint.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace zub {
namespace {

TEST(ServiceEndpointTest, PrintsHostAndPort) {
    EXPECT_EQ(ServiceEndpoint().ToString(), ":0");
    EXPECT_EQ(ServiceEndpoint(true, "api.example.com", 443).ToString(), "api.example.com:443");

    std::ostringstream out;
    PrintTo(ServiceEndpoint(true, "h", 8080), &out);
    EXPECT_EQ(out.str(), "h:8080, ssl=1");
    // Empties the stream, or the second text would be added after the first.
    out.str("");
    PrintTo(ServiceEndpoint(), &out);
    EXPECT_EQ(out.str(), ":0, ssl=0");
}

TEST(ServiceEndpointTest, EqualityAndOrder) {
    const ServiceEndpoint plain(false, "h", 80);
    const ServiceEndpoint secure(true, "h", 80);
    EXPECT_FALSE(plain == secure);
    EXPECT_TRUE(plain < secure);
    EXPECT_FALSE(secure < plain);
    EXPECT_EQ(plain, ServiceEndpoint(false, "h", 80));

    // ssl first, then host byte-wise (a proper prefix first), then port.
    std::vector<ServiceEndpoint> sorted = {
        ServiceEndpoint(false, "a", 9), ServiceEndpoint(false, "ab", 1), ServiceEndpoint(false, "ab", 2),
        ServiceEndpoint(false, "b", 0), ServiceEndpoint(true, "", 0),    ServiceEndpoint(true, "a", 1),
    };
    std::vector<ServiceEndpoint> shuffled(sorted.rbegin(), sorted.rend());
    // Reversed and then swapped, the sorted positions stand as 5, 1, 3, 2, 4, 0.
    std::swap(shuffled[1], shuffled[4]);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, sorted);
}

}  // namespace
}  // namespace zub
