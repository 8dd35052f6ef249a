#pragma once

#include <memory>

#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"

namespace morvia {

// The bridge between the two log front ends: the libraries log through
// context loggers into the logging core, the overlay's own code through Log::
// into the plain-text log; this output makes the plain-text log hold both.
// Copies structured log entries into the plain-text log as "[<class>] <message>":
// ERROR and FATAL as errors, WARNING as warnings, INFO as info lines; TRACE,
// DEBUG and raw entries are dropped. Stateless; the plain-text log serialises
// its writers. Empty signature.
class LoggerOutput : public zub::AbstractLoggerOutput {
public:
    explicit LoggerOutput(zub::LogLevel level);

    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override;
    // Nothing to open: true.
    bool Initialize() override;
};

}  // namespace morvia
