#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"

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
    std::shared_ptr<LoggerOutputCoreShare> share;
    std::shared_ptr<OutputLosses> losses;
    {
        MutexLock lock(m_mutex);
        share = m_share;
        losses = m_losses;
    }
    losses->SetNoticeWake(nullptr);
    share->RemoveStopListener(this);
    if (m_initialized) {
        {
            MutexLock lock(m_mutex);
            if (!m_stop) {
                // The core's deadline when its stop has begun, else one of our own.
                const Clock::rep shared = share->stopDeadline.load();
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
    EntryQueue left;  // never forwarded
    {
        MutexLock lock(m_mutex);  // the worker has ended; held for the analysis
        left.Swap(m_cache);
    }
    uint64_t lines = 0;
    while (!left.Empty()) {
        lines += left.Pop().entry->IsReport() ? 0 : 1;  // a report settles here, outside the lock
    }
    {
        MutexLock lock(m_mutex);
        CountDropped(lines);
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
        if (entry->IsReport() && m_cache.Full()) {
            return;  // a report never pushes out what it would report
        }
        m_lastDefinition = &definition;
        evicted = m_cache.Offer({entry, &definition});
        if (evicted && !evicted->IsReport()) {
            CountDropped(1);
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

void CachingLoggerOutput::ShareWith(const std::shared_ptr<LoggerOutputCoreShare>& share,
                                    const std::shared_ptr<OutputLosses>& losses) {
    std::shared_ptr<LoggerOutputCoreShare> former;
    std::shared_ptr<OutputLosses> formerLosses;
    bool worker = false;
    {
        MutexLock lock(m_mutex);
        formerLosses = m_losses;
        m_losses = losses;
    }
    if (formerLosses != losses) {
        formerLosses->SetNoticeWake(nullptr);
        // Counts owed to the notice wake an idle worker to give it.
        losses->SetNoticeWake([this] {
            MutexLock lock(m_mutex);
            m_noticeOwed = true;
            m_wake.NotifyAll();
        });
    }
    {
        MutexLock lock(m_mutex);
        if (m_share == share) {
            return;
        }
        former = m_share;
        m_formerShares.push_back(former);  // the worker may still read its clock
        m_share = share;
        m_clock = share.get();
        worker = m_thread != nullptr;
    }
    former->RemoveStopListener(this);
    LoggerOutputCoreShare* const told = share.get();
    share->AddStopListener(this, [this, told] { StopBy(told->stopDeadline.load()); });
    if (!worker) {
        share->Settled(this);  // nothing to count at the stop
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
    const LoggerOutputCoreShare* const clock = m_clock.load();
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
    m_share->Lose(*m_losses, count);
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

void CachingLoggerOutput::ForwardEntries(EntryQueue& list) {
    bool byDeadline = false;
    while (!list.Empty() && !Halted(byDeadline)) {
        const EntryQueue::Item item = list.Pop();
        ForwardOne(item.entry, *item.definition);
    }
    uint64_t cut = 0;
    while (!list.Empty()) {
        cut += list.Pop().entry->IsReport() ? 0 : 1;
    }
    if (cut > 0) {
        MutexLock lock(m_mutex);
        CountDropped(cut);
    }
}

void CachingLoggerOutput::TakeLocked(Batch& batch) {
    batch.entries.Swap(m_cache);
    batch.definition = m_lastDefinition;
    batch.losses = m_losses;
}

void CachingLoggerOutput::TellLosses(const Batch& batch) {
    bool byDeadline = false;
    if (batch.definition != nullptr && !Halted(byDeadline) && !m_inner->Stalled()) {
        // A stalled inner output would only lose it: it waits for a batch
        // that finds the output taking lines again.
        if (const std::shared_ptr<const LogEntry> notice =
                batch.losses->TakeNotice(TimeProvider::GetInstance()->GetTime(), "CachingLoggerOutput")) {
            ForwardOne(notice, *batch.definition);
        }
    }
}

void CachingLoggerOutput::Forward(Batch& batch) {
    TellLosses(batch);
    ForwardEntries(batch.entries);
}

void CachingLoggerOutput::RunWorker() {
    threading::RunAsBackground();
    bool settled = false;
    for (;;) {
        Batch batch;
        std::shared_ptr<LoggerOutputCoreShare> settle;
        {
            MutexLock lock(m_mutex);
            while (m_cache.Empty() && !m_closing && (settled || !m_stop) && !m_noticeOwed) {
                m_waiting = true;
                m_wake.Wait(lock);
                m_waiting = false;
            }
            // After the stop too: the notice keeps the stop deadline (Halted).
            const bool noticeOnly = m_cache.Empty() && m_noticeOwed;
            m_noticeOwed = false;
            if (noticeOnly) {
                TakeLocked(batch);  // no entries: the chain's notice alone
            } else if (m_cache.Empty()) {
                if (m_closing) {
                    break;  // nothing is left
                }
                // The stop has come and what it cut off is counted.
                settled = true;
                settle = m_share;
            } else {
                TakeLocked(batch);
            }
        }
        if (settle) {
            settle->Settled(this);
            continue;
        }
        // After a stop without flush, or past the stop's deadline, this
        // forwards nothing and counts the batch as dropped.
        Forward(batch);
    }
}

}  // namespace zub
