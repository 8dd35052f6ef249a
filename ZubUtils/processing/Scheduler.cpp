/*
 * Keeps instant tasks in a list and timed ones in a multimap ordered by due time, both under
 * m_mutex. Each pass moves what is due into run lists under the lock, then runs it unlocked,
 * instant tasks first. A recurring task goes back into the timed queue after its run, even if it
 * began as an instant one.
 */
#include "ZubUtils/processing/Scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "ZubUtils/processing/IDeferredTask.h"
#include "ZubUtils/time/ITimeProvider.h"
#include "ZubUtils/time/TimeInterval.h"

namespace zub {

namespace {

// Saturating, so a huge delay means "never" rather than "at once".
uint64_t AddDelay(uint64_t time, const TimeInterval& delay) {
    const uint64_t micros = delay.GetMicroseconds();
    // Compares with the room left, because the sum itself could wrap: 10 below the maximum, a
    // delay of 20 gives the maximum.
    if (micros > std::numeric_limits<uint64_t>::max() - time) {
        return std::numeric_limits<uint64_t>::max();
    }
    return time + micros;
}

}  // namespace

Scheduler::Scheduler(IDataProcessorManager* manager, ITimeProvider* timeProvider)
    : SelfRegisteringDataProcessor(manager), m_timeProvider(timeProvider) {}

Scheduler::~Scheduler() {
    InstantTasks instantTasks;
    DueTasks dueTasks;
    {
        // The tasks are only swapped out here, so their destructors run without the lock.
        MutexLock lock(m_mutex);
        instantTasks.swap(m_instantTasks);
        dueTasks.swap(m_dueTasks);
    }
    instantTasks.clear();
    dueTasks.clear();
}

void Scheduler::Schedule(const std::shared_ptr<IDeferredTask>& task) {
    if (!task) {
        return;
    }
    const bool instant = task->IsInstantRun();
    const bool dueAtOnce = instant || task->GetDelay().GetMicroseconds() == 0;
    const bool wake = dueAtOnce && task->WakesUpThePump();
    if (instant) {
        MutexLock lock(m_mutex);
        m_instantTasks.push_back(task);
    } else {
        const uint64_t due = AddDelay(m_timeProvider->GetTime().GetMicroseconds(), task->GetDelay());
        MutexLock lock(m_mutex);
        // multimap::insert puts equal keys after the existing ones.
        m_dueTasks.insert(std::make_pair(due, task));
    }
    if (wake) {
        // Loaded once, so the null test and the call see the same pointer even if SetWakeUp runs
        // meanwhile. The lock is already released.
        if (const WakeUp wakeUp = m_wakeUp.load(std::memory_order_acquire)) {
            wakeUp();
        }
    }
}

void Scheduler::SetWakeUp(WakeUp wakeUp) {
    m_wakeUp.store(wakeUp, std::memory_order_release);
}

void Scheduler::ProcessData() {
    const uint64_t now = m_timeProvider->GetTime().GetMicroseconds();
    InstantTasks nestedInstant;
    DueRun nestedDue;
    // A task's Run may call ProcessData again while the outer pass is still iterating over the
    // member lists, so the inner pass needs its own.
    const bool nested = m_inPass;
    InstantTasks& instant = nested ? nestedInstant : m_instantRun;
    DueRun& due = nested ? nestedDue : m_dueRun;
    bool idle = false;
    {
        MutexLock lock(m_mutex);
        // Swept tasks are inactive: the pass skips them, and they are
        // released outside the lock.
        if (m_dueTasks.size() >= m_sweepAt) {
            SweepLocked(due);
        }
        idle = m_instantTasks.empty() && (m_dueTasks.empty() || m_dueTasks.begin()->first > now);
        if (!idle) {
            // The run list is empty here, so the swap leaves the queue empty but with that list's
            // capacity.
            instant.swap(m_instantTasks);
            // Takes keys up to and including now: with 100, 200, 200, 300 and now 200, the first
            // three go.
            const auto end = m_dueTasks.upper_bound(now);
            for (auto it = m_dueTasks.begin(); it != end; ++it) {
                due.emplace_back(it->first, std::move(it->second));
            }
            m_dueTasks.erase(m_dueTasks.begin(), end);
        }
    }
    if (idle) {
        due.clear();
        return;
    }
    m_inPass = true;
    RunTaken(instant, due, now);
}

void Scheduler::SweepLocked(DueRun& swept) {
    for (auto it = m_dueTasks.begin(); it != m_dueTasks.end();) {
        // Called with m_mutex held, so IsActive must not call back into the scheduler.
        if (it->second->IsActive()) {
            ++it;
        } else {
            swept.emplace_back(it->first, std::move(it->second));
            it = m_dueTasks.erase(it);
        }
    }
    // With 900 tasks left the next sweep comes at 1800; with 100 left, at 1024.
    m_sweepAt = std::max(MIN_SWEEP_SIZE, 2 * m_dueTasks.size());
}

void Scheduler::RunTaken(InstantTasks& instant, DueRun& due, uint64_t now) {
    // Empty again even when a task throws.
    struct Clear {
        InstantTasks& instant;
        DueRun& due;
        bool& inPass;
        const bool nested;
        ~Clear() {
            instant.clear();
            due.clear();
            // An inner pass puts back true, as the outer one is still running.
            inPass = nested;
        }
    } clear{instant, due, m_inPass, &instant != &m_instantRun};
    for (auto& entry : instant) {
        // Moved out of the list, so a task that is not queued again can be released right after
        // its run.
        const std::shared_ptr<IDeferredTask> task = std::move(entry);
        ProcessTask(task, now, now);
    }
    for (auto& entry : due) {
        const std::shared_ptr<IDeferredTask> task = std::move(entry.second);
        ProcessTask(task, entry.first, now);
    }
}

void Scheduler::ProcessTask(const std::shared_ptr<IDeferredTask>& task, const uint64_t& dueTime,
                            const uint64_t& now) {
    if (!task->IsActive()) {
        return;
    }
    task->Run();
    if (!task->IsRecurring()) {
        return;
    }
    // Counting from the due time avoids drift. Due 100 with delay 50 gives 150, kept when now is
    // 120; when now is 170 the missed period is skipped and the key is 220. A zero delay gives
    // now, which the next pass takes.
    const uint64_t nextDue = AddDelay(dueTime, task->GetDelay());
    MutexLock lock(m_mutex);
    const uint64_t key = nextDue > now ? nextDue : AddDelay(now, task->GetDelay());
    m_dueTasks.insert(std::make_pair(key, task));
}

}  // namespace zub
