#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ZubUtils/processing/SelfRegisteringDataProcessor.h"
#include "ZubUtils/threading/Mutex.h"

namespace zub {

class IDeferredTask;
class ITimeProvider;

// Runs deferred tasks from the pump: instant tasks at the next pass, others
// when their delay has passed, recurring ones again one delay after their
// due time (or after the pass, when the pump fell behind a whole period).
// Schedule may be called from any thread; ProcessData runs on the pump's
// thread and runs tasks with no lock held. Tasks scheduled during a pass run
// in a later pass. Requires: manager and time provider outlive the
// scheduler. Queued tasks are released unrun when it is destroyed.
class Scheduler : public SelfRegisteringDataProcessor {
public:
    Scheduler(IDataProcessorManager* manager, ITimeProvider* timeProvider);
    ~Scheduler() override;

    void ProcessData() override;
    // Queues the task (a null task is ignored).
    virtual void Schedule(const std::shared_ptr<IDeferredTask>& task);

    // Called on the scheduling thread, after a task that is due at once
    // (instant, or no delay) and wakes up the pump is queued, so a pump
    // waiting idle takes its turn now. It must be safe on any thread; null
    // (the default) for none.
    using WakeUp = void (*)();
    void SetWakeUp(WakeUp wakeUp);

    // The clock the tasks' times are read from.
    ITimeProvider* GetTimeProvider() const { return m_timeProvider; }

protected:
    // Runs a task taken out of a queue and queues it again when it recurs.
    virtual void ProcessTask(const std::shared_ptr<IDeferredTask>& task, const uint64_t& dueTime,
                             const uint64_t& now);

private:
    typedef std::multimap<uint64_t, std::shared_ptr<IDeferredTask>> DueTasks;
    // A vector: a pass that finds none allocates nothing.
    typedef std::vector<std::shared_ptr<IDeferredTask>> InstantTasks;
    typedef std::vector<std::pair<uint64_t, std::shared_ptr<IDeferredTask>>> DueRun;

    // Runs the tasks taken for a pass and leaves the lists empty.
    void RunTaken(InstantTasks& instant, DueRun& due, uint64_t now);
    // Moves the inactive timed tasks into swept, so tasks deactivated long
    // before their time (a request answered) do not pile up; the next sweep
    // comes when the queue has doubled.
    void SweepLocked(DueRun& swept) REQUIRES(m_mutex);

    ITimeProvider* m_timeProvider;
    std::atomic<WakeUp> m_wakeUp{nullptr};
    Mutex m_mutex;
    DueTasks m_dueTasks GUARDED_BY(m_mutex);
    InstantTasks m_instantTasks GUARDED_BY(m_mutex);
    // Timed tasks held at the least before a sweep.
    static constexpr size_t MIN_SWEEP_SIZE = 1024;
    size_t m_sweepAt GUARDED_BY(m_mutex) = MIN_SWEEP_SIZE;
    // The pump thread's: the tasks a pass runs, kept with their room (and
    // swapped with m_instantTasks), so passes stop allocating once the
    // lists have grown. A pass inside a task's run uses lists of its own.
    InstantTasks m_instantRun;
    DueRun m_dueRun;
    bool m_inPass = false;
};

}  // namespace zub
