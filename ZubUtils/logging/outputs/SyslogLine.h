#pragma once

#include <string>

#include "ZubUtils/logging/LogLevel.h"

namespace zub {

class LogEntry;
class LoggingCoreDefinition;

// The syslog PRI of a level: facility local0 with the level's severity;
// 128 (emergency) for values outside the levels.
unsigned SyslogPriority(LogLevel level);

// The RFC 5424 line's start, "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID",
// with room reserved for `rest` more bytes.
std::string SyslogLineStart(const LogEntry& entry, const LoggingCoreDefinition& definition, size_t rest);

}  // namespace zub
