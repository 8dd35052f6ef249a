// The lifetime extender's tasks: the owner lives to the pass, and the
// tasks' storage is reused.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/IDeferredTask.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/transport/LifetimeExtender.h"
#include "tests/support/FakeClock.h"

namespace {

bool Contains(const std::vector<void*>& blocks, const void* block) {
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

// Records the tasks it is given.
class RecordingScheduler : public zub::Scheduler {
public:
    using Scheduler::Scheduler;
    void Schedule(const std::shared_ptr<zub::IDeferredTask>& task) override {
        tasks.push_back(task.get());
        wakes.push_back(task->WakesUpThePump());
        Scheduler::Schedule(task);
    }
    std::vector<void*> tasks;
    std::vector<bool> wakes;
};

struct Owner {};

TEST(LifetimeExtenderTest, TheOwnerLivesToThePassAndTheTasksStorageIsReused) {
    testsupport::FakeClock clock;
    zub::DataProcessorManager pump;
    RecordingScheduler scheduler(&pump, &clock);
    auto owner = std::make_shared<Owner>();
    const std::weak_ptr<Owner> ref = owner;
    zub::LifetimeExtender<Owner> extender(&scheduler);
    extender.SetOwner(owner);

    extender.ExtendLifetimeOnce(true);
    extender.ExtendLifetimeOnce();
    owner.reset();
    EXPECT_FALSE(ref.expired());
    pump.ProcessData();
    EXPECT_TRUE(ref.expired());

    // The heap may hand a block just freed straight back: hold the small
    // ones it has free, so only a kept spare can give the same address.
    std::vector<void*> held;
    for (size_t size = 8; size <= 512; size += 8) {
        for (int i = 0; i < 8; ++i)
            held.push_back(::operator new(size));
    }
    extender.ExtendLifetimeOnce();
    extender.ExtendLifetimeOnce(true);
    for (void* block : held)
        ::operator delete(block);
    pump.ProcessData();

    ASSERT_EQ(4u, scheduler.tasks.size());
    EXPECT_EQ((std::vector<bool>{true, false, false, true}), scheduler.wakes);
    const std::vector<void*> first(scheduler.tasks.begin(), scheduler.tasks.begin() + 2);
    EXPECT_NE(first[0], first[1]);
    EXPECT_TRUE(Contains(first, scheduler.tasks[2]));
    EXPECT_TRUE(Contains(first, scheduler.tasks[3]));
    EXPECT_NE(scheduler.tasks[2], scheduler.tasks[3]);
}

}  // namespace
