/*
 * Turns the public calls into locked ones; Log does not check m_initialized, so a LogLocked body
 * must cope with an output that was never opened.
 */
#include "ZubUtils/logging/outputs/LockedLoggerOutput.h"

namespace zub {

bool LockedLoggerOutput::Initialize() {
    MutexLock lock(m_mutex);
    if (!m_initialized) {
        m_initialized = InitializeLocked();
    }
    return m_initialized;
}

void LockedLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                             const LoggingCoreDefinition& definition) {
    MutexLock lock(m_mutex);
    LogLocked(*entry, definition);
}

}  // namespace zub
