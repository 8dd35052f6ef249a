/*
 * Counts recent events in a ring of slots, where the bucket number modulo the ring size picks the
 * slot. Add first clears the slots that a newer event pushes out and then counts the event, so
 * m_total stays the sum of the slots.
 */
#include "ZubUtils/logging/outputs/EventWindowCounter.h"

#include <algorithm>

#include "ZubUtils/time/Time.h"

namespace zub {

EventWindowCounter::EventWindowCounter(const TimeInterval& window, size_t bucketCount)
    : m_buckets(std::max<size_t>(bucketCount, 1), 0),
      m_bucketWidth(std::max<uint64_t>(window.GetMicroseconds() / m_buckets.size(), 1)) {}

void EventWindowCounter::Add(const Time& time) {
    const uint64_t count = m_buckets.size();
    const uint64_t bucket = time.GetMicroseconds() / m_bucketWidth.GetMicroseconds();
    // bucket + count <= newest, written so that it cannot wrap.
    if (m_newestBucket >= count && bucket <= m_newestBucket - count) {
        return;
    }
    if (bucket > m_newestBucket) {
        if (bucket - m_newestBucket < count) {
            // With 4 slots and newest bucket 10, an event in bucket 12 clears slots 3 and 0 (11
            // and 12 modulo 4).
            for (uint64_t number = m_newestBucket + 1; number <= bucket; ++number) {
                uint64_t& slot = m_buckets[number % count];
                m_total -= slot;
                slot = 0;
            }
        } else {
            std::fill(m_buckets.begin(), m_buckets.end(), 0);
            m_total = 0;
        }
        m_newestBucket = bucket;
    }
    ++m_buckets[bucket % count];
    ++m_total;
}

}  // namespace zub
