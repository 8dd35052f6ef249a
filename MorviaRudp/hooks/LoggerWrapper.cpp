#include "MorviaRudp/hooks/LoggerWrapper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace MorviaRudp {

LoggerWrapper::LoggerWrapper() : loggerInterface(nullptr), prefixLength(0) {
    prefix[0] = '\0';
}

void LoggerWrapper::SetPrefix(const char* text) {
    if (text == nullptr) {
        prefix[0] = '\0';
        prefixLength = 0;
        return;
    }
    const size_t length = strnlen(text, MAX_PREFIX);
    std::memcpy(prefix, text, length);
    prefix[length] = '\0';
    prefixLength = length;
}

bool LoggerWrapper::ShouldLog(LoggerInterface::LogLevel level) const {
    return loggerInterface != nullptr && loggerInterface->ShouldLog(level);
}

void LoggerWrapper::LogV(LoggerInterface::LogLevel level, const char* format, va_list args) {
    if (!ShouldLog(level)) {
        return;
    }
    char line[MAX_LINE];
    std::memcpy(line, prefix, prefixLength);
    line[prefixLength] = '\0';
    vsnprintf(line + prefixLength, MAX_LINE - prefixLength, format, args);
    loggerInterface->Log(level, line);
}

#define MORVIA_RUDP_LOG_LEVEL(name)                     \
    void LoggerWrapper::name(const char* format, ...) { \
        va_list args;                                   \
        va_start(args, format);                         \
        LogV(LoggerInterface::name, format, args);      \
        va_end(args);                                   \
    }

MORVIA_RUDP_LOG_LEVEL(Fatal)
MORVIA_RUDP_LOG_LEVEL(Error)
MORVIA_RUDP_LOG_LEVEL(Warning)
MORVIA_RUDP_LOG_LEVEL(Info)
MORVIA_RUDP_LOG_LEVEL(Debug)
MORVIA_RUDP_LOG_LEVEL(Trace)

#undef MORVIA_RUDP_LOG_LEVEL

}  // namespace MorviaRudp
