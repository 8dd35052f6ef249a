/*
 * Drives a two-state lamp through SimpleFSM to check event dispatch: handlers registered in the
 * constructor get the state and the dataset by reference and change both in place.
 */
#include "MorviaOverlay/state/SimpleFSM.h"

#include <string>

#include <gtest/gtest.h>

namespace {

enum Light : int { OFF = 0, ON = 1 };
// The fixed underlying type int makes casting -1 to Switch well defined, which the test uses for
// an unregistered event.
enum Switch : int { FLIP = 0, BREAK = 1, UNWIRED = 7 };

struct Counts {
    int flips = 0;
};

class Lamp : public SimpleFSM<Light, Switch, Counts> {
public:
    Lamp() {
        registerEvent(FLIP, [](Light& light, Counts& counts) {
            light = light == OFF ? ON : OFF;
            ++counts.flips;
        });
        // A second handler for the same event is ignored.
        registerEvent(FLIP, [](Light& light, Counts&) { light = OFF; });
        registerEvent(BREAK, nullptr);
    }
};

TEST(SimpleFSMTest, FirstHandlerPerEventRunsAndOthersChangeNothing) {
    Lamp lamp;
    EXPECT_EQ(OFF, lamp.getState());
    EXPECT_EQ(0, lamp.getDataset().flips);

    lamp.handleEvent(FLIP);
    EXPECT_EQ(ON, lamp.getState());
    lamp.handleEvent(FLIP);
    lamp.handleEvent(FLIP);
    // Three flips from OFF go ON, OFF, ON; had the second handler run, the lamp would be OFF.
    EXPECT_EQ(ON, lamp.getState());
    EXPECT_EQ(3, lamp.getDataset().flips);

    // An empty handler and an event without one are both no-ops.
    lamp.handleEvent(BREAK);
    lamp.handleEvent(UNWIRED);
    lamp.handleEvent(static_cast<Switch>(-1));
    EXPECT_EQ(ON, lamp.getState());
    EXPECT_EQ(3, lamp.getDataset().flips);
}

}  // namespace
