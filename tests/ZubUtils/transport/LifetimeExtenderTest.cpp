// The lifetime extender's tasks and the spare blocks their storage comes
// from: a block given back is the next one taken, and no block is kept past
// the slots or lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/IDeferredTask.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/transport/LifetimeExtender.h"
#include "tests/support/FakeClock.h"

namespace {

using zub::SpareBlocks;

bool Contains(const std::vector<void*>& blocks, const void* block) {
    return std::find(blocks.begin(), blocks.end(), block) != blocks.end();
}

TEST(SpareBlocksTest, GivenBlocksOfTheFirstSizeComeBackUpToTheSlots) {
    auto spares = std::make_shared<SpareBlocks>();
    std::vector<void*> given;
    for (int i = 0; i < SpareBlocks::SLOTS + 1; ++i)
        given.push_back(spares->Take(64));
    // The first SLOTS given are kept; the one past them is freed (a leak
    // or a double free shows in the sanitizer build).
    for (void* block : given)
        spares->Give(block, 64);
    given.pop_back();

    // With a slot free, another size is neither handed a kept block nor
    // kept itself.
    void* out = spares->Take(64);
    EXPECT_TRUE(Contains(given, out));
    void* other = spares->Take(32);
    EXPECT_FALSE(Contains(given, other));
    spares->Give(other, 32);
    spares->Give(out, 64);

    std::vector<void*> taken;
    for (int i = 0; i < SpareBlocks::SLOTS; ++i)
        taken.push_back(spares->Take(64));
    std::sort(given.begin(), given.end());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(given, taken);

    // With the slots empty a take allocates; all go back, and the
    // destructor frees what is kept.
    void* fresh = spares->Take(64);
    EXPECT_FALSE(Contains(taken, fresh));
    spares->Give(fresh, 64);
    for (void* block : taken)
        spares->Give(block, 64);
}

TEST(SpareBlocksTest, NoBlockIsHandedToTwoThreadsAtOnce) {
    constexpr size_t kSize = 64;
    SpareBlocks spares;
    std::vector<std::thread> threads;
    std::vector<int> clashes(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&spares, &clashes, t] {
            for (int i = 0; i < 20000; ++i) {
                auto* block = static_cast<unsigned char*>(spares.Take(kSize));
                std::memset(block, t, kSize);
                std::this_thread::yield();
                for (size_t b = 0; b < kSize; ++b)
                    clashes[t] += block[b] != t ? 1 : 0;
                spares.Give(block, kSize);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(4, 0), clashes);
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
