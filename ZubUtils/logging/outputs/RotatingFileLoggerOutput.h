#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/logging/outputs/LockedLoggerOutput.h"

namespace zub {

// Appends entries to one file and rolls it over once a write takes it past
// the size threshold: numbered files <name>.0 (newest) .. <name>.<max - 1>
// (oldest) beside it, the log itself started afresh. A maximum count of 0
// truncates the log in place. The folder and the files are opened as
// logfile::OpenFolder and OpenFile say, relative to the folder's descriptor
// kept from Initialize; the rollover moves only files OpenFile would take.
// The signature is empty: the output is never reused across
// reconfigurations.
class RotatingFileLoggerOutput : public LockedLoggerOutput {
public:
    // fileName is UTF-8, made absolute against the working directory now;
    // a name that cannot be used fails Initialize.
    RotatingFileLoggerOutput(LogLevel level, const std::string& fileName, uint32_t sizeThreshold,
                             uint8_t maxCount);
    ~RotatingFileLoggerOutput() override;
    RotatingFileLoggerOutput(const RotatingFileLoggerOutput&) = delete;
    RotatingFileLoggerOutput& operator=(const RotatingFileLoggerOutput&) = delete;

    // Writes, then rolls over when the file is past the
    // threshold. A failed write loses this and later entries silently.
    void LogData(const std::string& data);
    // Moves the numbered files up and the log to number 0, then opens the
    // log again with truncation, also when moves failed.
    void Rollover();
    // The refused folder or file and why, after a failed open.
    std::string GetInitializeFailure() override;

protected:
    // Creates the parent folder with missing parents (0700) and opens the
    // log for appending; false when either fails or is refused.
    bool InitializeLocked() override REQUIRES(m_mutex);
    void LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) override REQUIRES(m_mutex);

private:
    // True when all of it was written.
    bool WriteLocked(const std::string& data) REQUIRES(m_mutex);
    void RolloverLocked() REQUIRES(m_mutex);
    void MoveLocked(const std::string& from, const std::string& to) REQUIRES(m_mutex);
    std::string Numbered(uint8_t index) const;

    Path m_path;
    const uint32_t m_sizeThreshold;
    const uint8_t m_maxCount;
    // The log's name in its folder; set by Initialize.
    std::string m_name;
    int m_folder GUARDED_BY(m_mutex) = -1;
    int m_fd GUARDED_BY(m_mutex) = -1;
    std::string m_failure GUARDED_BY(m_mutex);
};

}  // namespace zub
