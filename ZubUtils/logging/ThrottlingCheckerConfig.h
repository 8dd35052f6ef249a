#pragma once

#include <cstdint>
#include <limits>

#include "ZubUtils/time/TimeInterval.h"

namespace zub {

// The settings of one throttling checker.
class ThrottlingCheckerConfig {
public:
    // A one-second window, both levels at the largest value, dry run.
    ThrottlingCheckerConfig() = default;
    ThrottlingCheckerConfig(const TimeInterval& checkingWindow, uint64_t startBlockingLevel,
                            uint64_t stopBlockingLevel, bool dryRun)
        : m_checkingWindow(checkingWindow),
          m_startBlockingLevel(startBlockingLevel),
          m_stopBlockingLevel(stopBlockingLevel),
          m_dryRun(dryRun) {}

    const TimeInterval& GetCheckingWindow() const { return m_checkingWindow; }
    uint64_t GetStartBlockingLevel() const { return m_startBlockingLevel; }
    uint64_t GetStopBlockingLevel() const { return m_stopBlockingLevel; }
    // Dry-run checkers only report when they would start or stop.
    bool IsDryRun() const { return m_dryRun; }

private:
    TimeInterval m_checkingWindow{1000000};
    uint64_t m_startBlockingLevel = std::numeric_limits<uint64_t>::max();
    uint64_t m_stopBlockingLevel = std::numeric_limits<uint64_t>::max();
    bool m_dryRun = true;
};

}  // namespace zub
