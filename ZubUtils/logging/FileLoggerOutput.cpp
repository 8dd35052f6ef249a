/*
 * Writes log lines to one file through a stream that a mutex guards. Initialize or Reopen opens
 * the file; Log and LogData then both write through WriteLocked, Log after formatting the entry.
 */
#include "ZubUtils/logging/FileLoggerOutput.h"

#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LogLine.h"

namespace zub {

FileLoggerOutput::FileLoggerOutput(LogLevel level, const std::string& fileName, bool truncate)
    : AbstractLoggerOutput(level), m_path(NativePath::Utf8ToNativePath(fileName)), m_truncate(truncate) {
    m_signature = std::string("FileLoggerOutput:(") + LogLevelName(level) + "," + fileName + "," +
                  (truncate ? "1" : "0") + ")";
}

bool FileLoggerOutput::Initialize() {
    MutexLock lock(m_mutex);
    if (!m_initialized) {
        m_stream.open(m_path, std::ios::out | (m_truncate ? std::ios::trunc : std::ios::app));
        // Set only on success, so a failed open can be tried again, while a call after success
        // never truncates the file a second time.
        m_initialized = m_stream.is_open();
    }
    return m_initialized;
}

void FileLoggerOutput::Reopen() {
    MutexLock lock(m_mutex);
    m_stream.close();
    m_stream.open(m_path, std::ios::out | std::ios::app);
}

void FileLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                           const LoggingCoreDefinition& definition) {
    // Formatted before the lock is taken, so other writers wait only for the write.
    const std::string line = FormatLogLine(*entry, definition);
    MutexLock lock(m_mutex);
    WriteLocked(line);
}

void FileLoggerOutput::LogData(const std::string& data) {
    MutexLock lock(m_mutex);
    WriteLocked(data);
}

void FileLoggerOutput::WriteLocked(const std::string& data) {
    m_stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    m_stream.flush();
}

}  // namespace zub
