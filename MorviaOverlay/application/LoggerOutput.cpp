/*
 * Forwards log entries to the plain-text log, with the class name in brackets before the message.
 * Raw entries and those below INFO are left out, and Written is called only for entries that were
 * passed on.
 */
#include "MorviaOverlay/application/LoggerOutput.h"

#include "ZubUtils/logging/LogEntry.h"
#include "common/log/dlog.h"

namespace morvia {

LoggerOutput::LoggerOutput(zub::LogLevel level) : AbstractLoggerOutput(level) {}

// Opens nothing, so it cannot fail.
bool LoggerOutput::Initialize() {
    m_initialized = true;
    return true;
}

void LoggerOutput::Log(const std::shared_ptr<const zub::LogEntry>& entry,
                       const zub::LoggingCoreDefinition& /*definition*/) {
    if (entry->IsRaw()) {
        return;
    }
    const char* className = entry->GetClassName().c_str();
    const char* message = entry->GetMessage().c_str();
    switch (entry->GetLevel()) {
        case zub::LogLevel::ERROR:
        // FATAL shares the error call, so the two levels look alike in the plain-text log.
        case zub::LogLevel::FATAL:
            Log::Error("[%s] %s", className, message);
            break;
        case zub::LogLevel::WARNING:
            Log::Warning("[%s] %s", className, message);
            break;
        case zub::LogLevel::INFO:
            Log::Info("[%s] %s", className, message);
            break;
        case zub::LogLevel::TRACE:
        case zub::LogLevel::DEBUG:
            return;
    }
    Written(*entry);
}

}  // namespace morvia
