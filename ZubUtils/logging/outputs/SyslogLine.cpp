/*
 * Builds the opening that the syslog outputs share, up to the process id; each caller appends its
 * own tail and says how many bytes that will take.
 */
#include "ZubUtils/logging/outputs/SyslogLine.h"

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"

namespace zub {

// PRI is 128 plus the syslog severity: debug 7 gives 135, informational 6 gives 134, warning 4
// gives 132 and error 3 gives 131. Syslog has nothing below debug, so TRACE shares its value.
unsigned SyslogPriority(LogLevel level) {
    // Facility local0 (16 * 8) plus the severity.
    switch (level) {
        case LogLevel::TRACE:
        case LogLevel::DEBUG:
            return 135;
        case LogLevel::INFO:
            return 134;
        case LogLevel::WARNING:
            return 132;
        case LogLevel::ERROR:
            return 131;
        default:
            return 128;
    }
}

std::string SyslogLineStart(const LogEntry& entry, const LoggingCoreDefinition& definition, size_t rest) {
    std::string line;
    // The fixed characters take at most 10 of the 16: "<135>1 " is 7, plus three spaces.
    line.reserve(16 + entry.GetTimeText().size() + definition.GetHostName().size() +
                 definition.GetAppName().size() + definition.GetInstanceId().size() + rest);
    line += '<';
    line += std::to_string(SyslogPriority(entry.GetLevel()));
    line += ">1 ";
    line += entry.GetTimeText();
    line += ' ';
    line += definition.GetHostName();
    line += ' ';
    line += definition.GetAppName();
    line += ' ';
    line += definition.GetInstanceId();
    return line;
}

}  // namespace zub
