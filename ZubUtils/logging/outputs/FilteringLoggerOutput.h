#pragma once

#include <memory>
#include <string>

#include "ZubUtils/logging/outputs/WrappingLoggerOutput.h"

namespace zub {

// Applies one logging filter to the entries it is given: an entry that a
// negative criterion matches is dropped; an entry below the inner output's
// level passes only when a positive criterion matches it; the rest is
// forwarded. Called by one thread at a time; the filter is not changed once
// the output exists.
//
// Signature: "FilteringLoggerOutput:(<filter text>,(<inner signature>))".
class FilteringLoggerOutput : public WrappingLoggerOutput {
public:
    // A null filter is taken as an empty one.
    FilteringLoggerOutput(const std::shared_ptr<ILoggerOutput>& inner,
                          const std::shared_ptr<LoggingFilter>& filter);

    // TRACE when the filter has positive criteria, else the inner level.
    LogLevel GetLevel() const override;
    std::shared_ptr<LoggingFilter> GetLoggingFilter() const override;
    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override;

    // The decision of Log, without forwarding.
    bool Match(const LogEntry& entry) const;

private:
    std::shared_ptr<LoggingFilter> m_filter;
};

}  // namespace zub
