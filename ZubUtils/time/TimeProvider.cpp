/*
 * Reads both clocks once at construction; later times are the stored wall reading plus the steady
 * time elapsed since.
 */
#include "ZubUtils/time/TimeProvider.h"

#include <chrono>

namespace zub {

namespace {

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TimeProvider::TimeProvider() : m_steadyAtCreationNs(SteadyNowNs()) {
    const int64_t wallUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    // A negative reading, before 1970, would become a huge unsigned value, so it counts as 0.
    m_wallAtCreationUs = wallUs > 0 ? static_cast<uint64_t>(wallUs) : 0;
}

TimeProvider* TimeProvider::GetInstance() {
    // Never deleted, so destructors of static objects can still use it at exit.
    static TimeProvider* const instance = new TimeProvider();
    return instance;
}

Time TimeProvider::GetTime() const {
    const int64_t elapsedNs = SteadyNowNs() - m_steadyAtCreationNs;
    // Rounds down: 1999 ns counts as 1 us.
    const uint64_t elapsedUs = elapsedNs > 0 ? static_cast<uint64_t>(elapsedNs) / 1000 : 0;
    return Time(m_wallAtCreationUs + elapsedUs);
}

}  // namespace zub
