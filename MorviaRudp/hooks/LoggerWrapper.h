#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace MorviaRudp {

// Implemented by the application; called on whatever thread logs, so an
// implementation must be safe to call from several threads.
class LoggerInterface {
public:
    enum LogLevel { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5 };

    virtual ~LoggerInterface() = default;
    virtual void Log(LogLevel level, const char* text) = 0;
    virtual bool ShouldLog(LogLevel level) = 0;
};

// Holds an optional interface and a prefix. Without an interface, or when the
// interface refuses the level, nothing is formatted. Lines are cut at
// MAX_LINE - 1 characters, prefix included. Holds no lock.
class LoggerWrapper {
public:
    static constexpr size_t MAX_PREFIX = 255;
    static constexpr size_t MAX_LINE = 2048;

    LoggerWrapper();

    void SetLoggerInterface(LoggerInterface* logger) { loggerInterface = logger; }
    LoggerInterface* GetLoggerInterface() const { return loggerInterface; }

    // Copies at most MAX_PREFIX characters; null gives the empty prefix.
    void SetPrefix(const char* text);
    const char* GetPrefix() const { return prefix; }

    bool ShouldLog(LoggerInterface::LogLevel level) const;

    void Fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void LogV(LoggerInterface::LogLevel level, const char* format, va_list args);

    LoggerInterface* loggerInterface;
    char prefix[MAX_PREFIX + 1];
    uint64_t prefixLength;
};

}  // namespace MorviaRudp
