#include "ZubUtils/logging/LogEntry.h"

#include <utility>

#include "ZubUtils/error/Error.h"

namespace zub {

LogEntry::LogEntry(LogLevel level, Time time, std::string rootName, std::string className,
                   std::string message, bool raw)
    : m_level(level),
      m_time(time),
      m_rootName(std::move(rootName)),
      m_className(std::move(className)),
      m_message(std::move(message)),
      m_raw(raw) {
    try {
        m_timeText = m_time.ToISO8601WithFractionString();
    } catch (const IError&) {
        // A time beyond the calendar: no text rather than a lost entry.
    }
}

LogEntry::LogEntry(LogLevel level, Time time, std::string rootName, std::string className,
                   std::string message, bool raw, TimeTextLater)
    : m_level(level),
      m_time(time),
      m_rootName(std::move(rootName)),
      m_className(std::move(className)),
      m_message(std::move(message)),
      m_raw(raw),
      m_timeTextLater(true) {}

}  // namespace zub
