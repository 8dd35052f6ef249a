// The wait before a reliable message is sent again: on the library's clock,
// through two layers on the fake link.

#include <algorithm>
#include <deque>
#include <functional>

#include <gtest/gtest.h>

#include "tests/MorviaRudp/reliability/LayerLink.h"
#include "tests/MorviaRudp/reliability/PlainPeers.h"

namespace MorviaRudp {
namespace {

using layerlink::Bytes;
using layerlink::Kind;
using layerlink::KindOf;
using layerlink::LayerLink;
using layerlink::Parse;
using layerlink::Side;

void Queue(Side& side, Bytes bytes, uint64_t now) {
    ASSERT_TRUE(side.layer.Send(reinterpret_cast<char*>(bytes.data()),
                                static_cast<uint32_t>(bytes.size() * 8), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                true, 1492, now, 0));
}

bool Carries(const Bytes& datagram, uint32_t messageNumber) {
    if (KindOf(datagram) != Kind::Data) {
        return false;
    }
    for (const auto& message : Parse(datagram).messages) {
        if (message.messageNumber == messageNumber) {
            return true;
        }
    }
    return false;
}

// The times message `number` went out in `steps` steps of 1 ms.
std::vector<uint64_t> SendsOf(LayerLink& link, uint32_t number, int steps) {
    std::vector<uint64_t> sentAt;
    for (int step = 0; step < steps; ++step) {
        const size_t before = link.a.plugin.sends.size();
        link.Step(1000);
        for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
            if (link.a.plugin.sends[i].messageNumber == number) {
                sentAt.push_back(link.Now());
            }
        }
    }
    return sentAt;
}

// Message 1 never arrives, and nothing else comes back to give a fresh
// sample: each time-out's resend waits twice the wait before.
TEST(ResendBackoffTest, EachResendWaitsTwiceTheWaitBeforeUpToTheCap) {
    LayerLink link(1);
    Queue(link.a, {0}, link.Now());
    link.Run(5);  // an estimate from 10 ms steps
    const uint64_t first = link.a.layer.congestionManager.GetRTOForRetransmission(1);
    ASSERT_LT(first, CCRudpSlidingWindow::MAX_RTO_US / 16) << "room for four doublings";

    link.a.outgoing.dropIf = [](const Bytes& datagram) { return Carries(datagram, 1); };
    // A gap asked for is resent at once: not the wait under test.
    link.b.outgoing.dropIf = [](const Bytes& datagram) { return KindOf(datagram) == Kind::Nak; };
    Queue(link.a, {1}, link.Now());
    const std::vector<uint64_t> sentAt = SendsOf(link, 1, 8000);  // 8 s of 1 ms steps
    EXPECT_FALSE(link.a.layer.IsDeadConnection());

    // Waits of first, 2, 4, 8 ... times first, then the cap.
    ASSERT_GE(sentAt.size(), 8u);
    uint64_t expected = first;
    for (size_t k = 1; k < sentAt.size(); ++k) {
        const uint64_t wait = sentAt[k] - sentAt[k - 1];
        EXPECT_GE(wait, expected) << "wait " << k;
        EXPECT_LE(wait, expected + 1000) << "wait " << k;
        EXPECT_LE(wait, CCRudpSlidingWindow::MAX_RTO_US + 1000) << "wait " << k;
        expected = std::min(2 * expected, CCRudpSlidingWindow::MAX_RTO_US);
    }
    EXPECT_GE(sentAt[3] - sentAt[2], 4 * first) << "resent twice, then four times the first wait";
    EXPECT_GE(sentAt.back() - sentAt[sentAt.size() - 2], CCRudpSlidingWindow::MAX_RTO_US);
    EXPECT_EQ(1u, link.b.Drain().size()) << "message 1 is still due";
}

struct CollapseCase {
    const char* name;
    bool estimateFirst;       // message 1 goes out once an estimate exists
    unsigned sendsBeforeTwo;  // message 2 goes out after this many sends of message 1
};

class WaitCollapseTest : public ::testing::TestWithParam<CollapseCase> {};

// Message 1 never arrives; message 2, sent after message 1's last send, is
// acknowledged: that fresh sample brings message 1's wait back to the
// estimate's time-out, from its last send, whether the wait had doubled or
// was the one set before any estimate. Later time-outs double it again.
TEST_P(WaitCollapseTest, AFreshSampleBringsALengthenedWaitBackToTheEstimate) {
    const CollapseCase& row = GetParam();
    LayerLink link(1);
    if (row.estimateFirst) {
        Queue(link.a, {0}, link.Now());
        link.Run(20, 1000);
    }
    const uint32_t lost = row.estimateFirst ? 1 : 0;
    link.a.outgoing.dropIf = [lost](const Bytes& datagram) { return Carries(datagram, lost); };
    link.b.outgoing.dropIf = [](const Bytes& datagram) { return KindOf(datagram) == Kind::Nak; };
    Queue(link.a, {1}, link.Now());
    std::vector<uint64_t> sentAt;
    bool queuedTwo = false;
    for (int step = 0; step < 4000; ++step) {
        const size_t before = link.a.plugin.sends.size();
        link.Step(1000);
        for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
            if (link.a.plugin.sends[i].messageNumber == lost) {
                sentAt.push_back(link.Now());
            }
        }
        if (!queuedTwo && sentAt.size() == row.sendsBeforeTwo) {
            Queue(link.a, {2}, link.Now());
            queuedTwo = true;
        }
    }
    const uint64_t timeOut = link.a.layer.congestionManager.GetRTOForRetransmission(1);
    ASSERT_LT(timeOut, 40000u) << "an estimate from 1 ms steps";
    ASSERT_GE(sentAt.size(), row.sendsBeforeTwo + 3);
    const size_t k = row.sendsBeforeTwo;  // the send after the collapse
    EXPECT_LE(sentAt[k] - sentAt[k - 1], timeOut + 2000) << "the estimate's time-out again";
    EXPECT_GE(sentAt[k + 1] - sentAt[k], 2 * timeOut - 2000) << "doubled again by the next time-out";
    EXPECT_FALSE(link.a.layer.IsDeadConnection());
}

// Doubled: the wait after the second send would be twice the first.
// Before any estimate: the first wait would be 2 s.
INSTANTIATE_TEST_SUITE_P(Cases, WaitCollapseTest,
                         ::testing::Values(CollapseCase{"Doubled", true, 2},
                                           CollapseCase{"SetBeforeAnyEstimate", false, 1}),
                         [](const ::testing::TestParamInfo<CollapseCase>& info) { return info.param.name; });

// Message 1 never arrives; message 2's datagram shows the gap, which the
// other side asks for at once. That resend is no time-out: the wait after it
// is the message's first one, and only the time-out's resends double it.
TEST(ResendBackoffTest, AResendAskedForKeepsTheWait) {
    LayerLink link(1);
    Queue(link.a, {0}, link.Now());
    link.Run(5);
    const uint64_t first = link.a.layer.congestionManager.GetRTOForRetransmission(1);
    link.a.outgoing.dropIf = [](const Bytes& datagram) { return Carries(datagram, 1); };
    Queue(link.a, {1}, link.Now());
    link.Step(1000);
    Queue(link.a, {2}, link.Now());
    std::vector<uint64_t> sentAt = {link.Now()};  // message 1's sends
    for (int step = 0; step < 1000; ++step) {
        const size_t before = link.a.plugin.sends.size();
        link.Step(1000);
        for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
            if (link.a.plugin.sends[i].messageNumber == 1) {
                sentAt.push_back(link.Now());
            }
        }
    }
    ASSERT_GE(sentAt.size(), 4u);
    EXPECT_LT(sentAt[1] - sentAt[0], first) << "asked for, resent before the time-out";
    EXPECT_GE(sentAt[2] - sentAt[1], first);
    EXPECT_LE(sentAt[2] - sentAt[1], first + 1000) << "the first wait again";
    EXPECT_GE(sentAt[3] - sentAt[2], 2 * first) << "a time-out's resend doubles it";
}

// Message 1's acknowledgement is lost; the next one, 25 ms later, carries
// it again, as a peer may: how long it waited there is no round trip, and
// the time-out stays what the quick acknowledgements made it.
TEST(ResendBackoffTest, ARepeatedAcknowledgementDoesNotLengthenTheTimeOut) {
    LayerLink link(1);
    Queue(link.a, {0}, link.Now());
    link.Run(20, 1000);
    const uint64_t before = link.a.layer.congestionManager.GetRTOForRetransmission(1);
    std::vector<Bytes> held;  // b's acknowledgements
    link.b.outgoing.dropIf = [&held](const Bytes& datagram) {
        if (KindOf(datagram) == Kind::Ack) {
            held.push_back(datagram);
            return true;
        }
        return false;
    };
    Queue(link.a, {1}, link.Now());
    link.Run(25, 1000);
    ASSERT_EQ(1u, held.size());
    Queue(link.a, {2}, link.Now());
    link.Run(2, 1000);
    ASSERT_EQ(2u, held.size());
    DataStructures::RangeList<uint24_t> both;
    for (const Bytes& ack : held) {
        for (const uint32_t number : plainpeers::RangeValues(Parse(ack))) {
            both.Insert(uint24_t(number));
        }
    }
    link.Deliver(link.a, plainpeers::RangesDatagram(true, both));
    RudpStatistics stats;
    link.a.layer.GetStatistics(&stats);
    ASSERT_EQ(0u, stats.messagesInResendBuffer) << "both acknowledged";
    EXPECT_LE(link.a.layer.congestionManager.GetRTOForRetransmission(1), before + 1000);
}

// Message 1 arrives but no acknowledgement reaches a; message 2 is lost and
// message 3's datagram shows the gap. The resend asked for goes at once, not
// behind message 1's time-out, which is still running.
TEST(ResendBackoffTest, AResendAskedForDoesNotWaitBehindAnOlderTimeOut) {
    LayerLink link(1);
    Queue(link.a, {0}, link.Now());
    link.Run(20, 1000);
    const uint64_t first = link.a.layer.congestionManager.GetRTOForRetransmission(1);
    link.b.outgoing.dropIf = [](const Bytes& datagram) { return KindOf(datagram) == Kind::Ack; };
    int sendsOfTwo = 0;
    link.a.outgoing.dropIf = [&sendsOfTwo](const Bytes& datagram) {
        return Carries(datagram, 2) && sendsOfTwo++ == 0;
    };
    Queue(link.a, {1}, link.Now());
    link.Step(1000);
    const uint64_t sentOne = link.Now();
    Queue(link.a, {2}, link.Now());
    link.Step(1000);
    Queue(link.a, {3}, link.Now());
    uint64_t resentTwo = 0;
    for (int step = 0; step < 200 && resentTwo == 0; ++step) {
        const size_t before = link.a.plugin.sends.size();
        link.Step(1000);
        for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
            if (link.a.plugin.sends[i].messageNumber == 2) {
                resentTwo = link.Now();
            }
        }
    }
    ASSERT_NE(0u, resentTwo);
    EXPECT_LT(resentTwo, sentOne + first) << "resent before message 1's time-out";
    EXPECT_LE(resentTwo - sentOne, 5000u) << "resent within a few steps of the gap";
}

// Message 1's datagram is lost; the other side asks for it at once, but
// everything it sends comes 60 ms late, after message 1's time-out has resent
// it. That request names the lost datagram, not the resend: message 1 is sent
// twice, not three times.
TEST(ResendBackoffTest, AskingForADatagramTheMessageWasResentSinceDoesNotResendItAgain) {
    LayerLink link(1);
    Queue(link.a, {0}, link.Now());
    link.Run(20, 1000);
    ASSERT_LT(link.a.layer.congestionManager.GetRTOForRetransmission(1), 50000u);
    std::deque<std::pair<uint64_t, Bytes>> late;
    std::vector<unsigned> sends(3, 0);
    bool lost = false;
    for (int step = 0; step < 500; ++step) {
        if (step < 2) {
            Queue(link.a, {static_cast<uint8_t>(step + 1)}, link.Now());
        }
        const size_t before = link.a.plugin.sends.size();
        link.UpdateOnly(link.a, 1000);
        for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
            ++sends.at(link.a.plugin.sends[i].messageNumber);
        }
        for (const Bytes& datagram : LayerLink::TakeSent(link.a)) {
            if (!lost && Carries(datagram, 1)) {
                lost = true;
                continue;
            }
            link.Deliver(link.b, datagram);
        }
        link.UpdateOnly(link.b);
        for (Bytes& datagram : LayerLink::TakeSent(link.b)) {
            late.emplace_back(link.Now() + 60000, std::move(datagram));
        }
        while (!late.empty() && late.front().first <= link.Now()) {
            link.Deliver(link.a, late.front().second);
            late.pop_front();
        }
    }
    EXPECT_EQ((std::vector<unsigned>{0, 2, 1}), sends);
    EXPECT_EQ(3u, link.b.Drain().size());
}

struct HeldCase {
    const char* name;
    uint64_t lateUs;
    std::vector<unsigned> sends;  // per message number
};

class TimeOutHoldTest : public ::testing::TestWithParam<HeldCase> {};

// Five messages in five datagrams, 10 ms apart; the other side's
// acknowledgements come late, past the first time-out (about 36 ms). The
// first message's time-out resends its datagram; the four behind it wait for
// an acknowledgement or the hold's end, and the acknowledgement that comes
// reaches them in turn. While none comes, each hold's end lets one more
// datagram go.
TEST_P(TimeOutHoldTest, ATimeOutResendsOneDatagramAndTheRestWaitForAnAcknowledgement) {
    const HeldCase& row = GetParam();
    LayerLink link(1);
    Queue(link.a, {0}, link.Now());
    link.Run(20, 1000);  // an estimate from 1 ms steps
    ASSERT_LT(link.a.layer.congestionManager.GetRTOForRetransmission(1), 40000u);
    std::deque<std::pair<uint64_t, Bytes>> late;
    std::vector<unsigned> sends(6, 0);
    for (int step = 0; step < 2000; ++step) {
        if (step < 50 && step % 10 == 0) {
            Queue(link.a, {static_cast<uint8_t>(step / 10 + 1)}, link.Now());
        }
        const size_t before = link.a.plugin.sends.size();
        link.UpdateOnly(link.a, 1000);
        for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
            ++sends.at(link.a.plugin.sends[i].messageNumber);
        }
        for (const Bytes& datagram : LayerLink::TakeSent(link.a)) {
            link.Deliver(link.b, datagram);
        }
        link.UpdateOnly(link.b);
        for (Bytes& datagram : LayerLink::TakeSent(link.b)) {
            late.emplace_back(link.Now() + row.lateUs, std::move(datagram));
        }
        while (!late.empty() && late.front().first <= link.Now()) {
            link.Deliver(link.a, late.front().second);
            late.pop_front();
        }
    }
    EXPECT_EQ(row.sends, sends);
    EXPECT_EQ(6u, link.b.Drain().size());
    RudpStatistics stats;
    link.a.layer.GetStatistics(&stats);
    EXPECT_EQ(0u, stats.messagesInResendBuffer);
}

// Each hold lasts one estimate's time-out (about 36 ms). 80 ms: the first
// acknowledgement comes after two time-outs' resends. 300 ms: each message
// at most three times. Without the hold every message would go out twice
// (80 ms), four times (300 ms).
INSTANTIATE_TEST_SUITE_P(Cases, TimeOutHoldTest,
                         ::testing::Values(HeldCase{"Late80ms", 80000, {0, 2, 2, 1, 1, 1}},
                                           HeldCase{"Late300ms", 300000, {0, 3, 3, 3, 2, 2}}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

// a sends a message every 10 ms to a b that takes one datagram every
// 20 ms, in order, and acknowledges it at once: a backlog that grows by one
// datagram every 20 ms. Each acknowledgement comes within a time-out of the
// one before, however late behind its send.
struct Backlog {
    static constexpr uint64_t STEP_US = 1000;
    static constexpr uint64_t SEND_EVERY_US = 10000;
    static constexpr uint64_t SERVICE_US = 20000;

    LayerLink link{5};
    std::deque<Bytes> waiting;  // a's datagrams b has not taken
    uint64_t nextService = 0;
    std::vector<Bytes> received;
    std::function<bool(const Bytes&)> lose;                         // a's datagrams lost on the way
    std::vector<std::pair<uint32_t, uint64_t>> sends;               // a's (message, time)
    std::vector<uint64_t> takenAt = std::vector<uint64_t>(300, 0);  // when b first took each message

    void Run(int messages, uint64_t finishUs) {
        Queue(link.a, {0}, link.Now());
        link.Run(5);  // an estimate from quick acknowledgements
        const uint64_t end = link.Now() + messages * SEND_EVERY_US + finishUs;
        uint64_t nextSend = link.Now();
        uint8_t queued = 0;
        while (link.Now() < end) {
            if (queued < messages && link.Now() >= nextSend) {
                Queue(link.a, {queued++}, link.Now());
                nextSend += SEND_EVERY_US;
            }
            const size_t before = link.a.plugin.sends.size();
            link.UpdateOnly(link.a, STEP_US);
            for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
                sends.emplace_back(link.a.plugin.sends[i].messageNumber, link.Now());
            }
            for (Bytes& datagram : LayerLink::TakeSent(link.a)) {
                if (!lose || !lose(datagram)) {
                    waiting.push_back(std::move(datagram));
                }
            }
            if (!waiting.empty() && link.Now() >= nextService) {
                for (const auto& message : Parse(waiting.front()).messages) {
                    uint64_t& taken = takenAt[message.messageNumber % takenAt.size()];
                    taken = taken == 0 ? link.Now() : taken;
                }
                link.Deliver(link.b, waiting.front());
                waiting.pop_front();
                nextService = link.Now() + SERVICE_US;
            }
            link.UpdateOnly(link.b);
            for (const Bytes& datagram : LayerLink::TakeSent(link.b)) {
                if (KindOf(datagram) == Kind::Nak) {
                    continue;  // the time-out's resend is under test
                }
                link.Deliver(link.a, datagram);
            }
            for (Bytes& message : link.b.Drain()) {
                received.push_back(std::move(message));
            }
        }
    }

    unsigned Resends() const {
        std::vector<unsigned> count(300, 0);
        unsigned resends = 0;
        for (const auto& send : sends) {
            resends += count[send.first % count.size()]++ > 0 ? 1 : 0;
        }
        return resends;
    }
};

// Were each wait to run from the message's own send, most messages behind
// the backlog would time out (30 resends) and join it again.
TEST(ResendBackoffTest, APeerWorkingThroughABacklogGetsNothingTwice) {
    Backlog backlog;
    backlog.Run(40, 2000000);
    EXPECT_EQ(0u, backlog.Resends());
    ASSERT_EQ(41u, backlog.received.size()) << "every message arrives";
    EXPECT_TRUE(backlog.waiting.empty());
    RudpStatistics stats;
    backlog.link.a.layer.GetStatistics(&stats);
    EXPECT_EQ(0u, stats.messagesInResendBuffer);
}

// A datagram lost in the backlog (its gap not asked for) is still resent
// once its time-out has run from the acknowledgement of the one before it:
// the acknowledgements of later ones do not hold it.
TEST(ResendBackoffTest, ALostDatagramIsResentATimeOutAfterTheOneBeforeWasAcknowledged) {
    Backlog backlog;
    // The first send of message number 10, the run's tenth message (number 0
    // went before the run).
    int dropped = 0;
    backlog.lose = [&dropped](const Bytes& datagram) {
        const bool lose = dropped == 0 && Carries(datagram, 10);
        dropped += lose ? 1 : 0;
        return lose;
    };
    backlog.Run(40, 3000000);
    ASSERT_EQ(1, dropped);
    ASSERT_EQ(41u, backlog.received.size()) << "every message arrives";
    for (uint8_t i = 0; i < 40; ++i) {
        ASSERT_EQ(i, backlog.received[i + 1][0]) << "in order";
    }
    // Message 10's sends: the lost one and one resend, a time-out after the
    // acknowledgement of message 9, while b still took later ones.
    std::vector<uint64_t> sentAt;
    for (const auto& send : backlog.sends) {
        if (send.first == 10) {
            sentAt.push_back(send.second);
        }
    }
    ASSERT_EQ(2u, sentAt.size());
    ASSERT_NE(0u, backlog.takenAt[20]);
    EXPECT_LT(sentAt[1], backlog.takenAt[20]) << "resent while the later ones' acknowledgements still came";
}

struct LateCase {
    const char* name;
    double loss;  // each way, per datagram
};

class LateAcknowledgementTest : public ::testing::TestWithParam<LateCase> {};

// One message every 10 ms from a to b: 1 s with acknowledgements at once,
// then 10 s with them 50 ms late, then 2 s to finish.
TEST_P(LateAcknowledgementTest, ResendsStopOnceTheEstimateHasLearntTheDelay) {
    constexpr uint64_t STEP_US = 10000;
    constexpr uint64_t LATE_US = 50000;
    constexpr int QUICK_STEPS = 100;
    constexpr int LATE_STEPS = 1000;
    constexpr int FINISH_STEPS = 200;
    const double loss = GetParam().loss;
    LayerLink link(3);
    std::deque<std::pair<uint64_t, Bytes>> late;  // b's datagrams and when they arrive
    std::vector<Bytes> received;
    uint32_t queued = 0;
    std::vector<int> resendsByStep;
    for (int step = 0; step < QUICK_STEPS + LATE_STEPS + FINISH_STEPS; ++step) {
        if (step < QUICK_STEPS + LATE_STEPS) {
            Queue(link.a, {static_cast<uint8_t>(queued), static_cast<uint8_t>(queued >> 8)}, link.Now());
            ++queued;
        }
        const size_t before = link.a.plugin.sends.size();
        link.UpdateOnly(link.a, STEP_US);
        link.UpdateOnly(link.b);
        int resends = 0;
        for (size_t i = before; i < link.a.plugin.sends.size(); ++i) {
            resends += link.a.plugin.sends[i].timesSent > 1 ? 1 : 0;
        }
        resendsByStep.push_back(resends);
        for (const Bytes& datagram : LayerLink::TakeSent(link.a)) {
            if (!link.Draw(loss)) {
                link.Deliver(link.b, datagram);
            }
        }
        const uint64_t delay = step < QUICK_STEPS ? 0 : LATE_US;
        for (Bytes& datagram : LayerLink::TakeSent(link.b)) {
            if (!link.Draw(loss)) {
                late.emplace_back(link.Now() + delay, std::move(datagram));
            }
        }
        while (!late.empty() && late.front().first <= link.Now()) {
            link.Deliver(link.a, late.front().second);
            late.pop_front();
        }
        for (Bytes& message : link.b.Drain()) {
            received.push_back(std::move(message));
        }
    }

    ASSERT_EQ(queued, received.size()) << "every message arrives";
    for (uint32_t i = 0; i < queued; ++i) {
        ASSERT_EQ(i, received[i][0] | (received[i][1] << 8u)) << "in order";
    }
    RudpStatistics stats;
    link.a.layer.GetStatistics(&stats);
    EXPECT_EQ(0u, stats.messagesInResendBuffer);
    EXPECT_FALSE(link.a.layer.IsDeadConnection());
    if (loss == 0.0) {
        // The estimate learns the delay within its first round trips (the
        // first 200 ms of lateness, three of 60 ms): no resend after them.
        int early = 0;
        int later = 0;
        for (size_t s = QUICK_STEPS; s < resendsByStep.size(); ++s) {
            (s < QUICK_STEPS + 20 ? early : later) += resendsByStep[s];
        }
        EXPECT_EQ(0, later);
        EXPECT_LE(early, 20) << "at most the messages of the first round trips";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LateAcknowledgementTest,
                         ::testing::Values(LateCase{"NoLoss", 0.0}, LateCase{"FivePercentLoss", 0.05}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace MorviaRudp
