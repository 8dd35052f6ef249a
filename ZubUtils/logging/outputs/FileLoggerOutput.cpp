/*
 * Keeps one log file open and appends formatted entries to it under the mutex. OpenLocked serves
 * both Initialize and Reopen, and a negative m_fd marks the file as closed, which makes
 * WriteLocked return false. Written is reached just for entries that were written whole.
 */
#include "ZubUtils/logging/outputs/FileLoggerOutput.h"

#include <unistd.h>

#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/outputs/LogFileAccess.h"
#include "ZubUtils/logging/outputs/LogLine.h"

namespace zub {

FileLoggerOutput::FileLoggerOutput(LogLevel level, const std::string& fileName, bool truncate)
    : LockedLoggerOutput(level), m_path(NativePath::Utf8ToNativePath(fileName)), m_truncate(truncate) {
    m_signature = std::string("FileLoggerOutput:(") + LogLevelName(level) + "," + fileName + "," +
                  (truncate ? "1" : "0") + ")";
}

FileLoggerOutput::~FileLoggerOutput() {
    MutexLock lock(m_mutex);
    CloseLocked();
}

bool FileLoggerOutput::InitializeLocked() {
    return OpenLocked(m_truncate);
}

void FileLoggerOutput::Reopen() {
    MutexLock lock(m_mutex);
    CloseLocked();
    // Truncating here would erase what was logged before. If the open fails, m_fd stays negative
    // and entries are dropped until a later Reopen succeeds.
    OpenLocked(false);
}

void FileLoggerOutput::LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    if (WriteLocked(FormatLogLine(entry, definition))) {
        Written(entry);
    }
}

void FileLoggerOutput::LogData(const std::string& data) {
    MutexLock lock(m_mutex);
    WriteLocked(data);
}

bool FileLoggerOutput::OpenLocked(bool truncate) {
    std::string folderName;
    std::string name;
    logfile::SplitPath(m_path, folderName, name);
    const int folder = logfile::OpenFolder(folderName, false, m_failure);
    if (folder < 0) {
        return false;
    }
    std::string why;
    m_fd = logfile::OpenFile(folder, name, truncate, why);
    // The folder descriptor serves only to open the file by its name, so it is closed on success
    // and failure alike.
    close(folder);
    if (m_fd < 0) {
        m_failure = logfile::RefusalText(m_path, why);
        return false;
    }
    m_failure.clear();
    return true;
}

std::string FileLoggerOutput::GetInitializeFailure() {
    MutexLock lock(m_mutex);
    return m_failure;
}

void FileLoggerOutput::CloseLocked() {
    if (m_fd >= 0) {
        close(m_fd);
        // Resetting to -1 keeps a second call from closing a number the system may have given to
        // another file.
        m_fd = -1;
    }
}

bool FileLoggerOutput::WriteLocked(const std::string& data) {
    return m_fd >= 0 && logfile::WriteAll(m_fd, data.data(), data.size());
}

}  // namespace zub
