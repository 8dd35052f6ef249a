/*
 * Builds the text the file outputs write, as one string, so that an entry goes out in a single
 * WriteAll.
 */
#include "ZubUtils/logging/outputs/LogLine.h"

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"

namespace zub {

std::string FormatLogLine(const LogEntry& entry, const LoggingCoreDefinition& definition) {
    if (entry.IsRaw()) {
        return entry.GetMessage();
    }
    std::string line;
    // The fixed separators and the line end take 9 of the 20 extra characters, leaving 11 for the
    // level name; a longer one would just make the string grow.
    line.reserve(entry.GetTimeText().size() + definition.GetHostName().size() +
                 definition.GetAppName().size() + entry.GetClassName().size() + entry.GetMessage().size() +
                 20);
    line += entry.GetTimeText();
    line += ' ';
    line += definition.GetHostName();
    line += ' ';
    line += definition.GetAppName();
    line += ": ";
    line += LogLevelName(entry.GetLevel());
    line += " [";
    line += entry.GetClassName();
    line += "] ";
    line += entry.GetMessage();
    line += '\n';
    return line;
}

}  // namespace zub
