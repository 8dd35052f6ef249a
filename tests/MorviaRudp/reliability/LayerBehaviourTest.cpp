// One layer at a time: what it queues and sends, and what it makes of
// hand-made datagrams.

#include <algorithm>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/types/SecurityProviderInterface.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"
#include "tests/support/TestSecurityProvider.h"

namespace MorviaRudp {
namespace {

using layerlink::Bytes;
using layerlink::DataDatagram;
using layerlink::Kind;
using layerlink::KindOf;
using layerlink::LayerLink;
using layerlink::MessageRecord;
using layerlink::Parse;
using layerlink::ParsedMessage;
using layerlink::Side;

// The 1492 given to Send does not set the piece size: in the test with an mtu of 576 the same call
// splits to 516 bytes. The bytes are taken by value and gone when this returns, so the layer has
// to hold a copy of its own.
bool Queue(Side& side, Bytes bytes, PacketReliability reliability, uint64_t now,
           PacketPriority priority = HIGH_PRIORITY, uint8_t channel = 0, uint32_t receipt = 0) {
    return side.layer.Send(reinterpret_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size() * 8),
                           priority, reliability, channel, true, 1492, now, receipt);
}

// Every message of the data datagrams in `datagrams`, in order.
std::vector<ParsedMessage> DataMessages(const std::vector<Bytes>& datagrams) {
    std::vector<ParsedMessage> messages;
    for (const Bytes& datagram : datagrams) {
        if (KindOf(datagram) == Kind::Data) {
            for (ParsedMessage& m : Parse(datagram).messages)
                messages.push_back(std::move(m));
        }
    }
    return messages;
}

// Both ends of a range are included, so {3, 3} is one number. Ranges stay as each datagram holds
// them; neighbours from two datagrams are not joined.
std::vector<std::pair<uint32_t, uint32_t>> Ranges(const std::vector<Bytes>& datagrams, Kind kind) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const Bytes& datagram : datagrams) {
        if (KindOf(datagram) == kind) {
            for (const auto& r : Parse(datagram).ranges)
                ranges.push_back(r);
        }
    }
    return ranges;
}

RudpStatistics Stats(Side& side) {
    RudpStatistics stats;
    side.layer.GetStatistics(&stats);
    return stats;
}

// Kept outside the test because the hook is a plain function and cannot carry state of its own.
// Clear it before installing the hook.
std::map<size_t, int> allocationsBySize;
void* CountingMalloc(size_t size, const char*, unsigned int) {
    ++allocationsBySize[size];
    return malloc(size);
}

TEST(BPSTrackerTest, LastSecondAndTotal) {
    BPSTracker tracker;
    tracker.Push1(1000000, 5);
    tracker.Push1(1000000, 7);  // the same moment
    tracker.Push1(1500000, 2);
    // The window is one second inclusive: the two pushes at 1000000 still count at 2000000 and go
    // one microsecond later, leaving the 2 pushed at 1500000. Expiry leaves the total at 14, while
    // Reset clears both figures.
    tracker.ClearExpired1(2000000);
    EXPECT_EQ(14u, tracker.GetLastSec1()) << "one second old is not expired yet";
    tracker.ClearExpired1(2000001);
    EXPECT_EQ(2u, tracker.GetLastSec1());
    EXPECT_EQ(14u, tracker.GetTotal1());
    tracker.Reset(__FILE__, __LINE__);
    EXPECT_EQ(0u, tracker.GetTotal1());
    EXPECT_EQ(0u, tracker.GetLastSec1());
}

// --- Sending -------------------------------------------------------------------

TEST(SendTest, ClampsOutOfRangeValuesAndRefusesEmptyMessages) {
    LayerLink link(1);
    Bytes one = {0xAB};
    EXPECT_FALSE(link.a.layer.Send(reinterpret_cast<char*>(one.data()), 0, HIGH_PRIORITY, RELIABLE, 0, true,
                                   1492, link.Now(), 0));
    EXPECT_FALSE(link.a.layer.IsOutgoingDataWaiting());
    // Reliability 9 falls back to RELIABLE, priority 7 to HIGH_PRIORITY and channel 40 to 0, so
    // both messages are queued instead of refused and count under HIGH_PRIORITY.
    EXPECT_TRUE(
        Queue(link.a, one, static_cast<PacketReliability>(9), link.Now(), static_cast<PacketPriority>(7)));
    EXPECT_TRUE(Queue(link.a, one, RELIABLE_ORDERED, link.Now(), HIGH_PRIORITY, 40));
    EXPECT_EQ(2u, Stats(link.a).messagesInSendBuffer[HIGH_PRIORITY]);
    link.UpdateOnly(link.a, 10000);
    const std::vector<ParsedMessage> sent = DataMessages(LayerLink::TakeSent(link.a));
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(RELIABLE, sent[0].wireReliability);
    EXPECT_EQ(RELIABLE_ORDERED, sent[1].wireReliability);
    EXPECT_EQ(0, sent[1].channel);
    EXPECT_EQ(0u, Stats(link.a).messagesInSendBuffer[HIGH_PRIORITY]);
}

TEST(SendTest, SmallCopiesStayInTheLayersMemory) {
    LayerLink link(1);
    const MallocExFn previous = GetMalloc_Ex();
    allocationsBySize.clear();
    // The hook covers only the four Queue calls: the link is already built, and the old function
    // is back before anything is checked, so the counts come from queueing alone.
    SetMalloc_Ex(CountingMalloc);
    Queue(link.a, Bytes(128, 1), UNRELIABLE, link.Now());
    Queue(link.a, Bytes(129, 2), UNRELIABLE, link.Now());
    Queue(link.a, Bytes(512, 3), UNRELIABLE, link.Now());
    Queue(link.a, Bytes(513, 4), UNRELIABLE, link.Now());
    SetMalloc_Ex(previous);
    // Up to 128 bytes in the record, up to 512 in a block of the layer's
    // payload pool, longer ones in a block of their own.
    for (const size_t inPools : {size_t{128}, size_t{129}, size_t{512}}) {
        EXPECT_EQ(0, allocationsBySize[inPools]) << inPools;
    }
    EXPECT_EQ(1, allocationsBySize[513]);
}

// A secured connection keeps the provider's overhead free (off the
// congestion control's mtu, and once more off the datagram budget) and reads
// nothing its transform refuses; here the slot's object was never keyed, so
// it refuses everything. The same layer reset unsecured is as before.
TEST(SendTest, SecuredLayersKeepTheOverheadFreeAndReadNothingTheTransformRefuses) {
    testsupport::TestSecurityProvider provider;
    const uint32_t overhead = provider.GetOverheadBytes();
    const struct {
        bool secured;
        uint32_t mtu;
        uint32_t budget;
        bool taken;
    } cases[] = {
        {false, 548, 539, true},
        {true, 548 - overhead, 539 - 2 * overhead, false},
    };
    // Both rows attach a provider and a connection object before Reset, whose last argument
    // decides whether they are used. The unsecured mtu is 28 bytes under the 576 given to Reset,
    // and the budget is 9 less again; securing takes one overhead off the first and two off the
    // second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secured);
        ReliabilityLayer layer;
        layer.SetSecurity(&provider, provider.CreateConnectionSecurity());
        layer.Reset(true, 576, c.secured);
        EXPECT_EQ(c.mtu, layer.congestionManager.GetMTU());
        EXPECT_EQ(c.budget, layer.GetMaxDatagramSizeExcludingMessageHeaderBytes());
        // Datagram 0 with one RELIABLE message of one byte.
        Bytes datagram = {0x80, 0, 0, 0, 0x40, 0x00, 0x08, 0, 0, 0, 0x86};
        DataStructures::List<PluginInterface2*> plugins;
        BitStream scratch;
        EXPECT_EQ(c.taken,
                  layer.HandleSocketReceiveFromConnectedPlayer(
                      reinterpret_cast<char*>(datagram.data()), static_cast<uint32_t>(datagram.size()),
                      SystemAddress("127.0.0.1", 9), plugins, 576, nullptr, GetTimeUS(), scratch));
        // A refused datagram is not queued for acknowledgement, and Receive then returns 0 bits
        // with the pointer still null.
        EXPECT_EQ(c.taken, layer.AreAcksWaiting());
        unsigned char* data = nullptr;
        const uint32_t bits = layer.Receive(&data);
        EXPECT_EQ(c.taken ? 8u : 0u, bits);
        if (data != nullptr) {
            EXPECT_EQ(0x86, data[0]);
            rudpFree_Ex(data, __FILE__, __LINE__);
        }
    }
    // Each layer is destroyed at the end of its loop pass, and by then the connection object it
    // was given must be gone too, also in the row where security was off.
    EXPECT_EQ(0, provider.LiveObjects());
}

TEST(SendTest, LargeMessagesSplitToTheMtuAndTravelReliably) {
    LayerLink link(1, 576);
    EXPECT_EQ(548u, link.a.layer.congestionManager.GetMTU());
    EXPECT_EQ(539u, link.a.layer.GetMaxDatagramSizeExcludingMessageHeaderBytes());
    Bytes big(1000);
    // Since 7 is odd the pattern repeats only every 256 bytes, and the second piece starts at 516,
    // so pieces joined in the wrong order would give other bytes.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    // Split pieces go out as RELIABLE even for an UNRELIABLE message, since one lost piece would
    // spoil the whole. The 1000 bytes become 516 and 484, the longer piece staying 23 bytes under
    // the budget of 539.
    ASSERT_TRUE(Queue(link.a, big, UNRELIABLE, link.Now()));
    link.UpdateOnly(link.a, 10000);
    const std::vector<Bytes> datagrams = LayerLink::TakeSent(link.a);
    const std::vector<ParsedMessage> pieces = DataMessages(datagrams);
    // Handing these over directly gives B the first copy of the message; the stepping loop further
    // down adds the second, which is why two are expected there.
    for (const Bytes& datagram : datagrams) {
        link.Deliver(link.b, datagram);
    }
    ASSERT_EQ(2u, pieces.size());
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(RELIABLE, pieces[i].wireReliability);
        EXPECT_EQ(2u, pieces[i].splitCount);
        EXPECT_EQ(i, pieces[i].splitIndex);
        EXPECT_EQ(pieces[0].splitId, pieces[i].splitId);
    }
    EXPECT_EQ(516u * 8, pieces[0].bits);
    EXPECT_EQ(484u * 8, pieces[1].bits);

    // With a receipt: reliable pieces, one receipt once the last piece is acknowledged.
    ASSERT_TRUE(Queue(link.a, big, UNRELIABLE_WITH_ACK_RECEIPT, link.Now(), HIGH_PRIORITY, 0, 99));
    std::vector<Bytes> atB, atA;
    for (int i = 0; i < 20; ++i) {
        link.Step();
        for (Bytes& m : link.b.Drain())
            atB.push_back(std::move(m));
        for (Bytes& m : link.a.Drain())
            atA.push_back(std::move(m));
    }
    EXPECT_EQ((std::vector<Bytes>{big, big}), atB);
    // The receipt is the byte 14 followed by the receipt number in four bytes, low byte first. The
    // earlier message asked for no receipt, so it adds nothing.
    EXPECT_EQ((std::vector<Bytes>{{14, 99, 0, 0, 0}}), atA);
}

TEST(SendTest, PrioritiesOrderTheSendingAndChannelsNumberTheMessages) {
    LayerLink link(1);
    const uint64_t now = link.Now();
    Queue(link.a, {1}, RELIABLE, now);
    Queue(link.a, {2}, RELIABLE, now);
    Queue(link.a, {3}, RELIABLE, now);
    Queue(link.a, {4}, RELIABLE, now, LOW_PRIORITY);
    // Message 5 is queued after four others and still leaves first, because IMMEDIATE_PRIORITY
    // goes ahead of the rest. The six LOW_PRIORITY messages leave last, in the order they were
    // queued.
    Queue(link.a, {5}, RELIABLE, now, IMMEDIATE_PRIORITY);
    const PacketReliability kinds[] = {RELIABLE_ORDERED, RELIABLE_ORDERED, RELIABLE_SEQUENCED,
                                       RELIABLE_SEQUENCED, RELIABLE_ORDERED};
    for (uint8_t i = 0; i < 5; ++i) {
        Queue(link.a, {static_cast<uint8_t>(10 + i)}, kinds[i], now, LOW_PRIORITY, 3);
    }
    link.UpdateOnly(link.a, 10000);
    const std::vector<ParsedMessage> sent = DataMessages(LayerLink::TakeSent(link.a));
    ASSERT_EQ(10u, sent.size());
    Bytes order;
    for (const ParsedMessage& m : sent)
        order.push_back(m.data[0]);
    // The first two high-priority messages share a weight.
    std::sort(order.begin() + 1, order.begin() + 3);
    EXPECT_EQ((Bytes{5, 1, 2, 3, 4, 10, 11, 12, 13, 14}), order);
    // An ordered message takes the channel's next ordering index, while a sequenced one carries
    // that index without using it up: 0, 1, then 2 for both sequenced messages and for the ordered
    // one after them. The sequencing index counts inside that run, 0 then 1. The channel's
    // messages start at sent[5], behind the five queued on channel 0.
    const uint32_t ordering[] = {0, 1, 2, 2, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(3, sent[5 + i].channel);
        EXPECT_EQ(ordering[i], sent[5 + i].orderingIndex) << i;
    }
    EXPECT_EQ(0u, sent[7].sequencingIndex);
    EXPECT_EQ(1u, sent[8].sequencingIndex);
}

TEST(SendTest, StatisticsCountResentShare) {
    LayerLink link(1);
    EXPECT_EQ(0.0f, Stats(link.a).packetLossTotal);
    EXPECT_EQ(0.0f, Stats(link.a).packetLossLastSecond);
    bool first = true;
    link.a.outgoing.dropIf = [&first](const Bytes& datagram) {
        const bool drop = first && KindOf(datagram) == Kind::Data;
        first = first && !drop;
        return drop;
    };
    // Four 25-byte messages in four datagrams; the first is lost and resent once.
    for (int i = 0; i < 4; ++i) {
        Queue(link.a, Bytes(25, static_cast<uint8_t>(i)), RELIABLE, link.Now());
        // A step after each Queue puts each message in a datagram of its own, so the later ones
        // reveal the gap left by the first.
        link.Step();
    }
    for (int i = 0; i < 300 && link.a.layer.IsOutgoingDataWaiting(); ++i)
        link.Step();
    const RudpStatistics stats = Stats(link.a);
    EXPECT_EQ(100u, stats.totals[MESSAGE_BYTES_SENT]);
    EXPECT_EQ(25u, stats.totals[MESSAGE_BYTES_RESENT]);
    // The share is taken of everything sent, resends included: 25 / (100 + 25) = 0.2, not 25 /
    // 100.
    EXPECT_FLOAT_EQ(0.2f, stats.packetLossTotal);
    EXPECT_EQ(100u, stats.totals[MESSAGE_BYTES_PUSHED]);
    EXPECT_EQ(4u, link.b.Drain().size());
}

// --- The update pass ----------------------------------------------------------------

TEST(UpdateTest, UnacknowledgedMessageIsResentAfterTheTimeout) {
    LayerLink link(1);
    // Nothing from A arrives, so no acknowledgement gives a round-trip sample and the time-out
    // stays at the 2 s used before the first one. Passes are 10 ms: 198 after the first send make
    // 1.98 s, and three more reach past 2 s. The last run of 200 shows that the wait is not
    // doubled after a resend.
    link.a.outgoing.drop = 1.0;
    Queue(link.a, {7}, RELIABLE, link.Now());
    link.Step();  // first send
    link.Run(198);
    ASSERT_EQ(1u, link.a.plugin.sends.size()) << "no resend before 2 s";
    link.Run(3);
    ASSERT_EQ(2u, link.a.plugin.sends.size());
    EXPECT_EQ(2u, link.a.plugin.sends[1].timesSent);
    EXPECT_EQ(link.a.plugin.sends[0].messageNumber, link.a.plugin.sends[1].messageNumber);
    link.Run(200);
    EXPECT_EQ(3u, link.a.plugin.sends.size()) << "again after the next time-out";
}

TEST(UpdateTest, StaleUnreliableMessagesAreNeverSent) {
    LayerLink link(1);
    link.a.layer.SetUnreliableTimeout(100);
    Queue(link.a, {1}, UNRELIABLE, link.Now());
    Queue(link.a, {2}, UNRELIABLE_SEQUENCED, link.Now());
    // 150 ms go by before the first pass, more than the 100 ms allowed, so both kinds are
    // discarded from the queue. The third message waits only 10 ms and is sent with the same limit
    // in force.
    link.UpdateOnly(link.a, 150000);
    EXPECT_TRUE(DataMessages(LayerLink::TakeSent(link.a)).empty());
    EXPECT_FALSE(link.a.layer.IsOutgoingDataWaiting());
    Queue(link.a, {3}, UNRELIABLE, link.Now());
    link.UpdateOnly(link.a, 10000);
    EXPECT_EQ(1u, DataMessages(LayerLink::TakeSent(link.a)).size());
}

TEST(UpdateTest, AllPendingAcknowledgementsLeaveInOnePass) {
    LayerLink link(1);
    Bytes one = {1};
    // The numbers run without a gap, so no NAK is due, and the one range of 1500 is cut after 1000
    // numbers: 0 to 999, then 1000 to 1499.
    for (uint32_t n = 0; n < 1500; ++n) {
        link.Deliver(link.b, DataDatagram(n, {MessageRecord(UNRELIABLE, 0, one)}));
    }
    link.UpdateOnly(link.b, 10000);
    const std::vector<Bytes> sent = LayerLink::TakeSent(link.b);
    ASSERT_EQ(2u, sent.size()) << "nothing but acknowledgements";
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 999}}), Parse(sent[0]).ranges);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1000, 1499}}), Parse(sent[1]).ranges);
    EXPECT_EQ(1500u, link.b.Drain().size());
    const RudpStatistics stats = Stats(link.b);
    EXPECT_EQ(1500u, stats.datagramsReceived);
    EXPECT_EQ(2u, stats.datagramsSent);
    EXPECT_EQ(2u, stats.acknowledgementDatagramsSent);
    EXPECT_EQ(1u, stats.updatePasses);
}

struct TimeoutCase {
    const char* name;
    uint32_t arrivalMs;  // library ms clock when the last datagram arrived
    uint64_t askMs;
    bool timedOut;
};

class AckTimeoutTest : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(AckTimeoutTest, ModularMillisecondDifference) {
    const TimeoutCase& c = GetParam();
    LayerLink link(1, 1492, uint64_t{c.arrivalMs} * 1000);
    link.Deliver(link.a, {0x80, 0, 0, 0});  // any datagram counts as an arrival
    EXPECT_EQ(c.timedOut, link.a.layer.AckTimeout(c.askMs));
}

// The limit is 10000 ms, and exactly that much is not yet over. NEAR_WRAP + 9000 is 2^32 + 6999,
// and only the difference modulo 2^32 gives the 9000 that really passed. Asking with a time before
// the arrival yields a huge modular difference, which has to read as a clock running behind and
// not as a time-out; the two cases with an earlier clock hold that.
const uint32_t NEAR_WRAP = 0xFFFFFFFFu - 2000;
INSTANTIATE_TEST_SUITE_P(
    Cases, AckTimeoutTest,
    ::testing::Values(TimeoutCase{"within", 50000, 60000, false},
                      TimeoutCase{"just_over", 50000, 60001, true},
                      TimeoutCase{"arrival_read_later", 50000, 45000, false},
                      TimeoutCase{"clock_stepped_back", 5000000, 50000, false},
                      TimeoutCase{"across_the_wrap", NEAR_WRAP, uint64_t{NEAR_WRAP} + 9000, false},
                      TimeoutCase{"over_across_the_wrap", NEAR_WRAP, uint64_t{NEAR_WRAP} + 10001, true}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.name;
}

// --- Receiving ---------------------------------------------------------------------

TEST(ReceiveTest, GapsAreAskedForAndFilledLater) {
    LayerLink link(1);
    Bytes one = {1}, two = {2}, three = {3}, four = {4};
    link.Deliver(link.b, DataDatagram(0, {MessageRecord(RELIABLE, 0, one)}));
    link.Deliver(link.b, DataDatagram(1, {MessageRecord(RELIABLE, 1, two)}));
    // Datagram 3 while 2 is expected opens the gap. The next pass acknowledges what came and asks
    // for 2 once; after 2 has arrived, no NAK follows. RELIABLE messages are not held back for
    // order, so the fourth is handed up before the third.
    link.Deliver(link.b, DataDatagram(3, {MessageRecord(RELIABLE, 3, four)}));
    link.UpdateOnly(link.b, 10000);
    std::vector<Bytes> sent = LayerLink::TakeSent(link.b);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {3, 3}}), Ranges(sent, Kind::Ack));
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}), Ranges(sent, Kind::Nak));
    link.Deliver(link.b, DataDatagram(2, {MessageRecord(RELIABLE, 2, three)}));
    link.UpdateOnly(link.b, 10000);
    sent = LayerLink::TakeSent(link.b);
    // Each number is acknowledged once.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{2, 2}}), Ranges(sent, Kind::Ack));
    EXPECT_TRUE(Ranges(sent, Kind::Nak).empty());
    EXPECT_EQ((std::vector<Bytes>{one, two, four, three}), link.b.Drain());
}

struct HoleCase {
    const char* name;
    std::vector<uint32_t> numbers;  // message numbers in arrival order
    size_t delivered;
    const char* notification;  // or null
};

class DuplicateFilterTest : public ::testing::TestWithParam<HoleCase> {};

TEST_P(DuplicateFilterTest, ReliableNumbersArriveOnce) {
    const HoleCase& c = GetParam();
    LayerLink link(1);
    Bytes data = {9};
    // Datagram numbers rise by one so that no datagram gap interferes; only the message numbers
    // repeat or jump.
    uint32_t datagram = 0;
    for (uint32_t number : c.numbers) {
        link.Deliver(link.b, DataDatagram(datagram++, {MessageRecord(RELIABLE, number, data)}));
    }
    EXPECT_EQ(c.delivered, link.b.Drain().size());
    // Each message holds one byte, so the ignored bytes count the refused messages: eight arrivals
    // with seven delivered give 1.
    EXPECT_EQ(c.numbers.size() - c.delivered, Stats(link.b).totals[MESSAGE_BYTES_RECEIVED_IGNORED]);
    if (c.notification != nullptr) {
        EXPECT_TRUE(link.b.plugin.Saw(c.notification));
    } else {
        EXPECT_TRUE(link.b.plugin.notifications.empty());
    }
}

// After 0 to 6 the filter expects 7, so the second 5 lies behind its base and is reported; in {5,
// 5} the base is still 0 and the copy is dropped silently. A jump to 1000000 is allowed and leaves
// room for the late 3, while 1000001 is refused.
INSTANTIATE_TEST_SUITE_P(Cases, DuplicateFilterTest,
                         ::testing::Values(HoleCase{"twice", {5, 5}, 1, nullptr},
                                           HoleCase{"behind_the_base",
                                                    {0, 1, 2, 3, 4, 5, 6, 5},
                                                    7,
                                                    "holeCount > typeRange/(DatagramSequenceNumberType) 2"},
                                           HoleCase{"too_far_ahead", {1000001}, 0, "holeCount > 1000000"},
                                           HoleCase{"far_but_allowed", {1000000, 3, 1000000}, 2, nullptr}),
                         [](const ::testing::TestParamInfo<HoleCase>& info) { return info.param.name; });

void PrintTo(const HoleCase& c, std::ostream* out) {
    *out << c.name;
}

// Used for sequenced messages too. Everything goes to channel 2, so the calls within one test
// build on the same ordering state.
InternalPacket Ordered(PacketReliability kind, uint32_t number, uint32_t ordering, uint32_t sequencing,
                       Bytes& data) {
    InternalPacket record = MessageRecord(kind, number, data);
    record.orderingIndex = uint24_t(ordering);
    record.sequencingIndex = uint24_t(sequencing);
    record.orderingChannel = 2;
    return record;
}

TEST(ReceiveTest, OrderedAndSequencedDelivery) {
    LayerLink link(1);
    Bytes o0 = {0}, o1 = {1}, o2 = {2};
    link.Deliver(link.b, DataDatagram(0, {Ordered(RELIABLE_ORDERED, 0, 0, 0, o0)}));
    link.Deliver(link.b, DataDatagram(1, {Ordered(RELIABLE_ORDERED, 1, 2, 0, o2)}));
    EXPECT_EQ((std::vector<Bytes>{o0}), link.b.Drain()) << "index 2 waits";
    link.Deliver(link.b, DataDatagram(2, {Ordered(RELIABLE_ORDERED, 2, 1, 0, o1)}));
    EXPECT_EQ((std::vector<Bytes>{o1, o2}), link.b.Drain());

    // Sequenced at the expected ordering index 3: newer only.
    Bytes s0 = {10}, s1 = {11}, s2 = {12};
    // s2 moves the run past sequencing index 1, so s1 is too old by then and is dropped, not held
    // back. Sharing one datagram fixes their order of arrival.
    link.Deliver(link.b, DataDatagram(3, {Ordered(UNRELIABLE_SEQUENCED, 0, 3, 0, s0),
                                          Ordered(UNRELIABLE_SEQUENCED, 0, 3, 2, s2),
                                          Ordered(UNRELIABLE_SEQUENCED, 0, 3, 1, s1)}));
    EXPECT_EQ((std::vector<Bytes>{s0, s2}), link.b.Drain());

    // A sequenced message of index 4 waits for the ordered 3, then leaves
    // before the ordered 4, and a later copy of it is too old.
    Bytes early = {20}, o3 = {3}, o4 = {4};
    link.Deliver(link.b, DataDatagram(4, {Ordered(RELIABLE_SEQUENCED, 3, 4, 0, early)}));
    link.Deliver(link.b, DataDatagram(5, {Ordered(RELIABLE_ORDERED, 4, 4, 0, o4)}));
    EXPECT_TRUE(link.b.Drain().empty());
    link.Deliver(link.b, DataDatagram(6, {Ordered(RELIABLE_ORDERED, 5, 3, 0, o3)}));
    EXPECT_EQ((std::vector<Bytes>{o3, early, o4}), link.b.Drain());
    // After the ordered 4 a new sequenced run starts at 0.
    Bytes next = {21};
    link.Deliver(link.b, DataDatagram(7, {Ordered(RELIABLE_SEQUENCED, 6, 5, 0, next)}));
    EXPECT_EQ((std::vector<Bytes>{next}), link.b.Drain());

    // A waiting sequenced message deep into its run still leaves before the
    // ordered message of its index.
    Bytes o5 = {5}, o6 = {6}, late = {22};
    // However large the sequencing index is, it must not outweigh the ordering index: even
    // 0x100000 has to stay ahead of the ordered 6 and behind the ordered 5.
    link.Deliver(link.b, DataDatagram(8, {Ordered(RELIABLE_SEQUENCED, 7, 6, 0x100000, late)}));
    link.Deliver(link.b, DataDatagram(9, {Ordered(RELIABLE_ORDERED, 8, 6, 0, o6)}));
    link.Deliver(link.b, DataDatagram(10, {Ordered(RELIABLE_ORDERED, 9, 5, 0, o5)}));
    EXPECT_EQ((std::vector<Bytes>{o5, late, o6}), link.b.Drain());
}

// All pieces share split id 11, so within one link they belong to the same message. The message
// number is separate from the piece index and must be new for a piece to pass the duplicate
// filter.
InternalPacket Piece(uint32_t number, Bytes& data, uint32_t count, uint32_t index) {
    InternalPacket piece = MessageRecord(RELIABLE, number, data);
    piece.splitPacketId = 11;
    piece.splitPacketCount = count;
    piece.splitPacketIndex = index;
    return piece;
}

TEST(ReceiveTest, SplitMessageIsDeliveredOnceWhole) {
    LayerLink link(1);
    Bytes p0 = {1, 2}, p1 = {3, 4}, p2 = {5};
    link.Deliver(link.b, DataDatagram(0, {Piece(2, p2, 3, 2)}));
    link.Deliver(link.b, DataDatagram(1, {Piece(0, p0, 3, 0)}));
    // Number 5 is new, so the duplicate filter lets this copy through and the split assembly has
    // to recognise index 0 itself. Counted as a third piece, it would complete the message with
    // piece 1 still absent.
    link.Deliver(link.b, DataDatagram(2, {Piece(5, p0, 3, 0)}));  // another copy of piece 0
    EXPECT_TRUE(link.b.Drain().empty());
    link.Deliver(link.b, DataDatagram(3, {Piece(1, p1, 3, 1)}));
    EXPECT_EQ((std::vector<Bytes>{{1, 2, 3, 4, 5}}), link.b.Drain());
    // No update pass has run in this test; completing the message is enough to send the
    // acknowledgements.
    EXPECT_FALSE(LayerLink::TakeSent(link.b).empty()) << "acknowledged at once";
}

TEST(ReceiveTest, SplitProgressRecords) {
    LayerLink link(1);
    link.b.layer.SetSplitMessageProgressInterval(2);
    Bytes piece = {0xC0, 0xDE};
    for (uint32_t i = 0; i < 5; ++i) {
        link.Deliver(link.b, DataDatagram(i, {Piece(i, piece, 5, i)}));
    }
    const std::vector<Bytes> out = link.b.Drain();
    ASSERT_EQ(3u, out.size());
    for (uint32_t k = 0; k < 2; ++k) {
        // Records come after two and after four pieces; the fifth completes the message, so the
        // third output is its 10 bytes. A record is the byte 30, three 32-bit values in the
        // machine's byte order and the bytes of a piece, 15 in all.
        const uint32_t received = 2 * (k + 1);
        Bytes expected = {30};
        for (uint32_t value : {received, 5u, 2u}) {
            Bytes raw(4);
            std::memcpy(raw.data(), &value, 4);
            expected.insert(expected.end(), raw.begin(), raw.end());
        }
        expected.insert(expected.end(), piece.begin(), piece.end());
        EXPECT_EQ(expected, out[k]);
    }
    EXPECT_EQ(10u, out[2].size());
}

TEST(ReceiveTest, AcknowledgementsAndNegativeAcknowledgements) {
    LayerLink link(1);
    // An address that is not null, used only for comparison, to show that an empty Receive leaves
    // the caller's pointer alone.
    unsigned char* untouched = reinterpret_cast<unsigned char*>(&link);
    EXPECT_EQ(0u, link.a.layer.Receive(&untouched));
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&link), untouched);

    // A datagram of unreliable messages gives no round-trip sample; one with
    // an unreliable receipt gives its receipt.
    Queue(link.a, {1}, UNRELIABLE, link.Now());
    link.Run(3);
    // -1 means that there is no sample yet, although three passes are enough for an
    // acknowledgement to return, as the receipt below shows.
    EXPECT_EQ(-1.0, link.a.layer.congestionManager.GetEstimatedRtt());
    Queue(link.a, {2}, UNRELIABLE_WITH_ACK_RECEIPT, link.Now(), HIGH_PRIORITY, 0, 5);
    link.Run(3);
    EXPECT_EQ((std::vector<Bytes>{{14, 5, 0, 0, 0}}), link.a.Drain());

    // A NAK makes the message due at once, long before its time-out.
    bool first = true;
    link.a.outgoing.dropIf = [&first](const Bytes& datagram) {
        const bool drop = first && KindOf(datagram) == Kind::Data;
        first = first && !drop;
        return drop;
    };
    link.b.Drain();
    Queue(link.a, {3}, RELIABLE, link.Now());
    link.Step();
    // The datagram of this second message is what makes B see that one is missing; without it the
    // first would wait for its time-out. It is delivered ahead of {3} because RELIABLE keeps no
    // order.
    Queue(link.a, {4}, RELIABLE, link.Now());
    link.Run(4);
    EXPECT_EQ((std::vector<Bytes>{{4}, {3}}), link.b.Drain());
    // A NAK for a datagram never sent changes nothing.
    DataStructures::RangeList<uint24_t> ranges;
    ranges.Insert(uint24_t(4000));
    BitStream nak;
    DatagramHeaderFormat header;
    header.isValid = header.isNAK = true;
    header.Serialize(&nak);
    ranges.SerializeAndClear(&nak, 8000, 1000);
    link.Deliver(link.a, Bytes(nak.GetData(), nak.GetData() + nak.GetNumberOfBytesUsed()));
    link.UpdateOnly(link.a, 10000);
    EXPECT_TRUE(DataMessages(LayerLink::TakeSent(link.a)).empty());
}

TEST(ReceiveTest, BadDatagramsAreDroppedAndReported) {
    struct BadCase {
        Bytes datagram;
        const char* notification;
        bool result;
    };
    // The result does not tell whether a datagram was usable: broken acknowledgement and NAK lists
    // give false, while the other cases are dropped and still give true. The notification is what
    // tells them apart.
    const std::vector<BadCase> cases = {
        {{0x80, 0x00}, "length <= 2 || buffer == 0", true},
        {{0x00, 0x00, 0x00, 0x00}, "dhf.isValid==false", true},
        {{0xC0, 0x00}, "length <= 2 || buffer == 0", true},
        {{0xC0, 0x00, 0x01, 0x00}, "incomingAcks.Deserialize failed", false},
        {{0xA0, 0x00, 0x01, 0x00, 0x01}, "incomingNAKs.Deserialize failed", false},
        {{0xC0, 0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF}, "minIndex or maxIndex has invalid value", false},
        {{0xC0, 0x00, 0x02, 0x00, 0x05, 0, 0, 0x09, 0, 0, 0x00, 0x07, 0, 0, 0x08, 0, 0},
         "ovelapped ranges",
         false},
        {{0x80, 0x10, 0x00, 0x00, 0x40}, "CreateInternalPacketFromBitStream failed", true},
        {{0x80, 0x70, 0xEA, 0x00, 0x00, 0x00, 0x08, 0xAB}, "congestionManager.OnGotPacket failed", true},
    };
    // A fresh link per case keeps the state and notifications of one bad datagram away from the
    // next. The case is copied because the handler takes a writable buffer.
    for (BadCase c : cases) {
        LayerLink link(1);
        const bool result = link.a.layer.HandleSocketReceiveFromConnectedPlayer(
            reinterpret_cast<char*>(c.datagram.data()), static_cast<uint32_t>(c.datagram.size()),
            link.b.address, link.a.plugins, 1492, &link.a.socket, link.Now(), link.a.scratch);
        EXPECT_EQ(c.result, result) << c.notification;
        EXPECT_TRUE(link.a.plugin.Saw(c.notification)) << c.notification;
        EXPECT_TRUE(link.a.Drain().empty());
    }
}

}  // namespace
}  // namespace MorviaRudp
