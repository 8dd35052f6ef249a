/*
 * Holds compile-time conversion factors between time units as uint64_t, so that multiplying or
 * dividing microsecond counts by them stays in 64-bit unsigned arithmetic.
 */
#pragma once

#include <cstdint>

namespace zub {

// Unit constants of times and durations.
class TimeHelper {
public:
    TimeHelper() = delete;

    static constexpr uint64_t NUMBER_OF_MILLISECONDS_IN_ONE_SECOND = 1000;
    static constexpr uint64_t NUMBER_OF_MICROSECONDS_IN_ONE_MILLISECOND = 1000;
    static constexpr uint64_t NUMBER_OF_MICROSECONDS_IN_ONE_SECOND = 1000000;
    static constexpr uint64_t NUMBER_OF_MICROSECONDS_IN_ONE_MINUTE = 60000000;
};

}  // namespace zub
