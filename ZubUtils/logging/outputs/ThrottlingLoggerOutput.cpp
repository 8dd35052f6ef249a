/*
 * Feeds the time of each entry to the counting checkers and lets their verdict decide whether the
 * entry reaches the inner output. Log runs the blocking checkers first, which may send a start or
 * stop notice and then pass the entry on. The dry-run checkers follow; they can add notices but
 * hold nothing back. m_throttling keeps the last announced state, so a start or stop notice goes
 * out only when the combined verdict changes.
 */
#include "ZubUtils/logging/outputs/ThrottlingLoggerOutput.h"

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"
#include "ZubUtils/string/String.h"

namespace zub {

const char* const ThrottlingLoggerOutput::INJECTED_LOG_MESSAGE_CLASS = "ThrottlingLoggerOutput";
const char* const ThrottlingLoggerOutput::INJECTED_LOG_MESSAGE_START_THROTTLING = "Start throttling logs";
const char* const ThrottlingLoggerOutput::INJECTED_LOG_MESSAGE_STOP_THROTTLING = "Stop throttling logs";
const char* const ThrottlingLoggerOutput::INJECTED_DRY_RUN_LOG_MESSAGE_CHANGE_THROTTLING_STATE =
    "Dry run: change throttling logs state";

namespace {

std::shared_ptr<const LogEntry> MakeNotice(const LogEntry& cause, LogLevel level, std::string message) {
    return std::make_shared<const LogEntry>(level, cause.GetTime(), cause.GetRootName(),
                                            ThrottlingLoggerOutput::INJECTED_LOG_MESSAGE_CLASS,
                                            std::move(message), cause.IsRaw());
}

}  // namespace

ThrottlingLoggerOutput::ThrottlingLoggerOutput(
    const std::shared_ptr<ILoggerOutput>& inner,
    const std::shared_ptr<std::vector<ThrottlingCheckerConfig>>& configs)
    : WrappingLoggerOutput(inner) {
    if (configs) {
        for (const ThrottlingCheckerConfig& config : *configs) {
            AddChecker(config.GetCheckingWindow(), config.GetStartBlockingLevel(),
                       config.GetStopBlockingLevel(), config.IsDryRun());
        }
    }
    m_signature = "ThrottlingLoggerOutput:(dryRun:(" + String::Join(m_dryRunCheckers, ",") + "),checkers:(" +
                  String::Join(m_checkers, ",") + "),(" + m_inner->GetSignature() + "))";
}

void ThrottlingLoggerOutput::AddChecker(const TimeInterval& window, unsigned long startLevel,
                                        unsigned long stopLevel, bool dryRun) {
    (dryRun ? m_dryRunCheckers : m_checkers).emplace_back(window, startLevel, stopLevel);
}

void ThrottlingLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                                 const LoggingCoreDefinition& definition) {
    HandleRegularCheckers(entry, definition);
    // Runs whatever the blocking checkers decided, so dry-run notices reach the inner output even
    // while entries are being held back.
    HandleDryRunCheckers(entry, definition);
}

void ThrottlingLoggerOutput::HandleRegularCheckers(const std::shared_ptr<const LogEntry>& entry,
                                                   const LoggingCoreDefinition& definition) {
    bool throttling = false;
    for (ThrottlingChecker& checker : m_checkers) {
        // Each checker gets the time, even after an earlier one has said it throttles; otherwise
        // its window would miss entries. The short-circuit below skips just the IsThrottling call.
        checker.AddLogTimestamp(entry->GetTime());
        throttling = throttling || checker.IsThrottling();
    }
    // The verdicts are combined before the comparison: if two checkers throttle and one stops, the
    // result is still true and no notice is sent.
    if (throttling != m_throttling) {
        m_inner->Log(MakeNotice(*entry, INJECTED_LOG_LEVEL,
                                throttling ? INJECTED_LOG_MESSAGE_START_THROTTLING
                                           : INJECTED_LOG_MESSAGE_STOP_THROTTLING),
                     definition);
        // Set after the notice is logged, so if the inner output throws, the old state stays and a
        // later entry can announce the change again.
        m_throttling = throttling;
    }
    if (!m_throttling) {
        m_inner->Log(entry, definition);
    }
}

void ThrottlingLoggerOutput::HandleDryRunCheckers(const std::shared_ptr<const LogEntry>& entry,
                                                  const LoggingCoreDefinition& definition) {
    for (ThrottlingChecker& checker : m_dryRunCheckers) {
        // A nonzero result marks a change of this checker's state. Each checker is reported by
        // itself, so one entry can cause several notices.
        if (checker.AddLogTimestamp(entry->GetTime()) != 0) {
            m_inner->Log(MakeNotice(*entry, INJECTED_DRY_RUN_LOG_LEVEL,
                                    String::Format("%s; checker=%s",
                                                   INJECTED_DRY_RUN_LOG_MESSAGE_CHANGE_THROTTLING_STATE,
                                                   checker.ToString().c_str())),
                         definition);
        }
    }
}

}  // namespace zub
