#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "ZubUtils/logging/LogLevel.h"

namespace zub {

class IContextLogger;
class ILoggerOutput;
class ITimeProvider;
class LogEntry;
class LoggingCoreDefinition;
class Random;

namespace threading {
class IThread;
class IThreadFactory;
}  // namespace threading

// The logging engine. Writers queue entries and return at once; one
// dispatch thread, started through the factory, hands every entry to every
// output whose level admits it, in queue order. The core keeps each
// registered context logger's lowest level at the lowest level any output
// or positive criterion would accept, so unwanted lines are never formatted.
//
// Writers make an entry and queue it; its time text is made only when an
// output asks for it. After handing out a batch the dispatch thread
// naps for up to DISPATCH_NAP before it sleeps until woken, so writers in a
// burst queue without waking it; a writer wakes it only when it sleeps, or
// when the queue reaches half its bound during the nap. A queue at half its
// bound also tells the outputs (LoggerOutputCoreShare::CoreNeedsThread), so
// a wait on the dispatch thread ends until the thread takes the queue.
//
// The queue holds at most a bound of entries, with the drop policy of
// EntryQueue (shared with the caches). Losses are reported from here
// alone: the queue's own, and those each output chain counts in the share
// (see LoggerOutputCoreShare::Lose). At most once a REPORT_PERIOD, before a
// batch, every output gets one report entry (LogEntry::IsReport, which
// nobody counts when lost) "<n> log entries dropped (<chain>: <n>, ...)"
// with what no report holds yet; the first loss since the last report
// wakes the dispatch thread, which then waits for the period's end, on the
// share's clock, only while a new loss is owed a report. A count is shown
// once a leaf output writes a line holding it; a report no leaf wrote gives
// its counts back, for the next report a new loss brings, the chain's own
// notice or the stop line (see ReportTally).
//
// Every operation may be called from any thread. An output's exception is
// caught around its own call. Stop (and the destructor) first tells every
// cache among the outputs of the stop, so their flushes run side by side and
// end by the same deadline; then it hands out what is queued for at most
// STOP_HAND_OUT_TIME, with a last report first, and counts the rest as
// dropped; once the caches have counted what the stop cut off, one line on
// standard error shows every loss no written line showed (a report still on
// its way counts as not shown). A dispatch thread still
// held by an output then is left to end on its own. When the last
// reference is dropped on the dispatch thread itself, the thread is left to
// finish, write the line and end on its own.
class LoggingCore {
public:
    static constexpr size_t MAX_QUEUED_ENTRIES = 10000;
    static constexpr std::chrono::seconds STOP_HAND_OUT_TIME{2};
    static constexpr std::chrono::microseconds DISPATCH_NAP{1000};
    static constexpr std::chrono::seconds REPORT_PERIOD{1};

    // An empty host name is the machine's; an empty instance id is drawn
    // from random (0 to 2^32 - 2, "%08x"); a null random uses a fresh one.
    // Throws std::system_error when the thread cannot be started.
    LoggingCore(const threading::IThreadFactory& factory, const std::string& appName,
                const std::string& appVersion, const std::shared_ptr<Random>& random,
                const std::string& hostName, const std::string& instanceId,
                size_t maxQueued = MAX_QUEUED_ENTRIES);
    ~LoggingCore();
    LoggingCore(const LoggingCore&) = delete;
    LoggingCore& operator=(const LoggingCore&) = delete;

    // Queue one entry; the text is repaired to valid UTF-8. The entry comes
    // from the core's pool (see LogEntryPool), so the texts are copied into
    // room an earlier entry left.
    void Log(const IContextLogger* logger, LogLevel level, std::string_view rootName, std::string_view text);
    // A raw entry: DEBUG, empty root name.
    void LogRaw(const IContextLogger* logger, std::string_view text);
    // Queue a ready entry unchanged.
    void Log(const std::shared_ptr<const LogEntry>& entry);

    // Replaces the outputs (initialised already) and re-levels every
    // registered logger. Until the first call the core level is FATAL and
    // entries go nowhere. The replaced outputs are released outside the
    // core's locks.
    void ConfigureOutputs(const std::set<std::shared_ptr<ILoggerOutput>>& outputs);
    void ReleaseAllOutputs();
    std::set<std::shared_ptr<ILoggerOutput>> GetOutputs() const;

    // Registration sets the logger's lowest level before it returns. The
    // logger must unregister before it is destroyed.
    void RegisterContextLogger(IContextLogger* logger);
    void UnregisterContextLogger(IContextLogger* logger);

    // LOG_LEVEL_OFF when every output has a negative criterion matching the
    // name with an empty message pattern; TRACE when a positive criterion
    // matches the name; else the core level.
    LogLevel CalculateLogLevelForClassName(const std::string& className) const;

    // Ends the dispatch thread (see above); later entries are queued (and
    // dropped at the bound) but never handed out. Once only; the destructor
    // calls it.
    void Stop();
    // The entries dropped at the bound, at the stop, or queued after it,
    // plus those each output chain (also chains since replaced) lost: a
    // cache's entries not handed on, the lines a collector never took. An
    // entry lost at two outputs counts twice; reports count nowhere.
    uint64_t GetDroppedCount() const;

    // How often the dispatch thread has been woken from its wait (by a
    // writer, a DeferredWakeUps holder or a first loss), and whether it
    // sleeps until woken now (it naps after a batch first; while a report is
    // owed, the period's end wakes it too).
    uint64_t GetWakeUpCount() const;
    bool DispatchSleeps() const;
    // How often the dispatch thread's waits (its nap included) have
    // returned, woken or not.
    uint64_t GetWaitCount() const;

    const LoggingCoreDefinition& GetDefinition() const;
    // Not owned; must outlive the core. The process clock by default.
    void SetTimeProvider(ITimeProvider* provider);

    // Held by a loop over one turn of its work. While one lives on a thread,
    // an entry that thread queues does not wake a sleeping dispatch thread
    // (of any core) at once: the end of the outermost holder does, so the
    // hand-off never comes between a request the turn handles and its
    // answer. A queue at half its bound still wakes the thread at once.
    class DeferredWakeUps {
    public:
        DeferredWakeUps();
        ~DeferredWakeUps();
        DeferredWakeUps(const DeferredWakeUps&) = delete;
        DeferredWakeUps& operator=(const DeferredWakeUps&) = delete;
    };

private:
    struct State;

    std::shared_ptr<State> m_state;
    std::unique_ptr<threading::IThread> m_thread;
};

}  // namespace zub
