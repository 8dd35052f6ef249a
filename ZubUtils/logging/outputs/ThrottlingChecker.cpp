/*
 * Switches throttling on and off from a windowed count, with a gap between the two levels so that
 * it does not flip on each entry. The state changes inside AddLogTimestamp alone, so it holds
 * through a quiet spell until the next entry.
 */
#include "ZubUtils/logging/outputs/ThrottlingChecker.h"

#include "ZubUtils/string/String.h"
#include "ZubUtils/time/Time.h"

namespace zub {

ThrottlingChecker::ThrottlingChecker(const TimeInterval& window, uint64_t startLevel, uint64_t stopLevel)
    : m_window(window), m_startLevel(startLevel), m_stopLevel(stopLevel), m_counter(window, BUCKET_COUNT) {}

int ThrottlingChecker::AddLogTimestamp(const Time& time) {
    m_counter.Add(time);
    // With levels 100 and 50, a total of 101 starts throttling, and a later entry that finds 50 or
    // fewer stops it.
    if (m_throttling && m_counter.GetTotal() <= m_stopLevel) {
        m_throttling = false;
        return -1;
    }
    if (!m_throttling && m_counter.GetTotal() > m_startLevel) {
        m_throttling = true;
        return 1;
    }
    return 0;
}

std::string ThrottlingChecker::ToString() const {
    return String::Format("[windowSize=%s, startThrottlingLevel=%llu, stopThrottlingLevel=%llu, blocking=%d]",
                          m_window.ToString().c_str(), static_cast<unsigned long long>(m_startLevel),
                          static_cast<unsigned long long>(m_stopLevel), m_throttling ? 1 : 0);
}

}  // namespace zub
