#pragma once

#include <cstdint>
#include <limits>

#include "ZubUtils/time/TimeInterval.h"

namespace zub {

class JsonObject;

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

    // Reads "checking_window" (an interval text), "start_blocking_level" and
    // "stop_blocking_level" (unsigned 32-bit), all required, and the
    // optional bool "dry_run" (false when absent). Fails, with the reason in
    // the document's error text and this configuration unchanged, on a
    // missing or mistyped key, a start level not above the stop level, or a
    // window shorter than 256 us. Never throws.
    bool ReadFromJson(const JsonObject& object);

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
