#pragma once

#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "ZubUtils/time/ITimeProvider.h"
#include "common/platform/platform_osx_seams.h"

namespace testsupport {

// A clock the test sets; safe to read from other threads.
class FakeClock : public zub::ITimeProvider {
public:
    zub::Time GetTime() const override { return zub::Time(now.load()); }
    // Microseconds since the epoch.
    std::atomic<uint64_t> now{1000000};
};

// Puts the process in time zone UTC0 and stops the platform wall clock at
// 5 March 2026 09:07:03 (UTC) until platform_osx::testing::ResetAll;
// returns that moment.
inline std::time_t FixWallClock() {
    setenv("TZ", "UTC0", 1);
    tzset();
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    const std::time_t when = timegm(&t);
    platform_osx::testing::SetWallClock([when] { return when; });
    return when;
}

}  // namespace testsupport
