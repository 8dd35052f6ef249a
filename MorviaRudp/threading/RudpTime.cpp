/*
 * Measures time from the first clock call, whose reading becomes the shared base, and compares
 * times that may wrap. The other clocks derive from GetTimeUS.
 */
#include "MorviaRudp/threading/RudpTime.h"

#include <sys/time.h>

#include <atomic>
#include <mutex>

namespace MorviaRudp {
namespace {

uint64_t PlatformWallClock() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

std::atomic<WallClockSource> wallClock{PlatformWallClock};
std::once_flag baseOnce;
uint64_t initialTime = 0;

}  // namespace

void SetWallClockSource(WallClockSource source) {
    wallClock.store(source != nullptr ? source : PlatformWallClock);
}

TimeUS GetTimeUS() {
    // Threads racing here wait until the base is set, so none subtracts an unset one.
    std::call_once(baseOnce, [] { initialTime = wallClock.load()(); });
    return wallClock.load()() - initialTime;
}

TimeUS GetTimeUS_Linux() {
    return GetTimeUS();
}

Time GetTime() {
    return GetTimeUS() / 1000;
}

TimeMS GetTimeMS() {
    return static_cast<TimeMS>(GetTimeUS() / 1000);
}

// The unsigned difference wraps: for a = 5 and b = 3 it is 2^64 - 2, in the upper half, so a is
// later.
bool GreaterThan(Time a, Time b) {
    const uint64_t halfSpan = UINT64_C(0x8000000000000000);
    return a != b && (b - a) >= halfSpan;
}

bool LessThan(Time a, Time b) {
    const uint64_t halfSpan = UINT64_C(0x8000000000000000);
    const uint64_t difference = b - a;
    return difference >= 1 && difference < halfSpan - 1;
}

}  // namespace MorviaRudp
