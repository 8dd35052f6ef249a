#pragma once

#include <memory>

#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"
#include "ZubUtils/threading/Mutex.h"

namespace zub {

// Base of the leaf outputs whose state one mutex serialises: Initialize and
// Log take the mutex and run the derived class's locked body, so one output
// may be shared by a wrapper's thread and the dispatch thread. Other calls of
// a derived class that touch its state take m_mutex themselves.
class LockedLoggerOutput : public AbstractLoggerOutput {
public:
    using AbstractLoggerOutput::AbstractLoggerOutput;

    // Runs InitializeLocked until it has succeeded once; true from then on.
    bool Initialize() final;
    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) final;

protected:
    // Acquires what the output needs; true when it can work.
    virtual bool InitializeLocked() REQUIRES(m_mutex) = 0;
    virtual void LogLocked(const LogEntry& entry, const LoggingCoreDefinition& definition)
        REQUIRES(m_mutex) = 0;

    Mutex m_mutex;
};

}  // namespace zub
