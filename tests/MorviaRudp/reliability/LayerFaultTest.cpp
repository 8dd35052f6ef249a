// What a remote peer cannot do to a layer: bad split pieces, held-back
// ordering indexes, numbers near the 24-bit wrap, and clocks that wrap or
// step back.

#include <algorithm>
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"

namespace MorviaRudp {
namespace {

using layerlink::Bytes;
using layerlink::DataDatagram;
using layerlink::DataNumber;
using layerlink::Kind;
using layerlink::KindOf;
using layerlink::LayerLink;
using layerlink::MessageRecord;
using layerlink::Parse;
using layerlink::Side;

// The record only points at `data`, so the caller keeps those bytes alive until DataDatagram has
// written them out. `bits` may end inside a byte, which is how the tests make pieces that do not
// fill their last byte; 0 would stand for the whole of `data`.
InternalPacket Piece(uint32_t messageNumber, Bytes& data, uint32_t bits, uint16_t id, uint32_t count,
                     uint32_t index) {
    InternalPacket piece = MessageRecord(RELIABLE, messageNumber, data, bits);
    piece.splitPacketId = id;
    piece.splitPacketCount = count;
    piece.splitPacketIndex = index;
    return piece;
}

// Send takes its length in bits, hence the size times 8. A failed ASSERT_TRUE returns from this
// helper alone: the test is marked failed, but its caller runs on.
void SendBytes(Side& side, const Bytes& bytes, PacketReliability reliability, uint64_t now,
               uint32_t receipt = 0) {
    ASSERT_TRUE(side.layer.Send(reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data())),
                                static_cast<uint32_t>(bytes.size() * 8), HIGH_PRIORITY, reliability, 0, true,
                                1492, now, receipt));
}

TEST(SplitReassemblyFaultTest, PiecesThatCouldOverrunTheBlockAreDropped) {
    LayerLink link(1);
    // Three pieces of 9 bits: end to end they would need 6 bytes of a 4-byte block.
    Bytes bits9 = {0xFF, 0x80};
    // The total of 27 bits rounds up to 4 bytes, while each piece of 9 bits occupies 2 whole
    // bytes, so copying piece by piece would reach byte 6.
    link.Deliver(link.b, DataDatagram(0, {Piece(0, bits9, 9, 1, 3, 0), Piece(1, bits9, 9, 1, 3, 1),
                                          Piece(2, bits9, 9, 1, 3, 2)}));
    EXPECT_TRUE(link.b.Drain().empty());

    // A whole-byte message with an odd last piece still arrives byte for byte.
    Bytes first = {1, 2, 3}, last = {4, 0x80};
    // Here 24 + 9 = 33 bits round up to 5 bytes, and the pieces take 3 + 2 = 5, so the copy fits
    // exactly. A new split id keeps this message apart from the dropped one, and message numbers
    // go on from 3 so that none repeats.
    link.Deliver(link.b, DataDatagram(1, {Piece(3, first, 24, 2, 2, 0), Piece(4, last, 9, 2, 2, 1)}));
    const std::vector<Bytes> delivered = link.b.Drain();
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ((Bytes{1, 2, 3, 4, 0x80}), delivered[0]);
}

TEST(SplitReassemblyFaultTest, EveryPieceMustCarryTheFirstCount) {
    LayerLink link(1);
    Bytes a = {0xA1, 0xA2}, stray = {0xEE}, b = {0xB1};
    link.Deliver(link.b, DataDatagram(0, {Piece(0, a, 16, 3, 2, 0)}));
    // Pieces of the same id claiming another count are not filed.
    link.Deliver(link.b, DataDatagram(1, {Piece(1, stray, 8, 3, 3, 1), Piece(2, stray, 8, 3, 3, 2)}));
    EXPECT_TRUE(link.b.Drain().empty());
    // The piece that really belongs to the message still completes it. Were a stray filed, 0xEE
    // would show up in the result or index 1 would already be taken.
    link.Deliver(link.b, DataDatagram(2, {Piece(3, b, 8, 3, 2, 1)}));
    const std::vector<Bytes> delivered = link.b.Drain();
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ((Bytes{0xA1, 0xA2, 0xB1}), delivered[0]);
}

std::atomic<size_t> largestAllocation{0};
// Keeps the largest size asked for. When the exchange fails, `seen` is reloaded with the stored
// value, so the loop ends as soon as this size is stored or a size at least as large is already
// there.
void* RecordingMalloc(size_t size, const char*, unsigned int) {
    size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    return malloc(size);
}

TEST(SplitReassemblyFaultTest, RemoteChosenCountReservesNothing) {
    LayerLink link(1);
    Bytes piece(64, 0x5A);
    const MallocExFn previous = GetMalloc_Ex();
    largestAllocation = 0;
    // The hook is in place only around the deliveries and is taken out before the checks, so
    // setting up the link does not count and later blocks go through the previous allocator again.
    SetMalloc_Ex(RecordingMalloc);
    for (uint32_t count : {0xFFFFFFF0u, ReliabilityLayer::MAX_SPLIT_PACKET_COUNT + 1, 40000000u}) {
        link.Deliver(link.b, DataDatagram(count & 0xFF, {Piece(count & 0xFFF, piece, 512, 4, count, 7)}));
    }
    SetMalloc_Ex(previous);
    // Real data is 64 bytes per piece. For the count 40000000, a table with even one byte per
    // claimed piece would need 40,000,000 bytes, far over this bound of 1,048,576.
    EXPECT_LT(largestAllocation.load(), size_t{1} << 20);
    EXPECT_TRUE(link.b.Drain().empty());
}

TEST(SplitReassemblyFaultTest, PiecesOfMixedKindsDeliverAsTheFirstPiece) {
    LayerLink link(1);
    Bytes a = {0xA1}, b = {0xB1};
    // Each round has its own split id and its own pair of message numbers (2 * last and 2 * last +
    // 1), so no round can complete or duplicate another's message.
    for (PacketReliability last : {RELIABLE_ORDERED, RELIABLE_SEQUENCED, UNRELIABLE_SEQUENCED}) {
        const uint16_t id = static_cast<uint16_t>(10 + last);
        InternalPacket first = Piece(2 * last, a, 8, id, 2, 0);
        first.reliability = RELIABLE;  // unordered: no channel of its own
        InternalPacket second = Piece(2 * last + 1, b, 8, id, 2, 1);
        second.reliability = last;
        // Only the second piece names a channel and an ordered or sequenced kind. The message must
        // come out at once under the first piece's RELIABLE, not wait or be discarded by the rules
        // of channel 3.
        second.orderingChannel = 3;
        link.Deliver(link.b, DataDatagram(last, {first, second}));
        EXPECT_EQ((std::vector<Bytes>{{0xA1, 0xB1}}), link.b.Drain()) << last;
    }
}

TEST(SplitReassemblyFaultTest, UnfinishedMessagesHoldBoundedMemory) {
    LayerLink link(1);
    // At 512 bytes a piece, at most 128 pieces fit in 65,536 bytes. The 2000 opened below carry
    // 1,024,000 bytes, so old ones have to give way to new ones.
    link.b.layer.SetSplitBytesLimitForTesting(64 * 1024);
    Bytes data(512, 0x5A);
    uint32_t number = 0;
    // `number` serves as both datagram and message number and grows with each call, so no piece
    // can be taken for a duplicate of an earlier one.
    auto deliver = [&](uint16_t id, uint32_t count, uint32_t index) {
        link.Deliver(link.b, DataDatagram(number, {Piece(number, data, 4096, id, count, index)}));
        ++number;
    };
    // A remote opens far more messages than the limit holds and never ends them.
    for (uint16_t id = 0; id < 2000; ++id) {
        deliver(id, 2, 0);
    }
    deliver(0, 2, 1);  // long dropped
    EXPECT_TRUE(link.b.Drain().empty());
    deliver(1999, 2, 1);  // the newest is still held
    deliver(3000, 2, 0);
    deliver(3000, 2, 1);
    // Ids 1999 and 3000 each join two pieces of 512 bytes into 1024. Id 0 adds nothing, as its
    // first piece is gone and the second alone cannot complete it.
    EXPECT_EQ(std::vector<Bytes>(2, Bytes(1024, 0x5A)), link.b.Drain());

    // One message larger than the limit is dropped as it grows past it.
    for (uint32_t index = 0; index < 200; ++index) {
        // All 200 pieces would come to 102,400 bytes, which passes the limit of 65,536 before the
        // last one arrives.
        deliver(4000, 200, index);
    }
    EXPECT_TRUE(link.b.Drain().empty());
    // The layer still reassembles after that.
    deliver(4001, 2, 0);
    deliver(4001, 2, 1);
    EXPECT_EQ(1u, link.b.Drain().size());
}

class CountingLogger : public LoggerInterface {
public:
    // Counts entries at Warning or above. ShouldLog accepts every level, so nothing is filtered
    // out before it gets here.
    void Log(LogLevel level, const char*) override { warnings += level >= Warning ? 1 : 0; }
    bool ShouldLog(LogLevel) override { return true; }
    int warnings = 0;
};

TEST(OrderingHeapFaultTest, HeldBackIndexClosesTheConnectionWithinTheCap) {
    constexpr uint64_t LIMIT = 64 * 1024;
    constexpr uint32_t CHANNELS = 4;
    LayerLink link(1);
    CountingLogger logger;
    // The layer keeps using this logger while the test runs, and `logger` is destroyed before
    // `link` because it is declared later. It therefore has to be detached at the end of the test.
    link.b.layer.GetLogger().SetLoggerInterface(&logger);
    link.b.layer.SetOrderingBytesLimitForTesting(LIMIT);
    Bytes data(1000, 0x5A);
    uint32_t number = 0;
    auto deliver = [&](uint32_t channel, uint32_t orderingIndex) {
        InternalPacket message = MessageRecord(RELIABLE_ORDERED, number, data);
        message.orderingChannel = static_cast<uint8_t>(channel);
        message.orderingIndex = uint24_t(orderingIndex);
        link.Deliver(link.b, DataDatagram(number, {message}));
        ++number;
    };
    // Every channel's index 0 is held back; the rest come, spread over the channels.
    for (uint32_t index = 1; index <= 100; ++index) {
        // Going round the channels shows that the limit covers all of them together: 400 messages
        // of 1000 bytes are about six times the 65,536 allowed, while one channel's share is only
        // 100,000.
        for (uint32_t channel = 0; channel < CHANNELS; ++channel) {
            deliver(channel, index);
        }
        EXPECT_LE(link.b.layer.GetOrderingBytesHeldForTesting(), LIMIT);
    }
    EXPECT_TRUE(link.b.Drain().empty());
    EXPECT_TRUE(link.b.layer.IsDeadConnection());
    // The held total has to end within 2200 bytes of the limit, at 63,337 or more, so the
    // connection is closed because the room ran out and not early. The single warning shows that
    // later refusals are not logged one by one.
    EXPECT_GT(link.b.layer.GetOrderingBytesHeldForTesting(), LIMIT - 2 * 1100);
    EXPECT_EQ(1, logger.warnings);

    // What was held is still accounted for when the missing ones come.
    for (uint32_t channel = 0; channel < CHANNELS; ++channel) {
        deliver(channel, 0);
    }
    const size_t delivered = link.b.Drain().size();
    // The four index 0 messages release what was held behind them, so between 41 and 63 held
    // messages must come out. As 65 bare payloads of 1000 bytes would fit the limit, the upper
    // bound also requires that more than the payload is charged for each.
    EXPECT_GT(delivered, CHANNELS + 40);
    EXPECT_LT(delivered, CHANNELS + 64);
    EXPECT_EQ(0u, link.b.layer.GetOrderingBytesHeldForTesting());
    link.b.layer.GetLogger().SetLoggerInterface(nullptr);
}

// Runs `count` reliable ordered messages, one datagram each, with the first
// copy of the data datagrams numbered in `dropped` lost; numbers start at `start`.
struct WrapCase {
    const char* name;
    uint32_t start;
    std::vector<uint32_t> dropped;
};

// GoogleTest finds this by its name and prints the case name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.name;
}

class NumberWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(NumberWrapTest, DatagramNumbersWrapAsTheSenderGivesThem) {
    const WrapCase& c = GetParam();
    LayerLink link(3);
    // Both ends must start at the same number; otherwise the receiver would see the first datagram
    // as a huge jump.
    link.a.layer.StartNumbersAtForTesting(uint24_t(c.start));
    link.b.layer.StartNumbersAtForTesting(uint24_t(c.start));
    std::vector<uint32_t> toDrop = c.dropped;
    link.a.outgoing.dropIf = [&toDrop](const Bytes& datagram) {
        // Only data datagrams carry their number in bytes 1 to 3. In an acknowledgement those
        // bytes mean something else and could match an entry by chance.
        if (KindOf(datagram) != Kind::Data) {
            return false;
        }
        auto it = std::find(toDrop.begin(), toDrop.end(), DataNumber(datagram));
        if (it == toDrop.end()) {
            return false;
        }
        // Each entry is used up by its first match, so a number is lost once and the test can
        // finish.
        toDrop.erase(it);
        return true;
    };
    link.b.keepSent = true;

    const uint32_t count = 8;
    std::vector<Bytes> received;
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_TRUE(link.a.layer.Send(reinterpret_cast<char*>(&i), 32, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                      true, 1492, link.Now(), 0));
        link.Step();
        for (Bytes& m : link.b.Drain())
            received.push_back(std::move(m));
    }
    // Allows up to 400 more steps of 10 ms, 4 s of link time, for lost messages to be sent again,
    // and stops as soon as all have come.
    for (int i = 0; i < 400 && received.size() < count; ++i) {
        link.Step();
        for (Bytes& m : link.b.Drain())
            received.push_back(std::move(m));
    }
    ASSERT_EQ(count, received.size());
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t value;
        std::memcpy(&value, received[i].data(), 4);
        EXPECT_EQ(i, value);
    }
    // 0xFFFFFF is never asked for, so no acknowledgement list is refused.
    for (const Bytes& datagram : link.b.everySent) {
        // Parse leaves `ranges` empty for data datagrams, so this loop checks only
        // acknowledgements and requests for missing numbers.
        for (const auto& range : Parse(datagram).ranges) {
            EXPECT_NE(0xFFFFFFu, range.first);
            EXPECT_NE(0xFFFFFFu, range.second);
        }
    }
    // The streamed text is evaluated only when the check fails, so element 0 is read only if there
    // is one.
    EXPECT_TRUE(link.a.plugin.notifications.empty()) << link.a.plugin.notifications[0].first;
    EXPECT_TRUE(link.b.plugin.notifications.empty()) << link.b.plugin.notifications[0].first;
}

// With 0xFFFFFF passed over, a start of 0xFFFFFD gives 0xFFFFFD, 0xFFFFFE, 0, 1, so dropping 1
// loses the second datagram after the gap. From 0xFFFFFC, number 0 is the first after it. From
// 0xFFFFF0 the eight first sends end at 0xFFFFF7, so 0xFFFFF8 can only hit a later datagram, such
// as one that repeats a lost message.
INSTANTIATE_TEST_SUITE_P(Cases, NumberWrapTest,
                         ::testing::Values(WrapCase{"lost_after_the_skip", 0xFFFFFD, {1}},
                                           WrapCase{"lost_at_the_skip", 0xFFFFFC, {0}},
                                           WrapCase{"lost_before_the_skip", 0xFFFFFB, {0xFFFFFE, 1}},
                                           WrapCase{"near_the_end", 0xFFFFF0, {0xFFFFF3, 0xFFFFF8}}),
                         [](const ::testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

TEST(ReceiptFaultTest, UnreliableReceiptNeverFreesAReliableMessage) {
    LayerLink link(5);
    // The second reliable message gets the number 0xFFFFFF.
    link.a.layer.StartNumbersAtForTesting(uint24_t(0xFFFFFE));
    link.b.layer.StartNumbersAtForTesting(uint24_t(0xFFFFFE));
    bool first = true;
    // `first` stays set through other kinds of datagram and is cleared by the first data datagram,
    // the only one lost.
    link.a.outgoing.dropIf = [&first](const Bytes& datagram) {
        const bool drop = first && KindOf(datagram) == Kind::Data;
        first = first && !drop;
        return drop;
    };
    SendBytes(link.a, {1}, RELIABLE, link.Now());
    SendBytes(link.a, {2}, RELIABLE, link.Now());
    link.Step();  // both in one datagram, lost
    SendBytes(link.a, {3}, UNRELIABLE_WITH_ACK_RECEIPT, link.Now(), 77);
    link.Step();  // its acknowledgement comes back in the next step
    link.Step();
    std::vector<Bytes> receipts = link.a.Drain();
    // The receipt belongs to the unreliable message alone. Messages 1 and 2 are still
    // unacknowledged at this point, and if it released either of them, that message would never be
    // sent again and the wait below would run out.
    ASSERT_EQ(1u, receipts.size());
    EXPECT_EQ(14, receipts[0][0]);
    std::vector<Bytes> received = link.b.Drain();
    for (int i = 0; i < 400 && received.size() < 3; ++i) {
        link.Step();
        for (Bytes& m : link.b.Drain())
            received.push_back(std::move(m));
    }
    // RELIABLE promises arrival but no order, and message 3 overtakes the two lost ones, so the
    // lists are compared sorted.
    std::sort(received.begin(), received.end());
    EXPECT_EQ((std::vector<Bytes>{{1}, {2}, {3}}), received);
}

// Traffic in both directions for `steps`, a reliable message each way per step.
void Traffic(LayerLink& link, unsigned steps, std::vector<Bytes>& atA, std::vector<Bytes>& atB) {
    // Both sends come before the step, so on a link without loss each message is carried and
    // drained in the round that sent it. At 10 ms a step, 100 steps are one second.
    for (unsigned i = 0; i < steps; ++i) {
        SendBytes(link.a, {1, static_cast<uint8_t>(i)}, RELIABLE_ORDERED, link.Now());
        SendBytes(link.b, {2, static_cast<uint8_t>(i)}, RELIABLE_ORDERED, link.Now());
        link.Step();
        for (Bytes& m : link.a.Drain())
            atA.push_back(std::move(m));
        for (Bytes& m : link.b.Drain())
            atB.push_back(std::move(m));
    }
}

TEST(ClockFaultTest, MillisecondClockWrapKillsNoConnection) {
    // 3 s before the 32-bit millisecond clock wraps (49.7 days).
    LayerLink link(9, 1492, (uint64_t{1} << 32) * 1000 - 3000000);
    std::vector<Bytes> atA, atB;
    // 1000 steps last 10 s and the wrap comes after 3 s, so about 300 rounds run before it and 700
    // after.
    Traffic(link, 1000, atA, atB);
    EXPECT_FALSE(link.a.layer.IsDeadConnection());
    EXPECT_FALSE(link.b.layer.IsDeadConnection());
    EXPECT_EQ(1000u, atA.size());
    EXPECT_EQ(1000u, atB.size());
}

TEST(ClockFaultTest, ClockSteppedBackKillsNoConnection) {
    // Starting at two hours leaves room to go back one hour without passing below zero, which
    // would wrap the unsigned time.
    LayerLink link(9, 1492, 7200000000ull);
    std::vector<Bytes> atA, atB;
    Traffic(link, 100, atA, atB);
    link.clock.Set(link.Now() - 3600000000ull);  // one hour back
    Traffic(link, 1200, atA, atB);
    EXPECT_FALSE(link.a.layer.IsDeadConnection());
    EXPECT_FALSE(link.b.layer.IsDeadConnection());
    EXPECT_EQ(1300u, atA.size());
    EXPECT_EQ(1300u, atB.size());
    // A silent peer is still found dead, counted from the step back.
    link.a.outgoing.drop = link.b.outgoing.drop = 1.0;
    // A drop of 1.0 loses everything, because the draw is always below 1. The 1100 steps give 11 s
    // of silence, so a layer still measuring from the time before the step back would have almost
    // an hour to wait and would not be dead yet.
    Traffic(link, 1100, atA, atB);
    EXPECT_TRUE(link.a.layer.IsDeadConnection());
}

TEST(HostileDatagramTest, CutAndMutatedDatagramsAreSurvived) {
    // Real traffic to mutate: data with split pieces and every kind, ACKs, NAKs.
    LayerLink source(11);
    source.a.outgoing.drop = 0.2;
    source.a.keepSent = source.b.keepSent = true;
    const PacketReliability kinds[] = {UNRELIABLE, UNRELIABLE_SEQUENCED, RELIABLE, RELIABLE_ORDERED,
                                       RELIABLE_SEQUENCED};
    for (int i = 0; i < 40; ++i) {
        // Messages of 3000 bytes exceed the MTU of 1492 and are split. Since 7 and 5 share no
        // factor, the six large ones (i = 0, 7, 14, 21, 28, 35) fall on kinds 0, 2, 4, 1, 3, 0, so
        // every kind is split at least once.
        SendBytes(source.a, Bytes(i % 7 == 0 ? 3000 : 20, static_cast<uint8_t>(i)), kinds[i % 5],
                  source.Now());
        source.Step();
    }
    source.Run(50);
    std::vector<Bytes> samples = source.a.everySent;
    samples.insert(samples.end(), source.b.everySent.begin(), source.b.everySent.end());
    ASSERT_GT(samples.size(), 40u);

    LayerLink target(12);
    std::mt19937 random(12);
    auto deliverAndDrain = [&](const Bytes& datagram) {
        target.Deliver(target.a, datagram);
        for (const Bytes& m : target.a.Drain()) {
            ASSERT_FALSE(m.empty());
        }
    };
    for (const Bytes& datagram : samples) {
        // Tries every proper prefix of each sample, from the empty datagram to one byte short of
        // the full length.
        for (size_t length = 0; length < datagram.size(); ++length) {
            deliverAndDrain(Bytes(datagram.begin(), datagram.begin() + static_cast<long>(length)));
        }
    }
    for (int i = 0; i < 5000; ++i) {
        Bytes datagram = samples[random() % samples.size()];
        // Flips one to four single bits. Most of the datagram stays well formed, so the damage
        // reaches deeper into the parsing than plain noise does.
        for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
            datagram[random() % datagram.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        deliverAndDrain(datagram);
        if (i % 50 == 0) {
            // Every 50 datagrams the layer gets a 10 ms update, so timers and replies also run on
            // the state the mutated input left behind. Its output is taken and thrown away to keep
            // the socket's list from growing.
            target.UpdateOnly(target.a, 10000);
            LayerLink::TakeSent(target.a);
        }
    }
    for (int i = 0; i < 500; ++i) {
        Bytes noise(1 + random() % 64);
        for (uint8_t& byte : noise)
            byte = static_cast<uint8_t>(random());
        deliverAndDrain(noise);
    }
}

}  // namespace
}  // namespace MorviaRudp
