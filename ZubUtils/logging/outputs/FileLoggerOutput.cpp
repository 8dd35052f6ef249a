#include "ZubUtils/logging/outputs/FileLoggerOutput.h"

#include <unistd.h>

#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/outputs/LogFileAccess.h"
#include "ZubUtils/logging/outputs/LogLine.h"

namespace zub {

FileLoggerOutput::FileLoggerOutput(LogLevel level, const std::string& fileName, bool truncate)
    : AbstractLoggerOutput(level), m_path(NativePath::Utf8ToNativePath(fileName)), m_truncate(truncate) {
    m_signature = std::string("FileLoggerOutput:(") + LogLevelName(level) + "," + fileName + "," +
                  (truncate ? "1" : "0") + ")";
}

FileLoggerOutput::~FileLoggerOutput() {
    MutexLock lock(m_mutex);
    CloseLocked();
}

bool FileLoggerOutput::Initialize() {
    MutexLock lock(m_mutex);
    if (!m_initialized) {
        m_initialized = OpenLocked(m_truncate);
    }
    return m_initialized;
}

void FileLoggerOutput::Reopen() {
    MutexLock lock(m_mutex);
    CloseLocked();
    OpenLocked(false);
}

void FileLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                           const LoggingCoreDefinition& definition) {
    const std::string line = FormatLogLine(*entry, definition);
    MutexLock lock(m_mutex);
    WriteLocked(line);
}

void FileLoggerOutput::LogData(const std::string& data) {
    MutexLock lock(m_mutex);
    WriteLocked(data);
}

bool FileLoggerOutput::OpenLocked(bool truncate) {
    std::string folderName;
    std::string name;
    logfile::SplitPath(m_path, folderName, name);
    const int folder = logfile::OpenFolder(folderName, false);
    if (folder < 0) {
        return false;
    }
    m_fd = logfile::OpenFile(folder, name, truncate);
    close(folder);
    return m_fd >= 0;
}

void FileLoggerOutput::CloseLocked() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void FileLoggerOutput::WriteLocked(const std::string& data) {
    if (m_fd >= 0) {
        logfile::WriteAll(m_fd, data.data(), data.size());
    }
}

}  // namespace zub
