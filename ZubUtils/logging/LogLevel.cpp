/*
 * Maps each log level to fixed upper-case text, which the stream operator writes too.
 */
#include "ZubUtils/logging/LogLevel.h"

#include <ostream>

namespace zub {

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::TRACE:
            return "TRACE";
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
        case LogLevel::FATAL:
            return "FATAL";
    }
    // Reached by LOG_LEVEL_OFF (6) or another cast value; with no default label, compilers can
    // warn about an unhandled enumerator.
    return "UNKNOWN";
}

std::ostream& operator<<(std::ostream& stream, LogLevel level) {
    return stream << LogLevelName(level);
}

}  // namespace zub
