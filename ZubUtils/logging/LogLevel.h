#pragma once

#include <cstdint>
#include <iosfwd>

namespace zub {

// Levels of log entries, lowest first. A level passes a logger or an output
// when it is at or above the logger's or output's lowest level.
enum class LogLevel : int32_t {
    TRACE = 0,
    DEBUG = 1,
    INFO = 2,
    WARNING = 3,
    ERROR = 4,
    FATAL = 5,
};

// One above FATAL: the lowest level of a logger that must log nothing
// (before registration, or silenced by a filter).
constexpr LogLevel LOG_LEVEL_OFF = static_cast<LogLevel>(6);

// The upper-case name ("TRACE" .. "FATAL"), "UNKNOWN" for any other value.
const char* LogLevelName(LogLevel level);
std::ostream& operator<<(std::ostream& stream, LogLevel level);

}  // namespace zub
