/*
 * Turns printf-style calls into finished text for the process-wide logger it defines: each
 * severity function starts its own argument list and hands it to one shared formatter, which cuts
 * the text to a fixed buffer and passes it on.
 */
#include "common/log/dlog.h"

#include "common/log/logger.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kTextBuffer = 4096;
constexpr size_t kTextLimit = 4095;  // leaves at most 4094 bytes of text

void logFormatted(Logger::Severity severity, const char* format, va_list args) {
    // Zeroed, so a null format logs an empty text instead of stray bytes.
    char text[kTextBuffer] = {};
    if (format != nullptr)
        std::vsnprintf(text, kTextLimit, format, args);
    Log::logger.Log(severity, text);
}

}  // namespace

namespace Log {

Logger logger;

bool Open(const wchar_t* path, int maxSize) {
    return logger.Open(path, maxSize);
}

#define MORVIA_LOG_FUNCTION(name, severity)   \
    void name(const char* format, ...) {      \
        va_list args;                         \
        va_start(args, format);               \
        logFormatted(severity, format, args); \
        va_end(args);                         \
    }

MORVIA_LOG_FUNCTION(Debug, Logger::Debug)
MORVIA_LOG_FUNCTION(Info, Logger::Info)
MORVIA_LOG_FUNCTION(Warning, Logger::Warning)
MORVIA_LOG_FUNCTION(Error, Logger::Error)

#undef MORVIA_LOG_FUNCTION

}  // namespace Log
