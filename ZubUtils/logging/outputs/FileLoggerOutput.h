#pragma once

#include <memory>
#include <string>

#include "ZubUtils/logging/outputs/LockedLoggerOutput.h"

namespace zub {

// Appends entries to one file (truncated at Initialize when asked), one
// write per entry. The file is opened as logfile::OpenFile says (the folder
// is not created); a file or folder refused there fails Initialize. A failed
// write loses that entry without a report.
class FileLoggerOutput : public LockedLoggerOutput {
public:
    // fileName is UTF-8.
    FileLoggerOutput(LogLevel level, const std::string& fileName, bool truncate);
    ~FileLoggerOutput() override;
    FileLoggerOutput(const FileLoggerOutput&) = delete;
    FileLoggerOutput& operator=(const FileLoggerOutput&) = delete;

    // Closes and opens the file again for appending, whatever truncate says.
    void Reopen() override;
    // Writes data unchanged.
    void LogData(const std::string& data);
    // The refused folder or file and why, after a failed open.
    std::string GetInitializeFailure() override;

protected:
    // Opens the file (created when missing); false when it cannot.
    bool InitializeLocked() override REQUIRES(m_mutex);
    void LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) override REQUIRES(m_mutex);

private:
    bool OpenLocked(bool truncate) REQUIRES(m_mutex);
    void CloseLocked() REQUIRES(m_mutex);
    // True when all of it was written.
    bool WriteLocked(const std::string& data) REQUIRES(m_mutex);

    int m_fd GUARDED_BY(m_mutex) = -1;
    std::string m_failure GUARDED_BY(m_mutex);
    const std::string m_path;
    const bool m_truncate;
};

}  // namespace zub
