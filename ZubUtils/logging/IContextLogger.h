#pragma once

#include <string>

#include "ZubUtils/logging/LogLevel.h"
#include "ZubUtils/logging/LoggerErrorWrapper.h"
#include "ZubUtils/string/String.h"

namespace zub {

// A named logger. The printf forms format only when the level passes the
// logger (ShouldLog); a disabled call costs one atomic load. Texts are cut
// to 4095 bytes. Safe on any thread.
class IContextLogger {
public:
    virtual ~IContextLogger() = default;

    // The class name of every entry the logger writes.
    virtual const std::string& GetContextName() const = 0;

    virtual void Trace(const char* format, ...) const ZUB_PRINTF_FORMAT(2, 3) = 0;
    virtual void Debug(const char* format, ...) const ZUB_PRINTF_FORMAT(2, 3) = 0;
    virtual void Info(const char* format, ...) const ZUB_PRINTF_FORMAT(2, 3) = 0;
    virtual void Warning(const char* format, ...) const ZUB_PRINTF_FORMAT(2, 3) = 0;
    virtual void Error(const char* format, ...) const ZUB_PRINTF_FORMAT(2, 3) = 0;
    virtual void Fatal(const char* format, ...) const ZUB_PRINTF_FORMAT(2, 3) = 0;
    // Text printed without decoration, written when DEBUG passes; a missing
    // final line feed follows as a second raw entry. Empty text: nothing.
    virtual void Raw(const std::string& text) const = 0;
    virtual bool ShouldLog(LogLevel level) const = 0;
    // Called by the logging core only.
    virtual void SetLowestLogLevel(LogLevel level) = 0;
    // The formatted text, then ": error=" and the error's description.
    virtual void Warning(const LoggerErrorWrapper& error, const char* format, ...) const
        ZUB_PRINTF_FORMAT(3, 4) = 0;
    virtual void Error(const LoggerErrorWrapper& error, const char* format, ...) const
        ZUB_PRINTF_FORMAT(3, 4) = 0;
    // The formatted text, then "; " and the error's description.
    virtual void Fatal(const LoggerErrorWrapper& error, const char* format, ...) const
        ZUB_PRINTF_FORMAT(3, 4) = 0;
};

}  // namespace zub
