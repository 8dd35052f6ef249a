/*
 * Puts a filter in front of another output and hands on the entries that Match accepts. A negative
 * match always rejects; otherwise the inner output's level decides, and a positive match lets an
 * entry through below it.
 */
#include "ZubUtils/logging/FilteringLoggerOutput.h"

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingFilter.h"

namespace zub {

FilteringLoggerOutput::FilteringLoggerOutput(const std::shared_ptr<ILoggerOutput>& inner,
                                             const std::shared_ptr<LoggingFilter>& filter)
    : m_inner(inner), m_filter(filter ? filter : std::make_shared<LoggingFilter>()) {
    // Reads m_filter, since the filter argument may be null; inner must not be.
    m_signature = "FilteringLoggerOutput:(" + m_filter->ToString() + ",(" + m_inner->GetSignature() + "))";
}

LogLevel FilteringLoggerOutput::GetLevel() const {
    // Positive patterns can accept entries of a low level, so the core must offer them all; Match
    // then applies the inner level.
    return m_filter->IsPositiveEmpty() ? m_inner->GetLevel() : LogLevel::TRACE;
}

std::shared_ptr<LoggingFilter> FilteringLoggerOutput::GetLoggingFilter() const {
    return m_filter;
}

std::shared_ptr<ILoggerOutput> FilteringLoggerOutput::GetInnerOutput() const {
    return m_inner;
}

void FilteringLoggerOutput::Reopen() {
    m_inner->Reopen();
}

void FilteringLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                                const LoggingCoreDefinition& definition) {
    if (Match(*entry)) {
        m_inner->Log(entry, definition);
    }
}

const std::string& FilteringLoggerOutput::GetSignature() const {
    return m_signature;
}

bool FilteringLoggerOutput::Initialize() {
    return m_inner->Initialize();
}

bool FilteringLoggerOutput::Match(const LogEntry& entry) const {
    if (m_filter->MatchNegative(entry.GetClassName(), entry.GetMessage())) {
        return false;
    }
    if (m_inner->GetLevel() > entry.GetLevel()) {
        // With an inner level of WARNING, an INFO entry gets here and passes only on a positive
        // match.
        return m_filter->MatchPositive(entry.GetClassName(), entry.GetMessage());
    }
    return true;
}

}  // namespace zub
