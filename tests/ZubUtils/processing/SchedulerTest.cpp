#include "ZubUtils/processing/Scheduler.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/DeferredTaskBase.h"
#include "tests/support/FakeClock.h"

namespace {

using zub::TimeInterval;

using testsupport::FakeClock;

// Records its name in a shared journal; may run an extra action.
class Task : public zub::DeferredTaskBase {
public:
    Task(std::string name, std::vector<std::string>* journal, uint64_t delay, bool recurring, bool instant)
        : DeferredTaskBase(TimeInterval(delay), recurring, instant),
          m_name(std::move(name)),
          m_journal(journal) {}
    void Run() override {
        m_journal->push_back(m_name);
        if (action) {
            action();
        }
    }
    bool WakesUpThePump() const override { return wakes; }
    std::function<void()> action;
    bool wakes = true;

private:
    std::string m_name;
    std::vector<std::string>* m_journal;
};

class SchedulerTest : public ::testing::Test {
protected:
    std::shared_ptr<Task> Due(const std::string& name, uint64_t delay, bool recurring = false) {
        return std::make_shared<Task>(name, &journal, delay, recurring, false);
    }
    std::shared_ptr<Task> Instant(const std::string& name, uint64_t delay = 0, bool recurring = false) {
        return std::make_shared<Task>(name, &journal, delay, recurring, true);
    }
    // One pump pass at the given time; returns what ran, in order.
    std::vector<std::string> PassAt(uint64_t time) {
        clock.now = time;
        journal.clear();
        pump.ProcessData();
        return journal;
    }

    typedef std::vector<std::string> Names;

    FakeClock clock;
    zub::DataProcessorManager pump;
    std::vector<std::string> journal;
    std::unique_ptr<zub::Scheduler> scheduler = std::make_unique<zub::Scheduler>(&pump, &clock);
};

TEST_F(SchedulerTest, RunsByDueTimeThenScheduleOrder) {
    const uint64_t t = clock.now;
    scheduler->Schedule(Due("late", 30));
    scheduler->Schedule(Due("a", 10));
    scheduler->Schedule(Due("b", 10));
    scheduler->Schedule(Due("zero", 0));
    scheduler->Schedule(Instant("i1", 50));
    scheduler->Schedule(Due("c", 10));
    scheduler->Schedule(Instant("i2"));

    EXPECT_EQ((Names{"i1", "i2", "zero"}), PassAt(t));
    EXPECT_EQ(Names{}, PassAt(t + 9));
    EXPECT_EQ((Names{"a", "b", "c"}), PassAt(t + 10));
    EXPECT_EQ((Names{"late"}), PassAt(t + 100));
    EXPECT_EQ(Names{}, PassAt(t + 1000));
}

TEST_F(SchedulerTest, TasksScheduledDuringAPassRunInTheNextOne) {
    const uint64_t t = clock.now;
    auto first = Instant("first");
    first->action = [this] {
        scheduler->Schedule(Instant("instant-from-task"));
        scheduler->Schedule(Due("due-from-task", 0));
    };
    scheduler->Schedule(first);
    EXPECT_EQ((Names{"first"}), PassAt(t));
    EXPECT_EQ((Names{"instant-from-task", "due-from-task"}), PassAt(t));
    EXPECT_EQ(Names{}, PassAt(t));
}

TEST_F(SchedulerTest, RecurringKeepsItsPeriodFromTheDueTime) {
    const uint64_t t = clock.now;
    const uint64_t d = 100;
    scheduler->Schedule(Due("r", d, true));
    EXPECT_EQ((Names{"r"}), PassAt(t + d + 30));  // late by 30: next still at t + 2d
    EXPECT_EQ(Names{}, PassAt(t + 2 * d - 1));
    EXPECT_EQ((Names{"r"}), PassAt(t + 2 * d));
    // Due at t + 3d, passed at exactly t + 4d: due + delay is not later than
    // the pass, so the next run is one delay after the pass.
    EXPECT_EQ((Names{"r"}), PassAt(t + 4 * d));
    EXPECT_EQ(Names{}, PassAt(t + 4 * d));
    EXPECT_EQ(Names{}, PassAt(t + 5 * d - 1));
    EXPECT_EQ((Names{"r"}), PassAt(t + 5 * d));
}

TEST_F(SchedulerTest, RecurringDoesNotCatchUpMissedRuns) {
    const uint64_t t = clock.now;
    const uint64_t d = 100;
    scheduler->Schedule(Due("r", d, true));
    const uint64_t due = t + d;
    EXPECT_EQ((Names{"r"}), PassAt(due + 3 * d + d / 2));  // once, not four times
    EXPECT_EQ(Names{}, PassAt(due + 3 * d + d / 2));
    EXPECT_EQ(Names{}, PassAt(due + 4 * d + d / 2 - 1));
    EXPECT_EQ((Names{"r"}), PassAt(due + 4 * d + d / 2));
}

TEST_F(SchedulerTest, InstantRecurringRunsNowThenEveryDelay) {
    const uint64_t t = clock.now;
    scheduler->Schedule(Instant("ir", 50, true));
    EXPECT_EQ((Names{"ir"}), PassAt(t + 5));
    EXPECT_EQ(Names{}, PassAt(t + 54));
    EXPECT_EQ((Names{"ir"}), PassAt(t + 55));
}

TEST_F(SchedulerTest, DeactivatedTasksAreDroppedUnrun) {
    const uint64_t t = clock.now;
    auto instant = Instant("instant");
    auto due = Due("due", 10);
    std::weak_ptr<Task> instantRef = instant;
    std::weak_ptr<Task> dueRef = due;
    scheduler->Schedule(instant);
    scheduler->Schedule(due);
    instant->Deactivate();
    due->Deactivate();
    EXPECT_FALSE(due->IsActive());
    instant.reset();
    due.reset();
    EXPECT_EQ(Names{}, PassAt(t + 10));
    EXPECT_TRUE(instantRef.expired());
    EXPECT_TRUE(dueRef.expired());
}

// Timed tasks deactivated long before their time (a request answered
// within its time-out) are released once the queue has grown to the sweep
// size, not held until they fall due; the active ones keep their time.
TEST_F(SchedulerTest, DeactivatedTimedTasksArePrunedWhenTheQueueGrows) {
    const uint64_t t = clock.now;
    const uint64_t hour = 3600ull * 1000 * 1000;
    auto keep = Due("keep", 2 * hour);
    scheduler->Schedule(keep);
    std::vector<std::weak_ptr<Task>> dropped;
    auto queueDeactivated = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto task = Due("answered", hour);
            scheduler->Schedule(task);
            task->Deactivate();
            dropped.push_back(task);
        }
    };
    // 1 023 queued in all: below the sweep size, so they stay.
    queueDeactivated(1022);
    EXPECT_EQ(Names{}, PassAt(t + 1));
    EXPECT_FALSE(dropped.back().expired());
    // 1 024: the pass releases every deactivated one.
    queueDeactivated(1);
    EXPECT_EQ(Names{}, PassAt(t + 2));
    for (const auto& task : dropped)
        ASSERT_TRUE(task.expired());
    EXPECT_EQ(Names{"keep"}, PassAt(t + 2 * hour));

    // Under a steady stream the queue stays near twice the live tasks.
    dropped.clear();
    for (int round = 0; round < 20; ++round) {
        queueDeactivated(1000);
        PassAt(t + 2 * hour + 1 + round);
    }
    size_t held = 0;
    for (const auto& task : dropped)
        held += task.expired() ? 0 : 1;
    EXPECT_LT(held, 2048u);
}

// A recurring task that deactivates itself is queued once more, then
// dropped at its next turn without running.
TEST_F(SchedulerTest, RecurringTaskRemovingItselfWhileRunning) {
    const uint64_t t = clock.now;
    auto task = Due("self", 10, true);
    Task* raw = task.get();
    task->action = [raw] { raw->Deactivate(); };
    std::weak_ptr<Task> ref = task;
    scheduler->Schedule(task);
    task.reset();
    EXPECT_EQ((Names{"self"}), PassAt(t + 10));
    EXPECT_FALSE(ref.expired());
    EXPECT_EQ(Names{}, PassAt(t + 20));
    EXPECT_TRUE(ref.expired());
}

TEST_F(SchedulerTest, ThrowingTaskStopsThePassAndIsNotRequeued) {
    const uint64_t t = clock.now;
    auto thrower = Due("thrower", 0, true);
    thrower->action = [] { throw std::runtime_error("task failed"); };
    auto after = Due("after", 0);
    std::weak_ptr<Task> afterRef = after;
    scheduler->Schedule(thrower);
    scheduler->Schedule(after);
    after.reset();
    clock.now = t;
    EXPECT_THROW(pump.ProcessData(), std::runtime_error);
    EXPECT_TRUE(afterRef.expired());
    EXPECT_EQ(Names{}, PassAt(t + 1000));
}

// A task may run a pass of its own (a nested ProcessData): that pass runs
// what was queued since the outer one began, and the outer pass still runs
// the rest of its own tasks once each, in order.
TEST_F(SchedulerTest, APassInsideATaskRunsOnlyWhatCameAfterTheOuterPassBegan) {
    const uint64_t t = clock.now;
    auto nester = Instant("nester");
    nester->action = [this] {
        scheduler->Schedule(Instant("queued-by-nester"));
        scheduler->Schedule(Due("due-by-nester", 0));
        scheduler->ProcessData();
        // Nothing new: the nested pass finds nothing.
        scheduler->ProcessData();
    };
    auto late = Instant("late");
    late->action = [this] { scheduler->Schedule(Instant("queued-by-late")); };
    scheduler->Schedule(Due("due-before", 0));
    scheduler->Schedule(Instant("before"));
    scheduler->Schedule(nester);
    scheduler->Schedule(late);
    scheduler->Schedule(Instant("last"));

    EXPECT_EQ((Names{"before", "nester", "queued-by-nester", "due-by-nester", "late", "last", "due-before"}),
              PassAt(t));
    EXPECT_EQ((Names{"queued-by-late"}), PassAt(t));
    EXPECT_EQ(Names{}, PassAt(t));

    // A throw inside the nested pass, caught by the task, leaves the outer
    // pass going, and a later nested pass still uses lists of its own.
    auto catcher = Instant("catcher");
    catcher->action = [this] {
        auto thrower = Instant("thrower");
        thrower->action = [] { throw std::runtime_error("task failed"); };
        scheduler->Schedule(thrower);
        EXPECT_THROW(scheduler->ProcessData(), std::runtime_error);
        scheduler->Schedule(Instant("after-throw"));
        scheduler->ProcessData();
    };
    scheduler->Schedule(catcher);
    scheduler->Schedule(Instant("next"));
    scheduler->Schedule(Due("due-next", 0));
    EXPECT_EQ((Names{"catcher", "thrower", "after-throw", "next", "due-next"}), PassAt(t));
    EXPECT_EQ(Names{}, PassAt(t));
}

// A throw ends the pass; the next passes run what is queued after it, once.
TEST_F(SchedulerTest, APassAfterAThrowRunsNewTasksOnce) {
    const uint64_t t = clock.now;
    auto thrower = Instant("thrower");
    thrower->action = [] { throw std::runtime_error("task failed"); };
    scheduler->Schedule(thrower);
    scheduler->Schedule(Due("due-dropped", 0));
    clock.now = t;
    EXPECT_THROW(pump.ProcessData(), std::runtime_error);

    scheduler->Schedule(Instant("i1"));
    scheduler->Schedule(Due("d1", 0));
    scheduler->Schedule(Instant("i2"));
    EXPECT_EQ((Names{"i1", "i2", "d1"}), PassAt(t));
    scheduler->Schedule(Instant("i3"));
    EXPECT_EQ((Names{"i3"}), PassAt(t));
    EXPECT_EQ(Names{}, PassAt(t));
}

TEST_F(SchedulerTest, HugeDelayNeverWrapsToNow) {
    scheduler->Schedule(Due("never", UINT64_MAX));
    scheduler->Schedule(Due("never-recurring", UINT64_MAX - 5, true));
    EXPECT_EQ(Names{}, PassAt(clock.now + 1));
    EXPECT_EQ(Names{}, PassAt(UINT64_MAX - 1));
}

// The wake-up is a plain function: it reaches the test through this.
std::function<void()> onWakeUp;
void WakeUp() {
    onWakeUp();
}

TEST_F(SchedulerTest, WakeUpFollowsTasksDueAtOnceOnly) {
    // A wake-up must come after the task is queued, or the woken pump can
    // miss it: each one runs a pass and records what it found.
    std::vector<Names> seenByWakeUps;
    onWakeUp = [this, &seenByWakeUps] { seenByWakeUps.push_back(PassAt(clock.now)); };
    scheduler->Schedule(Instant("before"));
    scheduler->SetWakeUp(&WakeUp);

    scheduler->Schedule(Due("later", 10));
    scheduler->Schedule(Due("zero", 0));
    scheduler->Schedule(Instant("instant", 50, true));
    EXPECT_EQ((std::vector<Names>{{"before", "zero"}, {"instant"}}), seenByWakeUps);

    // Re-queued recurring tasks and due ones wake nothing.
    EXPECT_EQ((Names{"later"}), PassAt(clock.now + 10));
    EXPECT_EQ((Names{"instant"}), PassAt(clock.now + 40));
    EXPECT_EQ(2u, seenByWakeUps.size());

    // Nor does one that asks for none; it runs at the next pass.
    auto quiet = Instant("quiet");
    quiet->wakes = false;
    scheduler->Schedule(quiet);
    EXPECT_EQ(2u, seenByWakeUps.size());
    EXPECT_EQ((Names{"quiet"}), PassAt(clock.now));

    scheduler->SetWakeUp(nullptr);
    scheduler->Schedule(Instant("unheard"));
    EXPECT_EQ(2u, seenByWakeUps.size());
    onWakeUp = nullptr;
}

TEST(SchedulerLifetimeTest, DestructionReleasesTasksUnrunAndUnregisters) {
    class RecordingManager : public zub::IDataProcessorManager {
    public:
        void ProcessData() override {}
        void RegisterDataProcessor(zub::IDataProcessor* p) override { registered = p; }
        void UnregisterDataProcessor(zub::IDataProcessor* p) override {
            if (p == registered) {
                registered = nullptr;
            }
        }
        zub::IDataProcessor* registered = nullptr;
    };
    RecordingManager manager;
    FakeClock clock;
    std::vector<std::string> journal;
    std::weak_ptr<Task> instantRef;
    std::weak_ptr<Task> dueRef;
    {
        zub::Scheduler scheduler(&manager, &clock);
        EXPECT_EQ(&scheduler, manager.registered);
        auto instant = std::make_shared<Task>("i", &journal, 0, false, true);
        auto due = std::make_shared<Task>("d", &journal, 5, true, false);
        instantRef = instant;
        dueRef = due;
        scheduler.Schedule(instant);
        scheduler.Schedule(due);
    }
    EXPECT_EQ(nullptr, manager.registered);
    EXPECT_TRUE(instantRef.expired());
    EXPECT_TRUE(dueRef.expired());
    EXPECT_TRUE(journal.empty());
}

// A processor that destroys the scheduler during its turn: the scheduler
// leaves the pump and the pass goes on safely.
TEST_F(SchedulerTest, SchedulerDestroyedByAnotherProcessorDuringAPass) {
    class Destroyer : public zub::IDataProcessor {
    public:
        explicit Destroyer(std::unique_ptr<zub::Scheduler>* target) : m_target(target) {}
        void ProcessData() override { m_target->reset(); }

    private:
        std::unique_ptr<zub::Scheduler>* m_target;
    };
    scheduler->Schedule(Instant("never-run"));
    Destroyer destroyer(&scheduler);
    pump.RegisterDataProcessor(&destroyer);
    const Names ran = PassAt(clock.now);
    EXPECT_TRUE(ran == Names{"never-run"} || ran.empty());
    EXPECT_EQ(nullptr, scheduler);
    pump.UnregisterDataProcessor(&destroyer);
    EXPECT_EQ(Names{}, PassAt(clock.now + 10));
}

TEST(SchedulerThreadsTest, ScheduleFromOtherThreadsWhilePumping) {
    class CountingTask : public zub::DeferredTaskBase {
    public:
        explicit CountingTask(std::atomic<int>* runs) : m_runs(runs) {}
        void Run() override { ++*m_runs; }

    private:
        std::atomic<int>* m_runs;
    };
    FakeClock clock;
    zub::DataProcessorManager pump;
    zub::Scheduler scheduler(&pump, &clock);
    std::atomic<int> runs(0);
    const int perThread = 500;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&scheduler, &runs] {
            for (int n = 0; n < perThread; ++n) {
                scheduler.Schedule(std::make_shared<CountingTask>(&runs));
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runs < 4 * perThread && std::chrono::steady_clock::now() < deadline) {
        pump.ProcessData();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    pump.ProcessData();
    EXPECT_EQ(4 * perThread, runs.load());
}

}  // namespace
