/*
 * Appends log lines to a file and, once the file grows past a size threshold, shifts it into a
 * numbered series of older files and starts it afresh. Initialize opens the stream and must
 * succeed before lines can be written; Log formats an entry and passes it to LogData, which
 * writes, flushes and may roll over. One mutex guards the stream, and RolloverLocked expects its
 * caller to hold it.
 */
#include "ZubUtils/logging/RotatingFileLoggerOutput.h"

#include <exception>

#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/logging/LogLine.h"

namespace zub {
namespace {

// A name that cannot be made absolute gives an empty path instead of an exception out of the
// constructor; Initialize then returns false.
Path AbsoluteOrEmpty(const std::string& fileName) {
    try {
        return Path(fileName).ToAbsolutePath(Path::CURRENT_DIRECTORY_TAG);
    } catch (const std::exception&) {
        return Path();
    }
}

}  // namespace

RotatingFileLoggerOutput::RotatingFileLoggerOutput(LogLevel level, const std::string& fileName,
                                                   uint32_t sizeThreshold, uint8_t maxCount)
    : AbstractLoggerOutput(level),
      m_path(AbsoluteOrEmpty(fileName)),
      m_sizeThreshold(sizeThreshold),
      m_maxCount(maxCount) {}

bool RotatingFileLoggerOutput::Initialize() {
    MutexLock lock(m_mutex);
    if (m_initialized) {
        return true;
    }
    if (m_path.Empty()) {
        return false;
    }
    if (m_path.HasParentPath() && !Filesystem::CreateDirectory(m_path.GetParentPath(), true)) {
        return false;
    }
    Filesystem::OpenFilestream(m_stream, m_path, std::ios::out | std::ios::app);
    m_initialized = m_stream.is_open();
    return m_initialized;
}

void RotatingFileLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                                   const LoggingCoreDefinition& definition) {
    LogData(FormatLogLine(*entry, definition));
}

void RotatingFileLoggerOutput::LogData(const std::string& data) {
    MutexLock lock(m_mutex);
    m_stream.write(data.data(), static_cast<std::streamsize>(data.size()));
    m_stream.flush();
    if (!m_stream.good()) {
        return;
    }
    const std::streamoff size = m_stream.tellp();
    // The data that crosses the threshold stays in the old file: with a threshold of 1000, a write
    // that takes the file from 990 to 1010 bytes is kept whole and the rollover follows it.
    if (size > static_cast<std::streamoff>(m_sizeThreshold)) {
        RolloverLocked();
    }
}

void RotatingFileLoggerOutput::Rollover() {
    MutexLock lock(m_mutex);
    RolloverLocked();
}

void RotatingFileLoggerOutput::RolloverLocked() {
    m_stream.close();
    // The highest number moves first, so that each target name has been vacated: with a maximum of
    // 3, .1 goes to .2, .0 to .1 and the live file to .0. With a maximum of 0 no old file is kept
    // and the reopening below truncates the live one.
    if (m_maxCount > 0) {
        // From number max - 2 down to 0; with a maximum of 1 nothing moves.
        for (unsigned next = m_maxCount - 1u; next > 0; --next) {
            Filesystem::Move(Numbered(static_cast<uint8_t>(next - 1)), Numbered(static_cast<uint8_t>(next)));
        }
        Filesystem::Move(m_path, Numbered(0));
    }
    m_stream.clear();
    Filesystem::OpenFilestream(m_stream, m_path, std::ios::out | std::ios::trunc);
}

Path RotatingFileLoggerOutput::Numbered(uint8_t index) const {
    return m_path.GetParentPath() / Path(m_path.GetFilename().ToString() + "." + std::to_string(index));
}

}  // namespace zub
