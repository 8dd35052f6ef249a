#pragma once

#include <cstdint>

namespace MorviaRudp {

using Time = uint64_t;
using TimeMS = uint32_t;
using TimeUS = uint64_t;

// Microseconds, milliseconds and their low 32 bits since the first clock
// call of the process (wall clock, so a clock set back wraps below 0).
TimeUS GetTimeUS();
TimeUS GetTimeUS_Linux();
Time GetTime();
TimeMS GetTimeMS();

// Wrap-safe order of two times: true when `a` is later (earlier) than `b`
// within half the range.
bool GreaterThan(Time a, Time b);
bool LessThan(Time a, Time b);

// The wall-clock source, microseconds since the epoch; null restores the
// platform clock. For tests; set it while no other thread reads the clocks.
using WallClockSource = uint64_t (*)();
void SetWallClockSource(WallClockSource source);

}  // namespace MorviaRudp
