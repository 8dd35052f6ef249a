#pragma once

#include <memory>

#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"
#include "ZubUtils/threading/ThreadAnnotations.h"

namespace zub {

class MonoConsoleWriter;

// Writes entries to standard output or standard error, optionally coloured;
// the level as a digit, class names containing "Test" highlighted. Raw
// entries only with printRaw. Nothing is flushed. Log takes a lock of its
// own, so one output may be shared by a wrapper and the dispatch thread.
class ConsoleLoggerOutput : public AbstractLoggerOutput {
public:
    ConsoleLoggerOutput(LogLevel level, bool colours, bool useStandardError, bool printRaw);
    ~ConsoleLoggerOutput() override;

    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override;
    // Creates the writer; always true.
    bool Initialize() override;

private:
    const bool m_colours;
    const bool m_useStandardError;
    const bool m_printRaw;
    Mutex m_mutex;
    std::unique_ptr<MonoConsoleWriter> m_writer GUARDED_BY(m_mutex);
};

}  // namespace zub
