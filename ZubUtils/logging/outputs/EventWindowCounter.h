#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZubUtils/time/TimeInterval.h"

namespace zub {

class Time;

// Counts the events of a sliding time window in a ring of buckets. A bucket
// number is an event's time in microseconds divided by the bucket width
// (the window divided by the number of buckets). The window slides only as
// newer events arrive; an event in an older bucket still inside the window
// is counted there, one a whole window older than the newest is ignored.
// One thread at a time.
class EventWindowCounter {
public:
    // A window shorter than the number of buckets still gets buckets of one
    // microsecond; zero buckets are taken as one.
    EventWindowCounter(const TimeInterval& window, size_t bucketCount);

    void Add(const Time& time);
    // The number of events in the window.
    uint64_t GetTotal() const { return m_total; }
    const TimeInterval& GetBucketWidth() const { return m_bucketWidth; }

private:
    std::vector<uint64_t> m_buckets;
    TimeInterval m_bucketWidth;
    uint64_t m_total = 0;
    uint64_t m_newestBucket = 0;
};

}  // namespace zub
