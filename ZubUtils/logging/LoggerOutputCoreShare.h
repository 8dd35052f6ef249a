#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZubUtils/logging/LogLevel.h"
#include "ZubUtils/threading/Mutex.h"
#include "ZubUtils/time/Time.h"

namespace zub {

class ILoggerOutput;
class LogEntry;

// One output chain's losses (a configured output and the outputs inside
// it), and where they stand. Each lost entry is unreported until a core
// report takes it; a report or a notice that a leaf output writes shows it
// (see ReportTally). A report that no leaf wrote gives its counts back: to
// the next report a new loss brings, or to the chain's own notice, or to
// the stop line. A report written elsewhere but not by the chain's own leaf
// leaves the chain's count owed to its notice. Report entries
// (LogEntry::IsReport) are never counted. The chain's links count through
// LoggerOutputCoreShare::Lose; the core and the tallies move the rest.
class OutputLosses : public std::enable_shared_from_this<OutputLosses> {
public:
    explicit OutputLosses(std::string name) : m_name(std::move(name)) {}

    // How the core's report names the chain (the appender's description).
    const std::string& GetName() const { return m_name; }
    uint64_t Lost() const { return m_lost; }
    // Lost entries a written line holds.
    uint64_t Shown() const { return m_shown; }
    uint64_t Unshown() const;
    // For the core's report: the losses no report holds, now held by one.
    uint64_t TakeUnreported();
    // The notice the chain's destination gets before its next line, "<n>
    // log entries dropped" of className, of the chain's losses that reports
    // did not deliver there; null when there are none. Its counts come back
    // when no leaf writes it.
    std::shared_ptr<const LogEntry> TakeNotice(Time time, const char* className);
    // Run (on the settling thread, under no lock of the chain's) whenever
    // a settled report leaves counts for the notice, so an idle link that
    // gives notices (a cache's worker) wakes to give one. Cleared (empty)
    // before that link goes; returns only when no call of the old one runs.
    void SetNoticeWake(std::function<void()> wake);

private:
    friend class LoggerOutputCoreShare;
    friend class ReportTally;

    const std::string m_name;
    std::atomic<uint64_t> m_lost{0};
    std::atomic<uint64_t> m_shown{0};
    Mutex m_mutex;
    // Held by reports or notices (in flight or written).
    uint64_t m_taken GUARDED_BY(m_mutex) = 0;
    // Given back by a report no leaf wrote, still unreported: the notice
    // may take them.
    uint64_t m_givenBack GUARDED_BY(m_mutex) = 0;
    // Shown elsewhere, not yet at the chain's own destination.
    uint64_t m_owed GUARDED_BY(m_mutex) = 0;
    Mutex m_wakeMutex;
    std::function<void()> m_noticeWake GUARDED_BY(m_wakeMutex);
};

// The counts a report or a notice carries, per chain, and whether a leaf
// output wrote the entry: held by the entry (and by what holds its line,
// such as a stream's queued frame). The first write shows the counts. When
// the last holder lets go it settles: a chain whose own leaf did not write
// it owes its count to its notice when another leaf did; when none did,
// the counts are given back. Settling makes no report due and takes no
// lock but the chains' own.
class ReportTally {
public:
    // A notice goes to its own chain's destination alone: whoever writes it
    // writes it there.
    explicit ReportTally(bool notice = false) : m_notice(notice) {}
    ~ReportTally();
    ReportTally(const ReportTally&) = delete;
    ReportTally& operator=(const ReportTally&) = delete;

    // Before the entry is handed out: count of the chain, unshown of them
    // not shown anywhere yet.
    void Add(const std::shared_ptr<OutputLosses>& chain, uint64_t count, uint64_t unshown);
    // A leaf of chain (identity only; null: of no chain) wrote the line.
    void Written(const OutputLosses* chain);
    bool IsWritten() const { return m_written.load(); }

private:
    struct Part {
        std::shared_ptr<OutputLosses> chain;
        uint64_t count;
        uint64_t unshown;
        std::atomic<bool> own{false};
        Part(std::shared_ptr<OutputLosses> losses, uint64_t all, uint64_t fresh)
            : chain(std::move(losses)), count(all), unshown(fresh) {}
    };
    std::vector<std::unique_ptr<Part>> m_parts;
    const bool m_notice;
    std::atomic<bool> m_written{false};
};

// What a logging core shares with its outputs and the outputs inside them:
// the per-chain loss counters and the wake-up of the core's report, the
// core's stop (its deadline, read on a clock a test may hold, a wake-up for
// each output that waits on it, and when those have settled), and the count
// of the core's dispatch passes. Every member may be used from any thread.
class LoggerOutputCoreShare {
public:
    using Clock = std::chrono::steady_clock;
    using NowFunction = Clock::time_point (*)();

    // Steady clock ticks; 0 until the stop begins.
    std::atomic<Clock::rep> stopDeadline{0};
    // The clock of the deadline and of the report's period; the steady
    // clock unless a test holds one.
    std::atomic<NowFunction> now{&Clock::now};
    // Dispatch batches the core has begun; an output on the dispatch thread
    // waits at most once a pass.
    std::atomic<uint64_t> passes{0};
    // The core's dispatch thread.
    std::atomic<std::thread::id> dispatchThread{};

    Clock::time_point Now() const { return now.load()(); }
    bool StopBegun() const { return stopDeadline.load() != 0; }
    // The stop has begun and its deadline has passed.
    bool StopDue() const;
    // Called on the core's dispatch thread, where every output waits with
    // the caller; false on any other thread (a cache's worker).
    bool OnDispatchThread() const { return dispatchThread.load() == std::this_thread::get_id(); }

    // Counts count entries lost by the chain of losses. The first loss since
    // the core's last report wakes the core's dispatch thread.
    void Lose(OutputLosses& losses, uint64_t count);
    // The same without the wake-up, for the core's own queue (its dispatch
    // thread comes for the queue anyway).
    void LoseQuietly(OutputLosses& losses, uint64_t count);
    // Wakes the core's dispatch thread to look at the counters and the
    // clock (for a test that moved the clock it holds).
    void WakeReporter();
    // A loss came since the core last took the flag, which it does just
    // before it reads the counters for a report.
    bool Pending() const { return m_pending.load(); }
    bool TakePending();
    // For the core: wakes its dispatch thread; must not call back into the
    // share. Cleared (empty hook) before the core's state goes; returns only
    // when no call of the old hook is running.
    void SetReportHook(std::function<void()> hook);

    // The counter of the chain whose outermost output is output, made on
    // first use and named name. Counters of chains gone whose losses were
    // all shown are folded into one retired count.
    std::shared_ptr<OutputLosses> LossesFor(const std::shared_ptr<ILoggerOutput>& output, const std::string& name);
    // Every counter (those of chains since replaced too).
    std::vector<std::shared_ptr<OutputLosses>> AllLosses();
    // Every entry the chains lost, those retired too.
    uint64_t LostCount();

    // Sets the deadline, then runs every stop listener's wake-up, so each
    // learns of the stop before any of them is joined. Once; later calls
    // change nothing.
    void BeginStop(Clock::time_point deadline);
    // The wake-up runs at the stop's beginning, or at once when it has
    // begun; it must not call back into the share. Replaces a listener of
    // the same key. A listener is unsettled until it calls Settled.
    void AddStopListener(const void* key, std::function<void()> wake);
    void RemoveStopListener(const void* key);
    // The listener has done all it does for the stop (it counted what the
    // stop cut off).
    void Settled(const void* key);
    // Waits until every listener has settled or the steady clock reaches
    // giveUp; true when they all have.
    bool WaitSettled(Clock::time_point giveUp);

private:
    Mutex m_mutex;
    ConditionVariable m_settledChanged;
    std::map<const void*, std::function<void()>> m_listeners GUARDED_BY(m_mutex);
    std::set<const void*> m_unsettled GUARDED_BY(m_mutex);
    struct Chain {
        std::weak_ptr<ILoggerOutput> output;
        std::shared_ptr<OutputLosses> losses;
    };
    // Apart from m_mutex: read under the core's queue lock.
    Mutex m_chainsMutex;
    std::vector<Chain> m_chains GUARDED_BY(m_chainsMutex);
    uint64_t m_retiredLost GUARDED_BY(m_chainsMutex) = 0;
    // A hook holds no owner of the core: the core is never destroyed on an
    // output's thread from inside a report.
    Mutex m_hookMutex;
    std::function<void()> m_reportHook GUARDED_BY(m_hookMutex);
    std::atomic<bool> m_pending{false};
};

}  // namespace zub
