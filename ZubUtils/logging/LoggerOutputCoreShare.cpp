/*
 * Keeps the books on lost log entries and coordinates the stop. A loss raises its chain's counter
 * and the pending flag; the core then moves unreported losses into a ReportTally that travels with
 * the report entry. Leaf outputs mark the tally as written, and its destructor settles each chain,
 * leaving counts for a later notice or report. For the stop, BeginStop publishes the deadline and
 * wakes the listeners, and WaitSettled waits until each has settled or been removed.
 */
#include "ZubUtils/logging/LoggerOutputCoreShare.h"

#include <utility>

#include "ZubUtils/logging/EntryQueue.h"

namespace zub {

uint64_t OutputLosses::Unshown() const {
    // Shown is read first: a loss and its report landing between the two reads then cannot make
    // the result too low.
    const uint64_t shown = m_shown.load();
    const uint64_t lost = m_lost.load();
    return lost > shown ? lost - shown : 0;
}

uint64_t OutputLosses::TakeUnreported() {
    MutexLock lock(m_mutex);
    const uint64_t lost = m_lost.load();
    // With 10 lost and 6 taken, this returns 4 and leaves 10 taken, so the next call returns 0
    // until a new loss.
    const uint64_t count = lost > m_taken ? lost - m_taken : 0;
    m_taken += count;
    m_givenBack = 0;  // they are all in the report now
    return count;
}

std::shared_ptr<const LogEntry> OutputLosses::TakeNotice(Time time, const char* className) {
    uint64_t owed = 0;
    uint64_t givenBack = 0;
    {
        MutexLock lock(m_mutex);
        owed = m_owed;
        givenBack = m_givenBack;
        m_owed = 0;
        m_givenBack = 0;
        // The tally's destructor took these off m_taken when it gave them back; owed counts were
        // never taken off, so only these are added again.
        m_taken += givenBack;
    }
    if (owed + givenBack == 0) {
        return nullptr;
    }
    auto tally = std::make_shared<ReportTally>(true);
    // Only the given-back part is passed as unshown, because owed entries already entered m_shown
    // when another leaf wrote their report.
    tally->Add(shared_from_this(), owed + givenBack, givenBack);
    return MakeDropNotice(time, className, owed + givenBack, std::move(tally));
}

void OutputLosses::SetNoticeWake(std::function<void()> wake) {
    // Declared before the lock, so it is destroyed after the unlock; a captured object's
    // destructor then cannot run under m_wakeMutex.
    std::function<void()> old;  // released outside the lock
    MutexLock lock(m_wakeMutex);
    old = std::move(m_noticeWake);
    m_noticeWake = std::move(wake);
}

void ReportTally::Add(const std::shared_ptr<OutputLosses>& chain, uint64_t count, uint64_t unshown) {
    m_parts.push_back(std::make_unique<Part>(chain, count, unshown));
}

void ReportTally::Written(const OutputLosses* chain) {
    // The exchange lets only the first writer add to m_shown: two leaves writing a report of 4
    // raise it by 4, not 8.
    if (!m_written.exchange(true)) {
        for (const std::unique_ptr<Part>& part : m_parts) {
            part->chain->m_shown += part->unshown;
        }
    }
    for (const std::unique_ptr<Part>& part : m_parts) {
        if (m_notice || part->chain.get() == chain) {
            part->own = true;
        }
    }
}

// Settles each part not written at its own destination. For count 5 with 2 unshown: if some leaf
// wrote it, 5 are owed; if none did, 3 are owed and 2 leave m_taken for m_givenBack.
ReportTally::~ReportTally() {
    const bool written = m_written.load();
    for (const std::unique_ptr<Part>& part : m_parts) {
        if (part->own) {
            continue;  // told at its own destination
        }
        OutputLosses& chain = *part->chain;
        {
            MutexLock lock(chain.m_mutex);
            if (written) {
                chain.m_owed += part->count;  // shown, though not there
            } else {
                // Back where they came from: what was shown elsewhere is owed
                // to the notice; the rest is unreported again.
                chain.m_owed += part->count - part->unshown;
                chain.m_taken -= part->unshown;
                chain.m_givenBack += part->unshown;
            }
        }
        // m_mutex is already released here, and holding m_wakeMutex during the call is what makes
        // SetNoticeWake wait for a running wake-up.
        MutexLock lock(chain.m_wakeMutex);
        if (chain.m_noticeWake) {
            chain.m_noticeWake();
        }
    }
}

bool LoggerOutputCoreShare::StopDue() const {
    const Clock::rep deadline = stopDeadline.load();
    return deadline != 0 && Now().time_since_epoch().count() >= deadline;
}

void LoggerOutputCoreShare::Lose(OutputLosses& losses, uint64_t count) {
    if (count == 0) {
        return;
    }
    // Counted before the flag is set: the core clears the flag before reading the counters, so a
    // loss is either in that read or raises the flag again.
    losses.m_lost += count;
    if (!m_pending.exchange(true)) {
        WakeReporter();
    }
}

void LoggerOutputCoreShare::LoseQuietly(OutputLosses& losses, uint64_t count) {
    if (count > 0) {
        losses.m_lost += count;
        m_pending = true;
    }
}

void LoggerOutputCoreShare::WakeReporter() {
    MutexLock lock(m_hookMutex);
    if (m_reportHook) {
        m_reportHook();
    }
}

void LoggerOutputCoreShare::SetReportHook(std::function<void()> hook) {
    std::function<void()> old;  // released outside the lock
    MutexLock lock(m_hookMutex);
    old = std::move(m_reportHook);
    m_reportHook = std::move(hook);
}

bool LoggerOutputCoreShare::TakePending() {
    return m_pending.exchange(false);
}

std::shared_ptr<OutputLosses> LoggerOutputCoreShare::LossesFor(const std::shared_ptr<ILoggerOutput>& output,
                                                               const std::string& name) {
    MutexLock lock(m_chainsMutex);
    std::shared_ptr<OutputLosses> found;
    // Chains gone, all shown, are folded (so reconfiguring keeps this bounded).
    std::vector<Chain> kept;
    for (Chain& chain : m_chains) {
        // A use count of 1 means only this list holds the counter, so no link or tally can still
        // change it; its total moves to m_retiredLost, keeping LostCount unchanged.
        if (chain.output.expired() && chain.losses.use_count() == 1 && chain.losses->Unshown() == 0) {
            m_retiredLost += chain.losses->Lost();
        } else {
            kept.push_back(std::move(chain));
        }
    }
    m_chains.swap(kept);
    for (const Chain& chain : m_chains) {
        // An expired chain locks to null, so a new output reusing an old address does not inherit
        // its counter.
        if (chain.output.lock() == output) {
            found = chain.losses;
        }
    }
    if (!found) {
        found = std::make_shared<OutputLosses>(name);
        m_chains.push_back({output, found});
    }
    return found;
}

std::vector<std::shared_ptr<OutputLosses>> LoggerOutputCoreShare::AllLosses() {
    std::vector<std::shared_ptr<OutputLosses>> all;
    MutexLock lock(m_chainsMutex);
    for (const Chain& chain : m_chains) {
        all.push_back(chain.losses);
    }
    return all;
}

uint64_t LoggerOutputCoreShare::LostCount() {
    MutexLock lock(m_chainsMutex);
    uint64_t lost = m_retiredLost;
    for (const Chain& chain : m_chains) {
        lost += chain.losses->Lost();
    }
    return lost;
}

void LoggerOutputCoreShare::BeginStop(Clock::time_point deadline) {
    MutexLock lock(m_mutex);
    if (StopBegun()) {
        return;
    }
    const Clock::rep ticks = deadline.time_since_epoch().count();
    // Zero means no stop has begun, so a deadline of exactly 0 ticks is stored as 1.
    stopDeadline = ticks != 0 ? ticks : 1;
    for (const auto& listener : m_listeners) {
        listener.second();
    }
}

void LoggerOutputCoreShare::AddStopListener(const void* key, std::function<void()> wake) {
    MutexLock lock(m_mutex);
    if (StopBegun()) {
        wake();
    }
    // Registered even after the stop has begun, since WaitSettled must still wait for this
    // listener.
    m_listeners[key] = std::move(wake);
    m_unsettled.insert(key);
}

void LoggerOutputCoreShare::RemoveStopListener(const void* key) {
    std::function<void()> removed;  // released outside the lock
    {
        MutexLock lock(m_mutex);
        const auto found = m_listeners.find(key);
        if (found != m_listeners.end()) {
            removed = std::move(found->second);
            m_listeners.erase(found);
        }
        // Removal also settles the key, so a listener that goes away cannot hold up WaitSettled.
        m_unsettled.erase(key);
    }
    m_settledChanged.NotifyAll();
}

void LoggerOutputCoreShare::Settled(const void* key) {
    {
        MutexLock lock(m_mutex);
        m_unsettled.erase(key);
    }
    m_settledChanged.NotifyAll();
}

bool LoggerOutputCoreShare::WaitSettled(Clock::time_point giveUp) {
    MutexLock lock(m_mutex);
    // Rechecked after each wake-up, which may be spurious or for another key. This reads the real
    // steady clock, so a held test clock cannot prolong the wait.
    while (!m_unsettled.empty() && Clock::now() < giveUp) {
        m_settledChanged.WaitUntil(lock, giveUp);
    }
    return m_unsettled.empty();
}

}  // namespace zub
