/*
 * Counts bytes into a running total and a sum that shrinks only through ClearExpired1 or Reset.
 */
#include "MorviaRudp/reliability/BPSTracker.h"

namespace MorviaRudp {

void BPSTracker::Push1(uint64_t time, uint64_t value) {
    // Values of one moment expire together: one entry holds them all.
    if (!dataQueue.IsEmpty() && dataQueue.PeekTail().time == time) {
        dataQueue.PeekTail().value += value;
    } else {
        dataQueue.Push({value, time}, __FILE__, __LINE__);
    }
    total1 += value;
    lastSec1 += value;
}

void BPSTracker::ClearExpired1(uint64_t time) {
    // Stops at the first young entry, so pushes need non-decreasing times. At 1500000 an entry
    // from 499999 goes and one from 500000 stays.
    while (!dataQueue.IsEmpty() && dataQueue.Peek().time + 1000000 < time) {
        lastSec1 -= dataQueue.Pop().value;
    }
}

void BPSTracker::Reset(const char* file, unsigned int line) {
    total1 = 0;
    lastSec1 = 0;
    dataQueue.Clear(file, line);
}

}  // namespace MorviaRudp
