#pragma once

#include <memory>
#include <string>

#include "ZubUtils/logging/ILoggerRoot.h"

namespace zub {

class LoggingCore;

// A root that discards everything. Loggers built on it stay silent and never
// format their lines. It is the root of the TLS socket a "syslog_tls" output
// writes through: that socket's own lines would otherwise go back into the
// logging core and out through the same socket.
class FakeLoggerRoot : public IScopedLoggerRoot {
public:
    FakeLoggerRoot() = default;

    void Log(const IContextLogger* logger, LogLevel level, const std::string& text) override;
    void LogRaw(const IContextLogger* logger, const std::string& text) override;
    void RegisterContextLogger(IContextLogger* logger) override;
    void UnregisterContextLogger(IContextLogger* logger) override;
    // A new, empty fake root.
    std::shared_ptr<IScopedLoggerRoot> CreateScopedCopy(const std::string& scopeName) const override;
    void SetScopeName(const std::string& scopeName) override;

    // Empty texts and an empty core.
    virtual const std::string& GetAppName() const;
    virtual const std::string& GetHostname() const;
    virtual const std::shared_ptr<LoggingCore>& GetLoggingCore() const;

private:
    std::string m_appName;
    std::string m_hostname;
    std::shared_ptr<LoggingCore> m_core;
};

}  // namespace zub
