#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "ZubUtils/logging/AbstractLoggerOutput.h"
#include "ZubUtils/threading/ThreadAnnotations.h"

namespace zub {

// Appends entries to one file (truncated at Initialize when asked), one
// line each, flushed per entry. A failed write leaves the stream failed and
// later entries are lost without a report. Log takes a lock of its own.
class FileLoggerOutput : public AbstractLoggerOutput {
public:
    // fileName is UTF-8.
    FileLoggerOutput(LogLevel level, const std::string& fileName, bool truncate);

    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override;
    // Opens the file (created when missing); false when it cannot.
    bool Initialize() override;
    // Closes and opens the file again for appending, whatever truncate says.
    void Reopen() override;
    // Writes data unchanged and flushes.
    void LogData(const std::string& data);

private:
    void WriteLocked(const std::string& data) REQUIRES(m_mutex);

    Mutex m_mutex;
    std::ofstream m_stream GUARDED_BY(m_mutex);
    const std::string m_path;
    const bool m_truncate;
};

}  // namespace zub
