#pragma once

#include <string>

namespace zub {

class LogEntry;
class LoggingCoreDefinition;

// The text form of an entry in files:
//   <time text> SP <host> SP <app> ":" SP <LEVEL> SP "[" <class> "]" SP <message> LF
// The message is written unchanged, line breaks included. A raw entry is
// its message alone, without a line end.
std::string FormatLogLine(const LogEntry& entry, const LoggingCoreDefinition& definition);

}  // namespace zub
