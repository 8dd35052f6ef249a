#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"

#include <cstdio>
#include <exception>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/EntryQueue.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/threading/Background.h"
#include "ZubUtils/threading/IThread.h"
#include "ZubUtils/threading/IThreadFactory.h"
#include "ZubUtils/time/TimeProvider.h"

namespace zub {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CachingLoggerOutput::CachingLoggerOutput(const threading::IThreadFactory& factory,
                                         const std::shared_ptr<ILoggerOutput>& inner, bool flushOnStop,
                                         unsigned long maxCached, unsigned long wakeThreshold)
    : WrappingLoggerOutput(inner),
      m_factory(factory),
      m_flushOnStop(flushOnStop),
      m_cache(maxCached != 0 ? maxCached + 1 : 0),
      m_wakeThreshold(wakeThreshold) {
    m_signature = "CachingLoggerOutput:(" + std::string(flushOnStop ? "1" : "0") + "," +
                  std::to_string(maxCached) + "," + std::to_string(wakeThreshold) + ",(" +
                  inner->GetSignature() + "))";
}

CachingLoggerOutput::~CachingLoggerOutput() {
    std::shared_ptr<CoreShare> share;
    {
        MutexLock lock(m_mutex);
        share = m_share;
    }
    if (share) {
        share->RemoveStopListener(this);
    }
    if (m_initialized) {
        {
            MutexLock lock(m_mutex);
            if (!m_stop) {
                // The core's deadline when its stop has begun, else one of our own.
                const Clock::rep shared = share ? share->stopDeadline.load() : 0;
                const Clock::rep own = (Now() + LoggingCore::STOP_HAND_OUT_TIME).time_since_epoch().count();
                m_stopDeadline = shared != 0 ? shared : own;
                m_stop = true;
            }
            m_closing = true;
            m_wake.NotifyAll();
        }
        m_thread->Join();
        m_thread.reset();
    }
    {
        MutexLock lock(m_mutex);  // the worker has ended; held for the analysis
        CountDropped(m_cache.Size());  // never forwarded
        m_cache.Clear();
    }
    m_inner.reset();
}

void CachingLoggerOutput::Reopen() {
    MutexLock lock(m_mutex);
    m_inner->Reopen();
}

void CachingLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                              const LoggingCoreDefinition& definition) {
    std::shared_ptr<const LogEntry> evicted;  // released outside the lock
    bool wake = false;
    {
        MutexLock lock(m_mutex);
        m_lastDefinition = &definition;
        evicted = m_cache.Offer({entry, &definition});
        if (evicted) {
            CountDropped(1);
            // A dropped notice passes on the drops it reported.
            m_unreported += 1 + evicted->GetReportedDrops();
        }
        wake = m_cache.Size() >= m_wakeThreshold;
    }
    // After the lock is released: the woken worker finds it free.
    if (wake) {
        m_wake.NotifyOne();
    }
}

bool CachingLoggerOutput::Initialize() {
    if (m_initialized) {
        return true;
    }
    if (!m_inner->Initialize()) {
        return false;
    }
    try {
        m_thread = m_factory.SpawnThread([this] { RunWorker(); });
    } catch (const std::exception&) {
        return false;
    }
    m_initialized = true;
    return true;
}

void CachingLoggerOutput::ShareWith(const std::shared_ptr<CoreShare>& share) {
    std::shared_ptr<CoreShare> former;
    {
        MutexLock lock(m_mutex);
        if (m_share == share) {
            return;
        }
        former = m_share;
        if (former) {
            m_formerShares.push_back(former);  // the worker may still read its clock
        }
        m_share = share;
        m_clock = share.get();
    }
    if (former) {
        former->RemoveStopListener(this);
    }
    if (share) {
        CoreShare* const told = share.get();
        share->AddStopListener(this, [this, told] { StopBy(told->stopDeadline.load()); });
    }
}

void CachingLoggerOutput::StopBy(Clock::rep deadline) {
    MutexLock lock(m_mutex);
    if (!m_stop) {
        m_stopDeadline = deadline;
        m_stop = true;
    }
    m_wake.NotifyAll();
}

bool CachingLoggerOutput::StopRequested() const {
    return m_stop;
}

Clock::time_point CachingLoggerOutput::Now() const {
    const CoreShare* const clock = m_clock.load();
    return clock != nullptr ? clock->Now() : Clock::now();
}

uint64_t CachingLoggerOutput::GetDroppedCount() const {
    return m_dropped;
}

void CachingLoggerOutput::CountDropped(uint64_t count) {
    if (count == 0) {
        return;
    }
    m_dropped += count;
    if (m_share) {
        m_share->dropped += count;
    }
}

void CachingLoggerOutput::PrintCachedEntries(const LogCacheList& list) {
    EntryQueue queue;
    for (const LogCacheEntry& cached : list) {
        queue.Offer({cached.first, cached.second});
    }
    ForwardEntries(queue);
}

bool CachingLoggerOutput::Halted(bool& byDeadline) const {
    if (!m_stop) {
        return false;
    }
    byDeadline = m_flushOnStop && Now().time_since_epoch().count() >= m_stopDeadline.load();
    return !m_flushOnStop || byDeadline;
}

bool CachingLoggerOutput::ForwardOne(const std::shared_ptr<const LogEntry>& entry,
                                     const LoggingCoreDefinition& definition) {
    try {
        m_inner->Log(entry, definition);
        return true;
    } catch (...) {
        // The inner output's failure is its own; the next entry still goes.
        return false;
    }
}

uint64_t CachingLoggerOutput::ForwardEntries(EntryQueue& list) {
    bool byDeadline = false;
    while (!list.Empty() && !Halted(byDeadline)) {
        const EntryQueue::Item item = list.Pop();
        ForwardOne(item.entry, *item.definition);
    }
    uint64_t left = list.Size();
    uint64_t unshown = left;
    while (!list.Empty()) {
        unshown += list.Pop().entry->GetReportedDrops();  // notices cut off pass their counts on
    }
    if (left > 0) {
        MutexLock lock(m_mutex);
        CountDropped(left);
    }
    return byDeadline ? unshown : 0;
}

void CachingLoggerOutput::TakeLocked(Batch& batch) {
    batch.entries.Swap(m_cache);
    batch.unreported = m_unreported;
    m_unreported = 0;
    batch.definition = m_lastDefinition;
}

uint64_t CachingLoggerOutput::Forward(Batch& batch) {
    m_owed += batch.unreported;
    bool byDeadline = false;
    if (m_owed > 0 && batch.definition != nullptr && !Halted(byDeadline)) {
        if (m_inner->Stalled()) {
            // The inner output cannot show it: the core's other outputs do,
            // and the inner output gets the whole count once it recovers.
            PostNotice(batch.unreported);
        } else if (ForwardOne(MakeDropNotice(TimeProvider::GetInstance()->GetTime(), "CachingLoggerOutput", m_owed),
                              *batch.definition)) {
            m_owed = 0;  // a notice the inner output then loses comes back through TakeLost
        }
    }
    const uint64_t cut = ForwardEntries(batch.entries);
    // What the inner output lost itself is counted already; it is shown
    // like the cache's own drops.
    const uint64_t lost = m_inner->TakeLost();
    if (lost > 0) {
        m_owed += lost;
        PostNotice(lost);
    }
    return cut;
}

void CachingLoggerOutput::PostNotice(uint64_t count) {
    std::shared_ptr<CoreShare> share;
    {
        MutexLock lock(m_mutex);
        share = m_share;
    }
    if (share && !share->PostNotice(this, "CachingLoggerOutput", count)) {
        m_unposted += count;  // the core has ended: the stop's line shows them
    }
}

void CachingLoggerOutput::RunWorker() {
    threading::RunAsBackground();
    uint64_t cutAtStop = 0;
    for (;;) {
        Batch batch;
        {
            MutexLock lock(m_mutex);
            while (m_cache.Empty() && !m_closing) {
                m_wake.Wait(lock);
            }
            if (m_cache.Empty()) {
                break;  // closing, and nothing is left
            }
            TakeLocked(batch);
        }
        // After a stop without flush, or past the stop's deadline, this
        // forwards nothing and counts the batch as dropped.
        cutAtStop += Forward(batch);
    }
    // Drops no notice showed: those cut off, those the inner output was
    // never told of, and those the core no longer took a notice of.
    const uint64_t unshown = cutAtStop + m_owed + m_unposted;
    if (unshown > 0) {
        std::fprintf(stderr, "CachingLoggerOutput: %llu log entries dropped at stop\n",
                     static_cast<unsigned long long>(unshown));
    }
}

}  // namespace zub
