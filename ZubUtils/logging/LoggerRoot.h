#pragma once

#include <memory>
#include <string>

#include "ZubUtils/logging/ILoggerRoot.h"

namespace zub {

class IStringProvider;
class LoggingCore;

// The application's root over the logging core. Holds the core weakly: a
// root that outlives the core drops everything silently. The root name is
// read from the provider for every line.
class LoggerRoot : public virtual ILoggerRoot {
public:
    LoggerRoot(const std::shared_ptr<LoggingCore>& core, std::shared_ptr<IStringProvider> rootName);
    LoggerRoot(const std::shared_ptr<LoggingCore>& core, const std::string& rootName);

    void Log(const IContextLogger* logger, LogLevel level, const std::string& text) override;
    void LogView(const IContextLogger* logger, LogLevel level, std::string_view text) override;
    void LogRaw(const IContextLogger* logger, const std::string& text) override;
    void RegisterContextLogger(IContextLogger* logger) override;
    void UnregisterContextLogger(IContextLogger* logger) override;
    std::shared_ptr<IScopedLoggerRoot> CreateScopedCopy(const std::string& scopeName) const override;

private:
    std::weak_ptr<LoggingCore> m_core;
    std::shared_ptr<IStringProvider> m_rootName;
};

// A root that prefixes every formatted message with "[<scope>] "; raw text
// gets no prefix.
class ScopedLoggerRoot : public LoggerRoot, public IScopedLoggerRoot {
public:
    ScopedLoggerRoot(std::string scopeName, const LoggerRoot& root);

    void Log(const IContextLogger* logger, LogLevel level, const std::string& text) override;
    void LogView(const IContextLogger* logger, LogLevel level, std::string_view text) override;
    void SetScopeName(const std::string& scopeName) override;

private:
    std::string m_scopeName;
};

}  // namespace zub
