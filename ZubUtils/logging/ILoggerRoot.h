#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ZubUtils/logging/LogLevel.h"

namespace zub {

class IContextLogger;
class IScopedLoggerRoot;

// What context loggers write through. Safe on any thread.
class ILoggerRoot {
public:
    virtual ~ILoggerRoot() = default;

    // A finished text at a level; no level check here.
    virtual void Log(const IContextLogger* logger, LogLevel level, const std::string& text) = 0;
    // The same for a text valid for the call only (a context logger's stack
    // buffer); LoggerRoot copies it into the core's entry without making a
    // string first.
    virtual void LogView(const IContextLogger* logger, LogLevel level, std::string_view text) {
        Log(logger, level, std::string(text));
    }
    virtual void LogRaw(const IContextLogger* logger, const std::string& text) = 0;
    // Called by a context logger's constructor and destructor. Registration
    // may set the logger's lowest level before it returns.
    virtual void RegisterContextLogger(IContextLogger* logger) = 0;
    virtual void UnregisterContextLogger(IContextLogger* logger) = 0;
    // A root over the same core that prefixes messages with "[<scope>] ".
    virtual std::shared_ptr<IScopedLoggerRoot> CreateScopedCopy(const std::string& scopeName) const = 0;
};

class IScopedLoggerRoot : public virtual ILoggerRoot {
public:
    // Not locked: do not change while other threads log through the root.
    virtual void SetScopeName(const std::string& scopeName) = 0;
};

}  // namespace zub
