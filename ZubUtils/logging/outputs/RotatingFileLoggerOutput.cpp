/*
 * Appends entries to a log file and shifts it into numbered files when it grows too large.
 * InitializeLocked opens the folder and keeps its descriptor, and later opens and renames go
 * through it, so the log stays in that folder even if the path comes to name another. WriteLocked
 * checks the size after a write and may call RolloverLocked, which closes, renames and opens
 * again, all under the mutex.
 */
#include "ZubUtils/logging/outputs/RotatingFileLoggerOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "ZubUtils/logging/outputs/LogFileAccess.h"
#include "ZubUtils/logging/outputs/LogLine.h"

namespace zub {
namespace {

Path AbsoluteOrEmpty(const std::string& fileName) {
    try {
        return Path(fileName).ToAbsolutePath(Path::CURRENT_DIRECTORY_TAG);
    } catch (const std::exception&) {
        // The constructor uses this, so an unusable name becomes an empty path, which
        // InitializeLocked turns into false, instead of an exception.
        return Path();
    }
}

}  // namespace

RotatingFileLoggerOutput::RotatingFileLoggerOutput(LogLevel level, const std::string& fileName,
                                                   uint32_t sizeThreshold, uint8_t maxCount)
    : LockedLoggerOutput(level),
      m_path(AbsoluteOrEmpty(fileName)),
      m_sizeThreshold(sizeThreshold),
      m_maxCount(maxCount) {}

RotatingFileLoggerOutput::~RotatingFileLoggerOutput() {
    MutexLock lock(m_mutex);
    if (m_fd >= 0) {
        close(m_fd);
    }
    if (m_folder >= 0) {
        close(m_folder);
    }
}

bool RotatingFileLoggerOutput::InitializeLocked() {
    if (m_path.Empty()) {
        return false;
    }
    std::string folder;
    logfile::SplitPath(NativePath::Utf8ToNativePath(m_path.ToString()), folder, m_name);
    m_folder = logfile::OpenFolder(folder, true, m_failure);
    if (m_folder < 0) {
        return false;
    }
    std::string why;
    m_fd = logfile::OpenFile(m_folder, m_name, false, why);
    if (m_fd < 0) {
        m_failure = logfile::RefusalText(m_path.ToString(), why);
        // A later Initialize opens the folder afresh.
        close(m_folder);
        m_folder = -1;
        return false;
    }
    m_failure.clear();
    return true;
}

std::string RotatingFileLoggerOutput::GetInitializeFailure() {
    MutexLock lock(m_mutex);
    return m_failure;
}

void RotatingFileLoggerOutput::LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    if (WriteLocked(FormatLogLine(entry, definition))) {
        Written(entry);
    }
}

void RotatingFileLoggerOutput::LogData(const std::string& data) {
    MutexLock lock(m_mutex);
    WriteLocked(data);
}

bool RotatingFileLoggerOutput::WriteLocked(const std::string& data) {
    if (m_fd < 0 || !logfile::WriteAll(m_fd, data.data(), data.size())) {
        return false;
    }
    struct stat status {};
    // The entry that crosses the threshold stays whole in the old file: with a threshold of 1000,
    // 990 bytes plus 20 make 1010 and roll over, while exactly 1000 does not.
    if (fstat(m_fd, &status) == 0 && status.st_size > static_cast<off_t>(m_sizeThreshold)) {
        RolloverLocked();
    }
    return true;
}

void RotatingFileLoggerOutput::Rollover() {
    MutexLock lock(m_mutex);
    RolloverLocked();
}

void RotatingFileLoggerOutput::RolloverLocked() {
    if (m_folder < 0) {
        return;
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    // Counting down frees each target before it is needed. With a maximum of 3, .1 moves to .2,
    // replacing the oldest, then .0 to .1, and the log to .0.
    if (m_maxCount > 0) {
        // From number max - 2 down to 0; with a maximum of 1 nothing moves.
        for (unsigned next = m_maxCount - 1u; next > 0; --next) {
            MoveLocked(Numbered(static_cast<uint8_t>(next - 1)), Numbered(static_cast<uint8_t>(next)));
        }
        MoveLocked(m_name, Numbered(0));
    }
    std::string why;
    // Truncation matters when the log is still in place, as with a maximum of 0 or after a failed
    // move. If the open fails, m_fd is negative and writes return false until a later Rollover
    // succeeds.
    m_fd = logfile::OpenFile(m_folder, m_name, true, why);
}

void RotatingFileLoggerOutput::MoveLocked(const std::string& from, const std::string& to) {
    // Only our own files move; whatever else is there stays untouched.
    if (logfile::IsAcceptedFile(m_folder, from)) {
        renameat(m_folder, from.c_str(), m_folder, to.c_str());
    }
}

std::string RotatingFileLoggerOutput::Numbered(uint8_t index) const {
    return m_name + "." + std::to_string(index);
}

}  // namespace zub
