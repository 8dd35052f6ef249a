#pragma once

#include <cstdint>

#include "ZubUtils/time/ITimeProvider.h"

namespace zub {

// The process clock: the wall clock read at creation, advanced by the steady
// clock. Monotonic within the process; later changes of the system clock are
// ignored. GetTime may be called on any thread.
class TimeProvider : public ITimeProvider {
public:
    TimeProvider();
    ~TimeProvider() override = default;

    // The process-wide instance, created at the first call and never
    // destroyed. The first call must happen before other threads ask.
    static TimeProvider* GetInstance();

    Time GetTime() const override;

private:
    int64_t m_steadyAtCreationNs;
    uint64_t m_wallAtCreationUs;
};

}  // namespace zub
