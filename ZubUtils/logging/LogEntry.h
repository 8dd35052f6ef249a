#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ZubUtils/logging/LogLevel.h"
#include "ZubUtils/time/Time.h"

namespace zub {

class ReportTally;

// One log record. Outputs share it (as a shared pointer to a constant entry)
// without locks: while it is held it is only read, but for its time text,
// made once by its first reader. The core's entries are filled again once
// their last holder lets go (see LogEntryPool).
class LogEntry {
public:
    // The time text is made here (ISO 8601 in UTC with "+00:00", six
    // fraction digits unless they are all 0); empty when the time cannot be
    // printed. Never throws for the time.
    LogEntry(LogLevel level, Time time, std::string rootName, std::string className, std::string message,
             bool raw);
    // The same with the time text made only when an output first asks for
    // it (on any thread; the same text either way).
    struct TimeTextLater {};
    LogEntry(LogLevel level, Time time, std::string rootName, std::string className, std::string message,
             bool raw, TimeTextLater);

    LogLevel GetLevel() const { return m_level; }
    Time GetTime() const { return m_time; }
    const std::string& GetTimeText() const {
        if (m_timeTextState.load(std::memory_order_acquire) != TIME_TEXT_MADE) {
            MakeTimeText();
        }
        return m_timeText;
    }
    // Empty for raw entries.
    const std::string& GetRootName() const { return m_rootName; }
    // The writing context logger's name.
    const std::string& GetClassName() const { return m_className; }
    // Valid UTF-8 when the entry came through the core.
    const std::string& GetMessage() const { return m_message; }
    // Printed without decoration.
    bool IsRaw() const { return m_raw; }
    // A report of losses (see MakeReport in EntryQueue.h): whoever loses it
    // counts nothing.
    bool IsReport() const { return m_report; }
    // A report's counts; null for other entries. A leaf output that writes
    // the entry's line marks it written (AbstractLoggerOutput::Written).
    const std::shared_ptr<ReportTally>& GetTally() const { return m_tally; }

private:
    // The core's entries are kept and filled again once released, so their
    // texts keep the room they had (see LogEntryPool).
    friend class LogEntryPool;
    friend std::shared_ptr<const LogEntry> MakeReport(Time time, const char* className, std::string text,
                                                      std::shared_ptr<ReportTally> tally);
    LogEntry() = default;

    // Not a std::once_flag, which cannot be reset: a kept entry is filled
    // again. Safe: one reader wins LATER -> MAKING and publishes with MADE,
    // the others wait for MADE; LATER is set again only while nobody holds it.
    enum : uint8_t { TIME_TEXT_LATER, TIME_TEXT_MAKING, TIME_TEXT_MADE };
    void MakeTimeText() const;

    LogLevel m_level = LogLevel::TRACE;
    Time m_time;
    mutable std::string m_timeText;  // for TimeTextLater, made by the first reader
    mutable std::atomic<uint8_t> m_timeTextState{TIME_TEXT_MADE};
    std::string m_rootName;
    std::string m_className;
    std::string m_message;
    bool m_raw = false;
    bool m_report = false;
    std::shared_ptr<ReportTally> m_tally;
};

}  // namespace zub
