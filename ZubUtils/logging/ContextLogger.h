#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>

#include "ZubUtils/logging/IContextLogger.h"
#include "ZubUtils/logging/ILoggerRoot.h"

namespace zub {

// A component's logger: a context name bound to a root. Silent (level
// LOG_LEVEL_OFF) until the root's core sets its level at registration.
// Unregisters itself on destruction. Not copyable.
class ContextLogger : public IContextLogger {
public:
    using ErrorWrapper = LoggerErrorWrapper;

    ContextLogger(std::string contextName, std::shared_ptr<ILoggerRoot> root);
    ~ContextLogger() override;
    ContextLogger(const ContextLogger&) = delete;
    ContextLogger& operator=(const ContextLogger&) = delete;

    const std::string& GetContextName() const override;

    void Trace(const char* format, ...) const override ZUB_PRINTF_FORMAT(2, 3);
    void Debug(const char* format, ...) const override ZUB_PRINTF_FORMAT(2, 3);
    void Info(const char* format, ...) const override ZUB_PRINTF_FORMAT(2, 3);
    void Warning(const char* format, ...) const override ZUB_PRINTF_FORMAT(2, 3);
    void Error(const char* format, ...) const override ZUB_PRINTF_FORMAT(2, 3);
    void Fatal(const char* format, ...) const override ZUB_PRINTF_FORMAT(2, 3);
    void Raw(const std::string& text) const override;
    bool ShouldLog(LogLevel level) const override;
    void SetLowestLogLevel(LogLevel level) override;
    void Warning(const ErrorWrapper& error, const char* format, ...) const override ZUB_PRINTF_FORMAT(3, 4);
    void Error(const ErrorWrapper& error, const char* format, ...) const override ZUB_PRINTF_FORMAT(3, 4);
    void Fatal(const ErrorWrapper& error, const char* format, ...) const override ZUB_PRINTF_FORMAT(3, 4);

    // Hands a finished text to the root at any level, without a level check.
    void Log(LogLevel level, const std::string& text) const;
    // The root, for building further loggers on it.
    const std::shared_ptr<ILoggerRoot>& GetLoggerRoot() const { return m_root; }

private:
    void LogFormatted(LogLevel level, const char* format, va_list args) const;
    void LogWithError(LogLevel level, const char* joinFormat, const ErrorWrapper& error, const char* format,
                      va_list args) const;

    const std::string m_contextName;
    std::shared_ptr<ILoggerRoot> m_root;
    std::atomic<int32_t> m_lowestLevel;
};

}  // namespace zub
