/*
 * Pins down the order in which a send heap gives up its packets and the exact figures the
 * congestion control works out from sends, acknowledgements, resends and NAKs. The heap is filled
 * with loose weights and then with series, and emptied to read the order back. Times are passed in
 * as arguments, so nothing waits on a clock. The scripted connection carries its state from step
 * to step, so its steps hold only in their written order.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/reliability/CCRudpSlidingWindow.h"
#include "MorviaRudp/reliability/InternalPacket.h"
#include "MorviaRudp/reliability/SendHeap.h"

namespace MorviaRudp {
namespace {

TEST(SendHeapTest, PopsLightestFirstAndAppendsSeries) {
    SendHeap heap;
    std::vector<InternalPacket> packets(12);
    const uint64_t weights[] = {30, 10, 20, 5, 25};
    for (int i = 0; i < 5; ++i) {
        heap.Push(weights[i], &packets[i]);
    }
    // A rising series not below the leaves is appended as is.
    heap.StartSeries();
    for (int i = 5; i < 9; ++i) {
        heap.PushSeries(100 + i, &packets[i]);
    }
    EXPECT_EQ(9u, heap.Size());
    // The heaviest loose weight is 30, so 105 to 108 are above every leaf and packets 5 to 8 stay
    // at the indexes they were appended to.
    for (unsigned i = 5; i < 9; ++i) {
        EXPECT_EQ(&packets[i], heap[i]) << i;  // not sifted
    }
    // A series that starts below a leaf is pushed normally.
    heap.StartSeries();
    heap.PushSeries(1, &packets[9]);
    EXPECT_EQ(&packets[9], heap.Peek());

    std::vector<uint64_t> order;
    while (!heap.IsEmpty()) {
        order.push_back(heap.PeekWeight());
        heap.Pop();
    }
    EXPECT_EQ((std::vector<uint64_t>{1, 5, 10, 20, 25, 30, 105, 106, 107, 108}), order);

    // Equal weights leave in the order they were queued.
    SendHeap ties;
    for (int i = 0; i < 3; ++i) {
        ties.Push(7, &packets[i]);
    }
    EXPECT_EQ(&packets[0], ties.Pop());
}

// One scripted connection: each step is an event and the state after it.
TEST(CongestionControlTest, ScriptedWindowAndTimeouts) {
    CCRudpSlidingWindow cc;
    cc.Init(0, 1464);
    EXPECT_EQ(2000000u, cc.GetRTOForRetransmission(0));
    EXPECT_TRUE(cc.IsInSlowStart());

    struct Step {
        const char* name;
        std::function<void(CCRudpSlidingWindow&)> event;
        double window, threshold;
    };
    uint24_t number(0);
    auto send = [&number](CCRudpSlidingWindow& c) { number = c.GetAndIncrementNextDatagramSequenceNumber(); };
    // With an mtu of 1464 each continuous ack in slow start adds one mtu: 1464, 2928, 4392. The
    // resend sets the threshold to 4392 / 2 = 2196 and the window back to 1464, once per period.
    // The ack of a new period adds 1464 * 1464 / 2928 = 732, giving 3660, and the last NAK sets
    // the threshold to 1830 without touching the window.
    const Step steps[] = {
        {"ack while idle",
         [](CCRudpSlidingWindow& c) { c.OnAck(0, 50000, false, 0, 0, 0, false, uint24_t(0)); }, 1464, 0},
        {"continuous ack",
         [&](CCRudpSlidingWindow& c) {
             send(c);
             c.OnAck(0, 50000, false, 0, 0, 0, true, number);
         },
         2928, 0},
        {"second continuous ack",
         [&](CCRudpSlidingWindow& c) {
             send(c);
             c.OnAck(0, 50000, false, 0, 0, 0, true, number);
         },
         4392, 0},
        {"resend backs off", [](CCRudpSlidingWindow& c) { c.OnResend(0, 0); }, 1464, 2196},
        {"second resend in the period", [](CCRudpSlidingWindow& c) { c.OnResend(0, 0); }, 1464, 2196},
        {"nak in the backed-off period", [](CCRudpSlidingWindow& c) { c.OnNAK(0, uint24_t(0)); }, 1464, 2196},
        {"ack past the threshold",
         [&](CCRudpSlidingWindow& c) {
             send(c);
             c.OnAck(0, 50000, false, 0, 0, 0, true, number);
         },
         2928, 2196},
        {"avoidance, same period",
         [&](CCRudpSlidingWindow& c) { c.OnAck(0, 50000, false, 0, 0, 0, true, number); }, 2928, 2196},
        {"ack of a new period",
         [&](CCRudpSlidingWindow& c) {
             send(c);
             send(c);
             c.OnAck(0, 50000, false, 0, 0, 0, true, number);
         },
         2928 + 1464.0 * 1464.0 / 2928.0, 2196},
        {"nak halves the threshold", [](CCRudpSlidingWindow& c) { c.OnNAK(0, uint24_t(0)); },
         2928 + 1464.0 * 1464.0 / 2928.0, (2928 + 1464.0 * 1464.0 / 2928.0) / 2},
    };
    for (const Step& s : steps) {
        s.event(cc);
        EXPECT_DOUBLE_EQ(s.window, cc.GetCongestionWindow()) << s.name;
        EXPECT_DOUBLE_EQ(s.threshold, cc.GetSlowStartThreshold()) << s.name;
    }
    EXPECT_DOUBLE_EQ(50000, cc.GetEstimatedRtt());
    // The window is 3660 by now: 100000 outstanding bytes leave no room, 100 leave 3560. Resends
    // are not held to the window, so the 12345 comes back whole.
    EXPECT_EQ(0, cc.GetTransmissionBandwidth(0, 0, 100000, true));
    EXPECT_EQ(int(cc.GetCongestionWindow()) - 100, cc.GetTransmissionBandwidth(0, 0, 100, true));
    EXPECT_EQ(12345, cc.GetRetransmissionBandwidth(0, 0, 12345, true));

    CCRudpSlidingWindow rtt;
    rtt.Init(0, 1464);
    rtt.OnAck(0, 100000, false, 0, 0, 0, false, uint24_t(0));
    EXPECT_DOUBLE_EQ(100000, rtt.GetRttDeviation());           // the first sample sets both
    rtt.OnAck(0, 300000, false, 0, 0, 0, false, uint24_t(0));  // d = 200000
    EXPECT_DOUBLE_EQ(110000, rtt.GetEstimatedRtt());
    EXPECT_DOUBLE_EQ(100000 + 0.05 * (200000 - 100000), rtt.GetRttDeviation());
    EXPECT_EQ(uint64_t(2 * 110000 + 4 * 105000) + 30000, rtt.GetRTOForRetransmission(1));
    // This sample lifts the estimate to 354500 and the deviation to 344250, so the formula gives
    // 2116000 and the 2 s ceiling applies.
    rtt.OnAck(0, 5000000, false, 0, 0, 0, false, uint24_t(0));
    EXPECT_EQ(2000000u, rtt.GetRTOForRetransmission(1));
}

TEST(CongestionControlTest, NumberingAndGapDetection) {
    CCRudpSlidingWindow cc;
    cc.Init(0, 1464);
    // The loop uses up 0 to 0xFFFFFD. 0xFFFFFE is the last number given out before the count
    // returns to 0, so 0xFFFFFF is passed over.
    for (uint32_t i = 0; i < 0xFFFFFE; ++i) {
        cc.GetAndIncrementNextDatagramSequenceNumber();
    }
    EXPECT_EQ(0xFFFFFEu, cc.GetAndIncrementNextDatagramSequenceNumber().val);
    EXPECT_EQ(0u, cc.GetAndIncrementNextDatagramSequenceNumber().val);

    struct Arrival {
        uint32_t number;
        bool accepted;
        uint32_t skipped;
        uint32_t expectedAfter;
    };
    // Arrival 7 while 2 is expected skips five numbers. A gap of 1500 is taken but reported as
    // 1000, one of 50000 is still taken, and one of 60000 is refused and leaves the expected
    // number alone. The late 3 is accepted without moving it back.
    const Arrival arrivals[] = {
        {0, true, 0, 1}, {1, true, 0, 2},          {7, true, 5, 8},         {3, true, 0, 8},
        {8, true, 0, 9}, {1509, true, 1000, 1510}, {61510, false, 0, 1510}, {1510 + 50000, true, 1000, 51511},
    };
    for (const Arrival& a : arrivals) {
        uint32_t skipped = 99;
        EXPECT_EQ(a.accepted, cc.OnGotPacket(uint24_t(a.number), true, 0, 100, &skipped)) << a.number;
        if (a.accepted) {
            EXPECT_EQ(a.skipped, skipped) << a.number;
        }
        EXPECT_EQ(a.expectedAfter, cc.GetExpectedNextSequenceNumber().val) << a.number;
    }

    // Numbers compare around the wrap, so 0xFFFFFF comes just before 0; at a distance of 0x7FFFFF
    // from 0 neither comparison holds.
    EXPECT_TRUE(CCRudpSlidingWindow::LessThan(uint24_t(0xFFFFFF), uint24_t(0)));
    EXPECT_TRUE(CCRudpSlidingWindow::GreaterThan(uint24_t(0), uint24_t(0xFFFFFF)));
    EXPECT_FALSE(CCRudpSlidingWindow::GreaterThan(uint24_t(0), uint24_t(0x7FFFFF)));
    EXPECT_FALSE(CCRudpSlidingWindow::LessThan(uint24_t(0), uint24_t(0x7FFFFF)));
    EXPECT_FALSE(CCRudpSlidingWindow::LessThan(uint24_t(4), uint24_t(4)));
}

}  // namespace
}  // namespace MorviaRudp
