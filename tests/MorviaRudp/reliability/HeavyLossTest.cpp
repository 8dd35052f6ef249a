// 3 000 ordered messages over 3 s through a lossy link, on the library's
// clock in 1 ms passes: between two layers, and between a layer and a peer
// built from the protocol's rules alone (PlainPeers.h) on either side. Each
// pairing must deliver everything in order, never give the connection up,
// and finish within a bound of what two layers without this version's
// resend rules took on the same seeds.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MorviaRudp/reliability/LayerLink.h"
#include "tests/MorviaRudp/reliability/PlainPeers.h"

namespace MorviaRudp {
namespace {

using layerlink::Bytes;
using plainpeers::PlainReceiver;
using plainpeers::PlainSender;

constexpr uint32_t MESSAGES = 3000;
constexpr uint64_t MESSAGE_EVERY_US = 1000;
constexpr uint64_t STEP_US = 1000;
// A limit on the library's clock, not on real time: a run that has not finished after 90 s ends as
// incomplete.
constexpr uint64_t GIVE_UP_US = 90000000;
constexpr int MTU = 1492;

enum class Pairing { Layers, LayerToPlainReceiver, PlainSenderToLayer };

const char* Name(Pairing pairing) {
    switch (pairing) {
        case Pairing::Layers:
            return "layer -> layer";
        case Pairing::LayerToPlainReceiver:
            return "layer -> plain receiver";
        case Pairing::PlainSenderToLayer:
            return "plain sender -> layer";
    }
    return "";
}

struct Outcome {
    bool complete = false;
    bool ordered = true;
    bool dead = false;
    double seconds = 0.0;        // until the last message was handed up
    uint64_t dataDatagrams = 0;  // the sender's
    uint64_t resends = 0;        // messages a layer sender sent again (a plain one's not counted)
};

// One side made of a layer.
struct LayerSide {
    explicit LayerSide(uint16_t port) {
        layer.Reset(true, MTU, false);
        // The list holds a pointer to this object's own plugin, so a LayerSide must stay where it
        // was built and not be copied.
        plugins.Insert(&plugin, __FILE__, __LINE__);
        address.FromStringExplicitPort("127.0.0.1", port);
    }
    ReliabilityLayer layer;
    layerlink::RecordingPlugin plugin;
    layerlink::CapturingSocket socket;
    SystemAddress address;
    DataStructures::List<PluginInterface2*> plugins;
    BitStream scratch;
};

void Hand(LayerSide& to, const SystemAddress& from, Bytes& datagram, uint64_t now) {
    to.layer.HandleSocketReceiveFromConnectedPlayer(reinterpret_cast<char*>(datagram.data()),
                                                    static_cast<uint32_t>(datagram.size()), from, to.plugins,
                                                    MTU, &to.socket, now, to.scratch);
}

// The low byte comes first. A message too short to hold an index gives a value that no 16-bit
// count can equal, so it counts as out of order.
uint32_t IndexOf(const Bytes& message) {
    return message.size() < 2 ? 0xFFFFFFFFu : message[0] | (message[1] << 8u);
}

// Each pass moves the clock 1 ms, queues what is due, updates both ends, puts their datagrams on
// the two ways and only then hands over those that have arrived. With no delay a datagram is
// therefore taken in the pass that sent it, but the answer to it leaves in the next pass at the
// earliest. Both ways draw from one seeded generator, so the order of these calls decides which
// datagrams are lost; changing it changes what a seed stands for.
Outcome Deliver(Pairing pairing, double loss, uint32_t seed, uint64_t oneWayUs) {
    layerlink::FakeWallClock clock;
    clock.Set(1000000);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const bool plainSender = pairing == Pairing::PlainSenderToLayer;
    const bool plainReceiver = pairing == Pairing::LayerToPlainReceiver;
    LayerSide senderLayer(1001);
    LayerSide receiverLayer(1002);
    PlainSender sender;
    PlainReceiver receiver;
    std::deque<std::pair<uint64_t, Bytes>> toReceiver;
    std::deque<std::pair<uint64_t, Bytes>> toSender;
    // The delay is the same for every datagram of a run, so each queue is sorted by arrival time
    // and looking at its front is enough. Without loss no random number is drawn.
    auto carry = [&](std::vector<Bytes> datagrams, std::deque<std::pair<uint64_t, Bytes>>& way,
                     uint64_t now) {
        for (Bytes& datagram : datagrams) {
            if (!(loss > 0.0 && unit(random) < loss)) {
                way.emplace_back(now + oneWayUs, std::move(datagram));
            }
        }
    };
    Outcome outcome;
    uint32_t delivered = 0;
    const uint64_t start = clock.Now();
    for (uint32_t queued = 0;;) {
        clock.Advance(STEP_US);
        const uint64_t now = clock.Now();
        // The first pass has 1000 us behind it and queues message 0 alone. Message 2999 becomes
        // due at 3.0 s, which is therefore the least time a complete run can take.
        while (queued < MESSAGES && queued * MESSAGE_EVERY_US < now - start) {
            Bytes message = {static_cast<uint8_t>(queued), static_cast<uint8_t>(queued >> 8), 0, 0};
            if (plainSender) {
                sender.Queue(message);
            } else {
                EXPECT_TRUE(senderLayer.layer.Send(reinterpret_cast<char*>(message.data()), 32, HIGH_PRIORITY,
                                                   RELIABLE_ORDERED, 0, true, MTU, now, 0));
            }
            ++queued;
        }
        std::vector<Bytes> sent;
        if (plainSender) {
            sent = sender.Update(now);
        } else {
            senderLayer.layer.Update(&senderLayer.socket, receiverLayer.address, MTU, now, 0,
                                     senderLayer.plugins, senderLayer.scratch);
            sent.swap(senderLayer.socket.sent);
        }
        // With a plain sender the layer on this side is never updated, so this adds nothing. The
        // list is emptied each pass so that no resend is counted twice.
        for (const auto& send : senderLayer.plugin.sends) {
            outcome.resends += send.timesSent > 1 ? 1 : 0;
        }
        senderLayer.plugin.sends.clear();
        for (const Bytes& datagram : sent) {
            outcome.dataDatagrams += layerlink::KindOf(datagram) == layerlink::Kind::Data ? 1 : 0;
        }
        std::vector<Bytes> answers;
        if (plainReceiver) {
            answers = receiver.Update();
        } else {
            receiverLayer.layer.Update(&receiverLayer.socket, senderLayer.address, MTU, now, 0,
                                       receiverLayer.plugins, receiverLayer.scratch);
            answers.swap(receiverLayer.socket.sent);
        }
        carry(std::move(sent), toReceiver, now);
        carry(std::move(answers), toSender, now);
        while (!toReceiver.empty() && toReceiver.front().first <= now) {
            if (plainReceiver) {
                receiver.Take(toReceiver.front().second);
            } else {
                Hand(receiverLayer, senderLayer.address, toReceiver.front().second, now);
            }
            toReceiver.pop_front();
        }
        while (!toSender.empty() && toSender.front().first <= now) {
            if (plainSender) {
                sender.Take(toSender.front().second, now);
            } else {
                Hand(senderLayer, receiverLayer.address, toSender.front().second, now);
            }
            toSender.pop_front();
        }
        std::vector<Bytes> handedUp;
        if (plainReceiver) {
            handedUp.swap(receiver.delivered);
        } else {
            // Receive gives the block to the caller, so its bytes are copied out and it is freed
            // here. The length comes in bits and is rounded up to whole bytes; 0 ends the loop.
            unsigned char* data = nullptr;
            while (uint32_t bits = receiverLayer.layer.Receive(&data)) {
                handedUp.emplace_back(data, data + (bits + 7) / 8);
                rudpFree_Ex(data, __FILE__, __LINE__);
            }
        }
        for (const Bytes& message : handedUp) {
            // One wrong index keeps the flag false for good, and a repeated or lost message shifts
            // the count against the index, so it shows here as well. The mask matches the two
            // bytes a message carries and changes nothing below 65536 messages.
            outcome.ordered = outcome.ordered && IndexOf(message) == (delivered & 0xFFFF);
            ++delivered;
        }
        outcome.seconds = static_cast<double>(now - start) / 1e6;
        // Only the sending side is asked. This is set before the return below, so a run that
        // delivers everything but loses its connection in the last pass still reports it.
        outcome.dead = plainSender ? sender.dead : senderLayer.layer.IsDeadConnection();
        if (delivered >= MESSAGES) {
            outcome.complete = true;
            return outcome;
        }
        if (outcome.dead || now - start > GIVE_UP_US) {
            return outcome;
        }
    }
}

struct HeavyLossCase {
    const char* name;
    double loss;  // each way, per datagram
    uint64_t oneWayUs;
    std::vector<uint32_t> seeds;
    std::vector<Pairing> pairings;
    double baselineSlowest;  // s, two layers without this version's resend rules, same seeds
    double factor;           // the bound on each pairing's slowest seed
};

// GoogleTest prints a parameter with this function instead of dumping its bytes.
void PrintTo(const HeavyLossCase& c, std::ostream* out) {
    *out << c.name;
}

class HeavyLossTest : public ::testing::TestWithParam<HeavyLossCase> {};

TEST_P(HeavyLossTest, EveryPairingDeliversInOrderWithinTheBound) {
    const HeavyLossCase& row = GetParam();
    for (const Pairing pairing : row.pairings) {
        std::vector<double> seconds;
        uint64_t datagrams = 0;
        uint64_t resends = 0;
        for (const uint32_t seed : row.seeds) {
            const Outcome outcome = Deliver(pairing, row.loss, seed, row.oneWayUs);
            EXPECT_FALSE(outcome.dead) << Name(pairing) << ", seed " << seed << ": given up";
            EXPECT_TRUE(outcome.complete) << Name(pairing) << ", seed " << seed;
            EXPECT_TRUE(outcome.ordered) << Name(pairing) << ", seed " << seed;
            seconds.push_back(outcome.seconds);
            datagrams += outcome.dataDatagrams;
            resends += outcome.resends;
        }
        // The times are sorted in a copy, since the printed list below follows the order of the
        // seeds.
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        std::string each;
        for (const double s : seconds) {
            each += " " + std::to_string(s).substr(0, 5);
        }
        std::printf(
            "%s, %s: median %.2f s, slowest %.2f s, data datagrams %llu, resent messages %llu; per seed%s\n",
            row.name, Name(pairing), sorted[sorted.size() / 2], sorted.back(),
            static_cast<unsigned long long>(datagrams), static_cast<unsigned long long>(resends),
            each.c_str());
        // The slowest seed decides, not the median: at 30 % loss it may take 3.11 * 1.5 = 4.665 s.
        // A connection given up early would show a short time and pass this bound, which is why
        // death and completeness are checked apart from it.
        EXPECT_LE(sorted.back(), row.factor * row.baselineSlowest) << Name(pairing);
    }
}

// The baselines: two layers without this version's resend rules, on this
// link and these seeds, slowest seed (median 3.06 s at 30 %, 3.03 s at
// 20 %, 3.00 s at 5 %; 3.14 s with the 50 ms round trip).
const std::vector<uint32_t> ELEVEN = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<Pairing> ALL = {Pairing::Layers, Pairing::LayerToPlainReceiver,
                                  Pairing::PlainSenderToLayer};

// The 25000 us one way make the 50 ms round trip of the last row, which runs three seeds and only
// the pairing with a plain receiver; its bound is 3.20 * 1.3 = 4.16 s. The lambda turns the row
// name into the test name, so names must be unique here.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeavyLossTest,
    ::testing::Values(
        HeavyLossCase{"Loss30", 0.30, 0, ELEVEN, ALL, 3.11, 1.5},
        HeavyLossCase{"Loss20", 0.20, 0, ELEVEN, ALL, 3.06, 1.3},
        HeavyLossCase{"Loss5", 0.05, 0, ELEVEN, ALL, 3.03, 1.1},
        HeavyLossCase{
            "RoundTrip50msLoss10", 0.10, 25000, {1, 2, 3}, {Pairing::LayerToPlainReceiver}, 3.20, 1.3}),
    [](const ::testing::TestParamInfo<HeavyLossCase>& info) { return info.param.name; });

}  // namespace
}  // namespace MorviaRudp
