#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZubUtils/logging/EntryQueue.h"
#include "ZubUtils/logging/outputs/WrappingLoggerOutput.h"
#include "ZubUtils/threading/Mutex.h"

namespace zub {

namespace threading {
class IThread;
class IThreadFactory;
}  // namespace threading

// Takes entries off the caller's thread: Log only appends the entry to a
// cache, and a worker thread of its own hands the cached entries, in order,
// to the inner output. The inner output is then called from that worker
// alone.
//
// With a maximum M above 0 the cache holds at most M + 1 entries. A new
// entry beyond that drops the oldest cached entry below WARNING (the oldest
// of all when none is left), or itself when it is below WARNING and nothing
// cached is; the drops (reports aside) are counted in the chain's counter
// (see ShareWith), which the core reports. Before each batch it takes, the
// worker gives the inner output, unless it is stalled (see
// ILoggerOutput::Stalled), one notice of the chain's losses that reports
// did not deliver to its destination (OutputLosses::TakeNotice); a report
// that settles with counts for the notice while the worker is idle wakes it
// to give the notice at once. A report meeting a full cache is refused: it
// counts as not written there. The worker is woken when the cache holds at
// least the wake threshold (every entry wakes it for 0), and takes the
// whole cache whenever it comes back for more.
//
// The core's stop reaches the cache when it begins (through the share, see
// ShareWith), else the destruction does: from then on the cache forwards
// only when flush-on-stop is set, and then only until the stop deadline: the
// core's, else STOP_HAND_OUT_TIME from the destruction. What the deadline
// cuts off is counted; once nothing is left the cache tells the share it
// has settled, so the core's stop line includes it. Destruction joins the
// worker once what was cached is forwarded or counted. An exception from the
// inner output is caught on the worker, so the worker goes on with the next
// entry.
//
// Signature: "CachingLoggerOutput:(<flush 1|0>,<max>,<wake>,(<inner signature>))".
class CachingLoggerOutput : public WrappingLoggerOutput {
public:
    // The maximum the configuration passes where it would pass 0 (no bound).
    static constexpr unsigned long DEFAULT_MAX_CACHED = 10000;

    using LogCacheEntry = std::pair<std::shared_ptr<const LogEntry>, const LoggingCoreDefinition*>;
    using LogCacheList = std::list<LogCacheEntry>;

    // The factory must outlive the output. A definition handed to Log must
    // outlive the output as well (the core's own does).
    CachingLoggerOutput(const threading::IThreadFactory& factory, const std::shared_ptr<ILoggerOutput>& inner,
                        bool flushOnStop, unsigned long maxCached, unsigned long wakeThreshold);
    ~CachingLoggerOutput() override;
    CachingLoggerOutput(const CachingLoggerOutput&) = delete;
    CachingLoggerOutput& operator=(const CachingLoggerOutput&) = delete;

    // The inner output's Reopen, under the cache's lock.
    void Reopen() override;
    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override;
    // Initialises the inner output, then starts the worker; false when
    // either fails (no thread is left running then).
    bool Initialize() override;

    // Hands the entries of list, in order, to the inner output, stopping
    // early once a stop without flush has been asked for, or once the stop
    // deadline has passed; what is left is counted as dropped.
    void PrintCachedEntries(const LogCacheList& list);

    // Drops from now on are counted in losses; the share's stop stops the
    // cache, and its deadline bounds the flush on stop.
    void ShareWith(const std::shared_ptr<LoggerOutputCoreShare>& share,
                   const std::shared_ptr<OutputLosses>& losses) override;
    // Entries that never reached the inner output: dropped at the maximum,
    // cut off by the stop or left in the cache.
    uint64_t GetDroppedCount() const;
    // True once the core's stop (or the destruction) has reached the cache.
    bool StopRequested() const;
    // The worker waits for entries (the cache is empty); for tests.
    bool WorkerWaits() const { return m_waiting; }
    // The cache takes entries itself.
    bool Stalled() const override { return false; }

private:
    void RunWorker();
    struct Batch {
        EntryQueue entries;
        const LoggingCoreDefinition* definition = nullptr;
        std::shared_ptr<OutputLosses> losses;
    };
    void TakeLocked(Batch& batch) REQUIRES(m_mutex);
    // Forwards the batch (none: the notice alone), after the chain's notice
    // of losses.
    void Forward(Batch& batch);
    // Gives the inner output the chain's notice, if one is owed and the
    // inner output takes lines.
    void TellLosses(const Batch& batch);
    void ForwardEntries(EntryQueue& list);
    // False when the inner output threw.
    bool ForwardOne(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition);
    // True once a stop means no more forwarding; byDeadline tells whether
    // the deadline ended a flush.
    bool Halted(bool& byDeadline) const;
    void CountDropped(uint64_t count) REQUIRES(m_mutex);
    // The core's stop has begun: stop, keeping its deadline.
    void StopBy(std::chrono::steady_clock::rep deadline);
    // The shared clock, else the steady clock.
    std::chrono::steady_clock::time_point Now() const;

    bool m_initialized = false;
    const threading::IThreadFactory& m_factory;
    const bool m_flushOnStop;
    Mutex m_mutex;
    ConditionVariable m_wake;
    std::unique_ptr<threading::IThread> m_thread;
    EntryQueue m_cache GUARDED_BY(m_mutex);
    // The definition of the last entry.
    const LoggingCoreDefinition* m_lastDefinition GUARDED_BY(m_mutex) = nullptr;
    // The cache's own until a core shares its own.
    std::shared_ptr<LoggerOutputCoreShare> m_share GUARDED_BY(m_mutex) = std::make_shared<LoggerOutputCoreShare>();
    std::shared_ptr<OutputLosses> m_losses GUARDED_BY(m_mutex) = std::make_shared<OutputLosses>("");
    // Kept, as the worker may still read their clock.
    std::vector<std::shared_ptr<LoggerOutputCoreShare>> m_formerShares GUARDED_BY(m_mutex);
    std::atomic<const LoggerOutputCoreShare*> m_clock{nullptr};
    // Set by the destruction: no more entries come.
    bool m_closing GUARDED_BY(m_mutex) = false;
    // A settled report left counts for the chain's notice.
    bool m_noticeOwed GUARDED_BY(m_mutex) = false;
    std::atomic<uint64_t> m_dropped{0};
    // Written under m_mutex before m_stop; read by the worker without it.
    std::atomic<std::chrono::steady_clock::rep> m_stopDeadline{0};
    // Written under m_mutex; read by the worker without it while forwarding.
    std::atomic<bool> m_stop{false};
    // Written under m_mutex around the worker's wait.
    std::atomic<bool> m_waiting{false};
    const uint64_t m_wakeThreshold;
};

}  // namespace zub
