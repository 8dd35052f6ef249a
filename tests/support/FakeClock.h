#pragma once

#include <atomic>
#include <cstdint>

#include "ZubUtils/time/ITimeProvider.h"

namespace testsupport {

// A clock the test sets; safe to read from other threads.
class FakeClock : public zub::ITimeProvider {
public:
    zub::Time GetTime() const override { return zub::Time(now.load()); }
    // Microseconds since the epoch.
    std::atomic<uint64_t> now{1000000};
};

}  // namespace testsupport
