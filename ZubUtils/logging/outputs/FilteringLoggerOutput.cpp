/*
 * Decides for an entry whether the wrapped output sees it, by putting its class name, message and
 * level to Match.
 */
#include "ZubUtils/logging/outputs/FilteringLoggerOutput.h"

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingFilter.h"

namespace zub {

FilteringLoggerOutput::FilteringLoggerOutput(const std::shared_ptr<ILoggerOutput>& inner,
                                             const std::shared_ptr<LoggingFilter>& filter)
    : WrappingLoggerOutput(inner), m_filter(filter ? filter : std::make_shared<LoggingFilter>()) {
    m_signature = "FilteringLoggerOutput:(" + m_filter->ToString() + ",(" + m_inner->GetSignature() + "))";
}

LogLevel FilteringLoggerOutput::GetLevel() const {
    // With positive criteria even a TRACE entry may pass, so a caller that preselects by this
    // level must not hold it back.
    return m_filter->IsPositiveEmpty() ? m_inner->GetLevel() : LogLevel::TRACE;
}

std::shared_ptr<LoggingFilter> FilteringLoggerOutput::GetLoggingFilter() const {
    return m_filter;
}

void FilteringLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                                const LoggingCoreDefinition& definition) {
    if (Match(*entry)) {
        m_inner->Log(entry, definition);
    }
}

bool FilteringLoggerOutput::Match(const LogEntry& entry) const {
    if (m_filter->MatchNegative(entry.GetClassName(), entry.GetMessage())) {
        return false;
    }
    // With an inner level of WARNING, an INFO entry needs a positive match, while an ERROR entry
    // passes without one. Negative criteria were tested first and win over both.
    if (m_inner->GetLevel() > entry.GetLevel()) {
        return m_filter->MatchPositive(entry.GetClassName(), entry.GetMessage());
    }
    return true;
}

}  // namespace zub
