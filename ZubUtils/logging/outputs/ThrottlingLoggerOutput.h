#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ZubUtils/logging/outputs/WrappingLoggerOutput.h"
#include "ZubUtils/logging/outputs/ThrottlingChecker.h"

namespace zub {

class ThrottlingCheckerConfig;

// Holds entries back from the inner output while a flood lasts. Each
// blocking checker counts entries over its window; while any of them
// throttles nothing is forwarded, and the inner output gets one start notice
// (in place of the entry that began it) and one stop notice (before the
// entry that ended it). Dry-run checkers only report, with a notice, when
// they would change state. Notices keep the time, root name and raw flag of
// the entry that caused them. Called by one thread at a time; no lock.
//
// Signature: "ThrottlingLoggerOutput:(dryRun:(<checkers>),checkers:(<checkers>),(<inner signature>))".
class ThrottlingLoggerOutput : public WrappingLoggerOutput {
public:
    static constexpr LogLevel INJECTED_LOG_LEVEL = LogLevel::WARNING;
    static constexpr LogLevel INJECTED_DRY_RUN_LOG_LEVEL = LogLevel::INFO;
    static const char* const INJECTED_LOG_MESSAGE_CLASS;
    static const char* const INJECTED_LOG_MESSAGE_START_THROTTLING;
    static const char* const INJECTED_LOG_MESSAGE_STOP_THROTTLING;
    static const char* const INJECTED_DRY_RUN_LOG_MESSAGE_CHANGE_THROTTLING_STATE;

    // A checker for every configuration, in order; a null vector gives none.
    ThrottlingLoggerOutput(const std::shared_ptr<ILoggerOutput>& inner,
                           const std::shared_ptr<std::vector<ThrottlingCheckerConfig>>& configs);

    // Appends to the dry-run checkers when dryRun is set, else to the
    // blocking ones. The signature keeps the checkers of construction.
    void AddChecker(const TimeInterval& window, unsigned long startLevel, unsigned long stopLevel,
                    bool dryRun);

    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override;

    void HandleRegularCheckers(const std::shared_ptr<const LogEntry>& entry,
                               const LoggingCoreDefinition& definition);
    void HandleDryRunCheckers(const std::shared_ptr<const LogEntry>& entry,
                              const LoggingCoreDefinition& definition);

private:
    std::list<ThrottlingChecker> m_checkers;
    std::list<ThrottlingChecker> m_dryRunCheckers;
    bool m_throttling = false;
};

}  // namespace zub
