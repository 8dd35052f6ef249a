#pragma once

#include <string>

#include "ZubUtils/logging/LogLevel.h"
#include "ZubUtils/time/Time.h"

namespace zub {

// One log record, built once and then only read: outputs share it (as a
// shared pointer to a constant entry) without locks.
class LogEntry {
public:
    // The time text is made here (ISO 8601 in UTC with "+00:00", six
    // fraction digits unless they are all 0); empty when the time cannot be
    // printed. Never throws for the time.
    LogEntry(LogLevel level, Time time, std::string rootName, std::string className, std::string message,
             bool raw);
    // The same with the time text left to the core, which makes it on its
    // dispatch thread before any output sees the entry.
    struct TimeTextLater {};
    LogEntry(LogLevel level, Time time, std::string rootName, std::string className, std::string message,
             bool raw, TimeTextLater);

    LogLevel GetLevel() const { return m_level; }
    Time GetTime() const { return m_time; }
    const std::string& GetTimeText() const { return m_timeText; }
    // Empty for raw entries.
    const std::string& GetRootName() const { return m_rootName; }
    // The writing context logger's name.
    const std::string& GetClassName() const { return m_className; }
    // Valid UTF-8 when the entry came through the core.
    const std::string& GetMessage() const { return m_message; }
    // Printed without decoration.
    bool IsRaw() const { return m_raw; }

private:
    friend class LoggingCore;

    const LogLevel m_level;
    const Time m_time;
    mutable std::string m_timeText;  // set once by the core, for TimeTextLater
    const std::string m_rootName;
    const std::string m_className;
    const std::string m_message;
    const bool m_raw;
    mutable bool m_timeTextLater = false;  // until the core has set the text
};

}  // namespace zub
