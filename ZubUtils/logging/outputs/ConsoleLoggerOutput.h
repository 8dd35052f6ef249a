#pragma once

#include <memory>

#include "ZubUtils/logging/outputs/LockedLoggerOutput.h"

namespace zub {

class MonoConsoleWriter;

// Writes entries to standard output or standard error, optionally coloured;
// the level as a digit, class names containing "Test" highlighted. Raw
// entries only with printRaw. Nothing is flushed.
class ConsoleLoggerOutput : public LockedLoggerOutput {
public:
    ConsoleLoggerOutput(LogLevel level, bool colours, bool useStandardError, bool printRaw);
    ~ConsoleLoggerOutput() override;

protected:
    // Creates the writer; always true.
    bool InitializeLocked() override REQUIRES(m_mutex);
    void LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) override REQUIRES(m_mutex);

private:
    const bool m_colours;
    const bool m_useStandardError;
    const bool m_printRaw;
    std::unique_ptr<MonoConsoleWriter> m_writer GUARDED_BY(m_mutex);
};

}  // namespace zub
