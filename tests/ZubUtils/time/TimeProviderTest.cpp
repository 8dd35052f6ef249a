/*
 * Checks that the provider is one shared instance whose time is near the system clock and never
 * steps back between reads.
 */
#include "ZubUtils/time/TimeProvider.h"

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

TEST(TimeProviderTest, OneInstanceNearTheWallClockAndMonotonic) {
    zub::TimeProvider* provider = zub::TimeProvider::GetInstance();
    ASSERT_NE(nullptr, provider);
    EXPECT_EQ(provider, zub::TimeProvider::GetInstance());

    const int64_t wall = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const int64_t provided = static_cast<int64_t>(provider->GetTime().GetMicroseconds());
    // The difference may have either sign; the limit is 60 seconds in microseconds.
    EXPECT_LT(std::llabs(wall - provided), 60ll * 1000000) << "far from the wall clock";

    uint64_t previous = provider->GetTime().GetMicroseconds();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = provider->GetTime().GetMicroseconds();
        // Equal readings pass, since two calls can fall within the same microsecond.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

}  // namespace
