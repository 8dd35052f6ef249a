#pragma once

#include <cstdint>
#include <string>

#include "ZubUtils/logging/outputs/EventWindowCounter.h"
#include "ZubUtils/string/IPrintable.h"
#include "ZubUtils/time/TimeInterval.h"

namespace zub {

class Time;

// Counts entries over a sliding window (256 buckets) and throttles while
// the window holds more than the start level, until it holds no more than
// the stop level. One thread at a time.
class ThrottlingChecker : public IPrintable {
public:
    static constexpr size_t BUCKET_COUNT = 256;

    ThrottlingChecker(const TimeInterval& window, uint64_t startLevel, uint64_t stopLevel);

    // Counts one entry at time: +1 when throttling has just started, -1
    // when it has just stopped, 0 otherwise.
    int AddLogTimestamp(const Time& time);
    bool IsThrottling() const { return m_throttling; }

    // "[windowSize=<window>, startThrottlingLevel=<n>, stopThrottlingLevel=<n>, blocking=<0|1>]"
    std::string ToString() const override;

private:
    TimeInterval m_window;
    uint64_t m_startLevel;
    uint64_t m_stopLevel;
    EventWindowCounter m_counter;
    bool m_throttling = false;
};

}  // namespace zub
