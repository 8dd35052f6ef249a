/*
 * Checks which processors get a turn from DataProcessorManager::ProcessData while the set of them
 * changes. The pump tests register processors, run passes and compare turn counts; in several, a
 * processor's action calls back into the pump mid-pass to remove, add or re-register. The counts
 * fix the rule: one turn a pass for whoever is still registered when the walk arrives, none for
 * one removed before that, and a wait until the next pass for one added meanwhile. The last two
 * tests take the pointer set and the self-registering base class on their own.
 */
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/SelfRegisteringDataProcessor.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Counts its turns and runs an optional action during each.
class CountingProcessor : public zub::IDataProcessor {
public:
    void ProcessData() override {
        ++turns;
        // Calling an empty std::function would throw, and processors without an action are common
        // here.
        if (action) {
            action(this);
        }
    }

    int turns = 0;
    std::function<void(CountingProcessor*)> action;
};

class PumpTest : public ::testing::Test {
protected:
    std::vector<CountingProcessor*> Make(size_t count) {
        std::vector<CountingProcessor*> made;
        for (size_t i = 0; i < count; ++i) {
            // Each processor has its own heap allocation, so the raw pointers handed out by Make
            // stay valid when a later Make grows the vector.
            m_owned.push_back(std::make_unique<CountingProcessor>());
            made.push_back(m_owned.back().get());
        }
        return made;
    }

    void RegisterAll(const std::vector<CountingProcessor*>& processors) {
        for (CountingProcessor* p : processors) {
            pump.RegisterDataProcessor(p);
        }
    }

    zub::DataProcessorManager pump;

private:
    std::vector<std::unique_ptr<CountingProcessor>> m_owned;
};

TEST_F(PumpTest, EachProcessorGetsOneTurnPerPass) {
    const auto processors = Make(5);
    RegisterAll(processors);
    pump.RegisterDataProcessor(processors[0]);  // twice: still one turn
    pump.UnregisterDataProcessor(nullptr);
    pump.ProcessData();
    pump.ProcessData();
    for (CountingProcessor* p : processors) {
        EXPECT_EQ(2, p->turns);
    }
    pump.UnregisterDataProcessor(processors[2]);
    // Removing one that is already gone changes nothing: processors[2] stays at 2 turns while the
    // others reach 3.
    pump.UnregisterDataProcessor(processors[2]);
    pump.ProcessData();
    EXPECT_EQ(2, processors[2]->turns);
    EXPECT_EQ(3, processors[4]->turns);

    // Emptied, a pass reaches no one.
    for (CountingProcessor* p : processors) {
        pump.UnregisterDataProcessor(p);
    }
    pump.ProcessData();
    EXPECT_EQ(3, processors[0]->turns);
    EXPECT_EQ(3, processors[4]->turns);
}

TEST_F(PumpTest, ProcessorRemovingItselfDuringItsTurn) {
    const auto processors = Make(4);
    RegisterAll(processors);
    for (CountingProcessor* p : processors) {
        // A walk that skipped the successor of a removed entry would be caught: of four, pass one
        // would reach the first and third, pass two only the second, leaving the fourth at 0
        // turns.
        p->action = [this](CountingProcessor* self) { pump.UnregisterDataProcessor(self); };
    }
    pump.ProcessData();
    pump.ProcessData();
    for (CountingProcessor* p : processors) {
        EXPECT_EQ(1, p->turns);
    }
}

TEST_F(PumpTest, ProcessorDestroyingItselfDuringItsTurn) {
    class SelfDestroying : public zub::SelfRegisteringDataProcessor {
    public:
        SelfDestroying(zub::IDataProcessorManager* manager, int* turns)
            : SelfRegisteringDataProcessor(manager), m_turns(turns) {}
        void ProcessData() override {
            // Counted through a pointer to the test's variable, because the object and its members
            // are gone after the delete.
            ++*m_turns;
            delete this;
        }

    private:
        int* m_turns;
    };
    int turns = 0;
    const auto others = Make(3);
    RegisterAll(others);
    for (int i = 0; i < 3; ++i) {
        // No pointer is kept: the base class registers the object, and its first turn frees it, so
        // the pass below is also the cleanup.
        new SelfDestroying(&pump, &turns);
    }
    pump.ProcessData();
    pump.ProcessData();
    EXPECT_EQ(3, turns);
    for (CountingProcessor* p : others) {
        EXPECT_EQ(2, p->turns);
    }
}

// Whoever comes next in the walk is removed by the current one: the removed
// one gets no turn, everyone else gets exactly one.
TEST_F(PumpTest, RemovingOtherProcessorsDuringAPass) {
    const auto processors = Make(6);
    RegisterAll(processors);
    std::vector<CountingProcessor*> order;
    for (CountingProcessor* p : processors) {
        // The first pass only records the visiting order, so the test can pick real neighbours in
        // the walk without assuming that it follows registration order.
        p->action = [&order](CountingProcessor* self) { order.push_back(self); };
    }
    pump.ProcessData();
    ASSERT_EQ(6u, order.size());

    // Each of the first, third and fifth visited removes the one after it.
    const std::vector<CountingProcessor*> walk = order;
    for (CountingProcessor* p : processors) {
        p->turns = 0;
        p->action = nullptr;
    }
    for (size_t i = 0; i < walk.size(); i += 2) {
        // In range because the walk has an even length: i is 0, 2 and 4, and next is 1, 3 and 5.
        CountingProcessor* next = walk[i + 1];
        walk[i]->action = [this, next](CountingProcessor* processor) {
            (void)processor;
            pump.UnregisterDataProcessor(next);
        };
    }
    pump.ProcessData();
    for (size_t i = 0; i < walk.size(); ++i) {
        EXPECT_EQ(i % 2 == 0 ? 1 : 0, walk[i]->turns) << i;
    }
}

// Growing the set during a pass (enough to make a hash table rehash) neither
// breaks the walk nor gives anyone two turns; the added ones start next pass.
TEST_F(PumpTest, AddingManyProcessorsDuringAPass) {
    const auto first = Make(3);
    const auto added = Make(2000);
    RegisterAll(first);
    first[0]->action = [this, &added](CountingProcessor* self) {
        for (CountingProcessor* p : added) {
            pump.RegisterDataProcessor(p);
        }
        // Cleared last, since this drops the closure with its captures; the second pass then runs
        // without changes to the set.
        self->action = nullptr;
    };
    first[1]->action = [this, &added](CountingProcessor* self) {
        // Relies on first[0] having had its turn already: removals made before the additions would
        // do nothing, and these two would get a turn in the next pass.
        pump.UnregisterDataProcessor(added[0]);
        pump.UnregisterDataProcessor(added[1999]);
        self->action = nullptr;
    };
    pump.ProcessData();
    for (CountingProcessor* p : first) {
        EXPECT_EQ(1, p->turns);
    }
    for (CountingProcessor* p : added) {
        ASSERT_EQ(0, p->turns);
    }

    pump.ProcessData();
    EXPECT_EQ(0, added[0]->turns);
    EXPECT_EQ(0, added[1999]->turns);
    // Runs from 1 to 1998, leaving out the two removed ends.
    for (size_t i = 1; i < 1999; ++i) {
        ASSERT_EQ(1, added[i]->turns) << i;
    }
}

// A processor that unregisters and registers again during its turn (itself or
// another that already had its turn) waits for the next pass, so a pass ends.
TEST_F(PumpTest, ReRegisteringDuringAPassWaitsForTheNextPass) {
    const auto processors = Make(3);
    RegisterAll(processors);
    std::vector<CountingProcessor*> order;
    for (CountingProcessor* p : processors) {
        p->action = [this, &order](CountingProcessor* self) {
            order.push_back(self);
            // Turns are counted before the action runs, so this triggers from the fourth turn on;
            // the two expected passes never reach it.
            if (self->turns > 3) {
                return;  // keeps a faulty pump from spinning for ever
            }
            pump.UnregisterDataProcessor(self);
            pump.RegisterDataProcessor(self);
            // True only in the third turn of the first pass, when order[0] has had its turn; the
            // second pass brings the size to 4, 5 and 6.
            if (order.size() == 3) {
                pump.UnregisterDataProcessor(order[0]);
                pump.RegisterDataProcessor(order[0]);
            }
        };
    }
    pump.ProcessData();
    ASSERT_EQ(3u, order.size());
    for (CountingProcessor* p : processors) {
        EXPECT_EQ(1, p->turns);
    }
    pump.ProcessData();
    for (CountingProcessor* p : processors) {
        EXPECT_EQ(2, p->turns);
    }
}

TEST(IterablePtrSetTest, HoldsEachNonNullPointerOnce) {
    int a = 0;
    int b = 0;
    zub::IterablePtrSet<int> set;
    set.Add(&a);
    set.Add(&a);
    set.Add(nullptr);
    set.Add(&b);
    EXPECT_EQ(2u, set.Size());
    EXPECT_TRUE(set.Contains(&a));
    // One Remove is enough although &a was added twice: the set keeps no count of additions, and
    // the second Remove finds nothing.
    set.Remove(&a);
    set.Remove(&a);
    EXPECT_FALSE(set.Contains(&a));
    int visits = 0;
    set.ForEach([&visits](int* item) {
        ++visits;
        *item += 1;
    });
    EXPECT_EQ(1, visits);
    EXPECT_EQ(1, b);
}

TEST(SelfRegisteringDataProcessorTest, RegisteredForItsLifetime) {
    class Processor : public zub::SelfRegisteringDataProcessor {
    public:
        using SelfRegisteringDataProcessor::SelfRegisteringDataProcessor;
        void ProcessData() override { ++turns; }
        int turns = 0;
    };
    zub::DataProcessorManager pump;
    int turnsSeen = 0;
    {
        // Lives in an inner scope so that it is destroyed, and thereby unregistered, while the
        // pump still exists.
        Processor processor(&pump);
        pump.ProcessData();
        // Copied out because the processor no longer exists when the count is checked.
        turnsSeen = processor.turns;
    }
    pump.ProcessData();  // must not touch the destroyed processor
    EXPECT_EQ(1, turnsSeen);
}

}  // namespace
