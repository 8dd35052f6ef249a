#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZubUtils/logging/LogLevel.h"
#include "ZubUtils/logging/LoggerOutputCoreShare.h"

namespace zub {

class LogEntry;
class LoggingCoreDefinition;
class LoggingFilter;

// Where log entries go. Held by shared pointer. The core calls Log from its
// dispatch thread only; a wrapper may call its inner output from a worker
// thread of its own. An output never logs through a real logger root (it
// would feed itself) and should not throw: the core catches and drops an
// exception from Log, so the other outputs still get the entry.
class ILoggerOutput {
public:
    virtual ~ILoggerOutput() = default;

    // The lowest level the output takes; the core hands it only entries at
    // this level or above.
    virtual LogLevel GetLevel() const = 0;
    // Null when the output filters nothing.
    virtual std::shared_ptr<LoggingFilter> GetLoggingFilter() const = 0;
    // Null for a leaf output, the wrapped output for a wrapper.
    virtual std::shared_ptr<ILoggerOutput> GetInnerOutput() const = 0;
    // Re-opens what the output writes to, where that means anything.
    virtual void Reopen() = 0;
    virtual void Log(const std::shared_ptr<const LogEntry>& entry,
                     const LoggingCoreDefinition& definition) = 0;
    // The output's kind and settings, made at construction. A
    // reconfiguration reuses an existing output with an equal, non-empty
    // signature.
    virtual const std::string& GetSignature() const = 0;
    // Acquires what the output needs; true when it can work. A second call
    // after success does nothing and returns true.
    virtual bool Initialize() = 0;
    // Why the last Initialize failed, when the output can tell ("Refusing
    // log path /a/b: writable by others"); empty otherwise.
    virtual std::string GetInitializeFailure() { return std::string(); }
    // Called by the core for each of its outputs and each output inside
    // one, with the share and the counter of the whole chain. An output
    // that loses entries counts them through share->Lose(*losses) from now
    // on, and tells its destination, before its next line, of the chain's
    // losses that reports did not deliver there (OutputLosses::TakeNotice);
    // a leaf marks each report it writes as written for the chain (see
    // ReportTally) and keeps no report past its write; one that holds or
    // waits bounds its flush or wait on stop by share's deadline.
    virtual void ShareWith(const std::shared_ptr<LoggerOutputCoreShare>& share,
                           const std::shared_ptr<OutputLosses>& losses) {
        (void)share;
        (void)losses;
    }
    // True while the output cannot deliver and drops what it is given (a
    // collector that takes nothing); a wrapper answers for its inner output.
    virtual bool Stalled() const { return false; }
    // How the configuration names the output ("syslog_tls host:6514"), for
    // the core's reports of losses; a wrapper's is its inner output's.
    virtual std::string GetDescription() const { return std::string(); }
    virtual void SetDescription(const std::string& description) { (void)description; }
};

}  // namespace zub
