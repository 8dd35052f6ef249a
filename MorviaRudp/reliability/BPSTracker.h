#pragma once

#include <cstdint>

#include "MorviaRudp/containers/Queue.h"

namespace MorviaRudp {

// A byte counter with a running total and the sum over the last second.
// One thread at a time.
class BPSTracker {
public:
    struct TimeAndValue2 {
        uint64_t value = 0;
        uint64_t time = 0;
    };

    void Push1(uint64_t time, uint64_t value);
    // Drops the values older than one second before `time` (µs).
    void ClearExpired1(uint64_t time);
    uint64_t GetTotal1() const { return total1; }
    uint64_t GetLastSec1() const { return lastSec1; }
    void Reset(const char* file, unsigned int line);

private:
    uint64_t total1 = 0;
    uint64_t lastSec1 = 0;
    DataStructures::Queue<TimeAndValue2> dataQueue;
};

}  // namespace MorviaRudp
