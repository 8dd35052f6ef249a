#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "ZubUtils/logging/outputs/WrappingLoggerOutput.h"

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
// With a maximum M above 0 the cache holds at most M + 1 entries; further
// entries are dropped without notice. The worker is woken when the cache
// holds at least the wake threshold (every entry wakes it for 0), and takes
// the whole cache whenever it comes back for more. Destruction stops and
// joins the worker; what is still cached reaches the inner output only when
// flush-on-stop is set. An exception from the inner output is caught on the
// worker, so the worker goes on with the next entry.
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
    // early once a stop without flush has been asked for.
    void PrintCachedEntries(const LogCacheList& list);

private:
    void RunWorker();

    bool m_initialized = false;
    const threading::IThreadFactory& m_factory;
    const bool m_flushOnStop;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<threading::IThread> m_thread;
    // Guarded by m_mutex.
    LogCacheList m_cache;
    uint64_t m_cachedCount = 0;
    // Written under m_mutex; read by the worker without it while forwarding.
    std::atomic<bool> m_stop{false};
    const uint64_t m_maxCached;
    const uint64_t m_wakeThreshold;
};

}  // namespace zub
