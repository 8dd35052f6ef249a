// Delivery guarantees of two layers over a lossy, duplicating, reordering
// link, for several seeds.

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/MorviaRudp/reliability/LayerLink.h"

namespace MorviaRudp {
namespace {

using layerlink::Bytes;
using layerlink::Kind;
using layerlink::LayerLink;
using layerlink::Side;

// Sends numbered messages of several reliability kinds from side a to side b, then judges the run
// by what each side drained. Every payload starts with a tag, a channel and a counter, so the test
// can sort arrivals by kind and compare their counters with what was sent. Messages are read from
// b, and the receipts for them from a. Sending comes first, then stepping until a has nothing
// waiting, and then the checks, because a resend still under way would look like a missing
// message.
enum Tag : uint8_t {
    ORDERED = 1,
    PLAIN = 2,
    UNREL_SEQ = 3,
    REL_SEQ = 4,
    RECEIPT = 5,
    UNREL_RECEIPT = 6,
    SPLIT = 7
};

// Lays out six header bytes: tag, channel, then the counter with its lowest byte first. Counter
// 0x01020304 becomes 04 03 02 01. CounterOf reads the same layout, so the two must change
// together.
Bytes Message(uint8_t tag, uint8_t channel, uint32_t counter, size_t filler = 0) {
    Bytes bytes = {tag, channel};
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    }
    for (size_t i = 0; i < filler; ++i) {
        bytes.push_back(static_cast<uint8_t>(counter * 31 + i));
    }
    return bytes;
}

uint32_t CounterOf(const Bytes& message) {
    // The top byte is widened to uint32_t before the shift, since a byte promotes to int and 0x80
    // << 24 would not fit there. The message must hold at least six bytes.
    return message[2] | (message[3] << 8) | (message[4] << 16) | (uint32_t{message[5]} << 24);
}

// Gives 0 to count - 1, so one comparison with the arrived counters exposes a loss, a duplicate or
// a wrong order. A count of 0 gives an empty list.
std::vector<uint32_t> Sequence(uint32_t count) {
    std::vector<uint32_t> numbers(count);
    for (uint32_t i = 0; i < count; ++i) {
        numbers[i] = i;
    }
    return numbers;
}

// A split message's bytes, made again from its number.
Bytes SplitBody(uint32_t number, size_t size) {
    Bytes bytes = Message(SPLIT, 7, number);
    // Seeding with the number makes the bytes repeatable, so the receiving check can rebuild the
    // body without keeping a copy.
    std::mt19937 random(number);
    while (bytes.size() < size) {
        bytes.push_back(static_cast<uint8_t>(random()));
    }
    return bytes;
}

// The layer takes its length in bits, hence the size times 8. A failed ASSERT_TRUE returns from
// this helper alone; the calling test is marked failed but runs on.
void Send(Side& side, const Bytes& bytes, PacketReliability reliability, uint8_t channel, uint32_t receipt,
          uint64_t now, PacketPriority priority = HIGH_PRIORITY) {
    ASSERT_TRUE(side.layer.Send(reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data())),
                                static_cast<uint32_t>(bytes.size() * 8), priority, reliability, channel, true,
                                1492, now, receipt));
}

// (seed, connection MTU)
class LinkPropertiesTest : public ::testing::TestWithParam<std::tuple<uint32_t, int>> {};

TEST_P(LinkPropertiesTest, GuaranteesHoldUnderLossDuplicationAndReordering) {
    LayerLink link(std::get<0>(GetParam()), std::get<1>(GetParam()));
    // Both directions are impaired, so acknowledgements get lost, repeated and reordered as well
    // as data.
    for (Side* side : {&link.a, &link.b}) {
        side->outgoing.drop = 0.1;
        side->outgoing.duplicate = 0.05;
        side->outgoing.reorder = 0.1;
        // A cut data datagram is acknowledged whole (UDP never cuts one);
        // acknowledgements may be cut.
        side->outgoing.truncate = 0.05;
        side->outgoing.truncateKinds = {Kind::Ack, Kind::Nak};
    }

    const unsigned rounds = 120;
    const uint32_t splitSizes[] = {10000, 65536, 3000};
    uint32_t orderedCount[4] = {};
    uint32_t plainCount = 0, seqCount = 0, receiptCount = 0, splitCount = 0;
    std::vector<Bytes> received;
    std::vector<Bytes> receipts;
    for (unsigned round = 0; round < rounds; ++round) {
        const uint64_t now = link.Now();
        for (int i = 0; i < 2; ++i) {
            // Two neighbouring channels per round, wrapping at 4: round 3 uses channels 3 and 0.
            // Over 120 rounds each channel gets 60 messages, numbered separately.
            const uint8_t channel = static_cast<uint8_t>((round + i) % 4);
            Send(link.a, Message(ORDERED, channel, orderedCount[channel]++, 20), RELIABLE_ORDERED, channel, 0,
                 now);
        }
        Send(link.a, Message(PLAIN, 0, plainCount++, 40), RELIABLE, 0, 0, now, LOW_PRIORITY);
        Send(link.a, Message(UNREL_SEQ, 5, seqCount), UNRELIABLE_SEQUENCED, 5, 0, now);
        // Shares its counter with the unreliable message above; the increment belongs here, after
        // both have used it.
        Send(link.a, Message(REL_SEQ, 6, seqCount++), RELIABLE_SEQUENCED, 6, 0, now, MEDIUM_PRIORITY);
        // Serials start at 1000 here and at 5000 below. With 120 rounds they end at 1119 and 5119,
        // so the two ranges cannot meet.
        Send(link.a, Message(RECEIPT, 0, receiptCount), RELIABLE_WITH_ACK_RECEIPT, 0, 1000 + receiptCount,
             now);
        Send(link.a, Message(UNREL_RECEIPT, 0, receiptCount), UNRELIABLE_WITH_ACK_RECEIPT, 0,
             5000 + receiptCount, now, IMMEDIATE_PRIORITY);
        ++receiptCount;
        // Rounds 0, 20 up to 100 give six split messages, and each size is used twice.
        if (round % 20 == 0) {
            const uint32_t size = splitSizes[splitCount % 3];
            Send(link.a, SplitBody(splitCount, size), splitCount % 2 ? UNRELIABLE : RELIABLE_ORDERED, 7, 0,
                 now);
            ++splitCount;
        }
        link.Step();
        for (Bytes& m : link.b.Drain())
            received.push_back(std::move(m));
        for (Bytes& m : link.a.Drain())
            receipts.push_back(std::move(m));
    }
    // Until everything is acknowledged, then long enough for lost receipts.
    unsigned extra = 0;
    // The step limit turns a stalled sender into a failed assertion instead of an endless loop.
    while (link.a.layer.IsOutgoingDataWaiting() && extra < 6000) {
        link.Step();
        ++extra;
        for (Bytes& m : link.b.Drain())
            received.push_back(std::move(m));
        for (Bytes& m : link.a.Drain())
            receipts.push_back(std::move(m));
    }
    ASSERT_FALSE(link.a.layer.IsOutgoingDataWaiting()) << "still waiting after " << extra << " steps";
    for (int i = 0; i < 300; ++i) {
        link.Step();
        for (Bytes& m : link.b.Drain())
            received.push_back(std::move(m));
        for (Bytes& m : link.a.Drain())
            receipts.push_back(std::move(m));
    }
    EXPECT_FALSE(link.a.layer.IsDeadConnection());

    std::vector<uint32_t> ordered[4], plain, withReceipt, unrelSeq, relSeq, splits;
    for (const Bytes& m : received) {
        // CounterOf reads up to index 5, so shorter messages must stop the test here.
        ASSERT_GE(m.size(), 6u);
        switch (m[0]) {
            case ORDERED:
                ordered[m[1]].push_back(CounterOf(m));
                break;
            case PLAIN:
                plain.push_back(CounterOf(m));
                break;
            case UNREL_SEQ:
                unrelSeq.push_back(CounterOf(m));
                break;
            case REL_SEQ:
                relSeq.push_back(CounterOf(m));
                break;
            case SPLIT: {
                const uint32_t number = CounterOf(m);
                // The size follows from the number by the same modulo 3 as when sending.
                EXPECT_EQ(SplitBody(number, splitSizes[number % 3]), m) << "split message " << number;
                splits.push_back(number);
                break;
            }
            case RECEIPT:
                withReceipt.push_back(CounterOf(m));
                break;
            // An unreliable message may be lost, so its arrival is not counted; its receipt is
            // checked below.
            case UNREL_RECEIPT:
                break;
            default:
                ADD_FAILURE() << "unexpected message tag " << int{m[0]};
        }
    }
    for (int ch = 0; ch < 4; ++ch) {
        // Compared unsorted, in order of arrival, because order is part of the guarantee.
        EXPECT_EQ(Sequence(orderedCount[ch]), ordered[ch]) << "ordered channel " << ch;
    }
    // Unordered reliable messages: the same set, each once.
    std::sort(plain.begin(), plain.end());
    EXPECT_EQ(Sequence(plainCount), plain);
    std::sort(withReceipt.begin(), withReceipt.end());
    EXPECT_EQ(Sequence(receiptCount), withReceipt);
    // Looks for a neighbour pair whose first counter is not smaller. Gaps are allowed: 3, 5, 9
    // passes, while 3, 5, 5 fails.
    for (const auto* sequence : {&unrelSeq, &relSeq}) {
        EXPECT_TRUE(std::adjacent_find(sequence->begin(), sequence->end(), std::greater_equal<uint32_t>()) ==
                    sequence->end())
            << "sequenced messages must strictly increase";
    }
    ASSERT_FALSE(relSeq.empty());
    EXPECT_EQ(seqCount - 1, relSeq.back()) << "the newest reliable sequenced message arrives";
    std::sort(splits.begin(), splits.end());
    // Odd-numbered split messages were sent as UNRELIABLE, yet they too must all arrive, once
    // each.
    EXPECT_EQ(Sequence(splitCount), splits);

    // Every receipt exactly once: 14 for the reliable ones, 14 or 15 for the others.
    std::map<uint32_t, std::vector<uint8_t>> bySerial;
    for (const Bytes& r : receipts) {
        ASSERT_EQ(5u, r.size());
        uint32_t serial;
        // The serial follows the type byte at offset 1, which is unaligned for a uint32_t, so it
        // is copied out.
        std::memcpy(&serial, r.data() + 1, 4);
        bySerial[serial].push_back(r[0]);
    }
    for (uint32_t i = 0; i < receiptCount; ++i) {
        EXPECT_EQ(std::vector<uint8_t>{14}, bySerial[1000 + i]) << "reliable receipt " << i;
        // Indexing the map creates an empty entry for a missing serial, so the size must be
        // checked before element 0 is read.
        ASSERT_EQ(1u, bySerial[5000 + i].size()) << "unreliable receipt " << i;
        EXPECT_TRUE(bySerial[5000 + i][0] == 14 || bySerial[5000 + i][0] == 15);
    }
    // The loop has put every expected serial in the map, so a larger size means a receipt nobody
    // asked for.
    EXPECT_EQ(2 * receiptCount, bySerial.size());

    RudpStatistics stats;
    link.a.layer.GetStatistics(&stats);
    EXPECT_GT(stats.totals[MESSAGE_BYTES_RESENT], 0u) << "loss makes the sender resend";
    EXPECT_EQ(0u, stats.messagesInResendBuffer);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LinkPropertiesTest,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 17u, 4242u),
                                            ::testing::Values(1492, 576)));

TEST(LinkTest, BlackHoleEndsInDeadConnection) {
    LayerLink link(7);
    // Only a's direction is cut, but b receives nothing and so has nothing to acknowledge.
    link.a.outgoing.drop = 1.0;
    Send(link.a, Message(PLAIN, 0, 1), RELIABLE, 0, 0, link.Now());
    link.Run(900, 10000);  // 9 s: resends, no answer yet
    EXPECT_FALSE(link.a.layer.IsDeadConnection());
    RudpStatistics stats;
    link.a.layer.GetStatistics(&stats);
    EXPECT_GT(stats.totals[MESSAGE_BYTES_RESENT], 0u);
    link.Run(200, 10000);  // past the 10 s time-out
    EXPECT_TRUE(link.a.layer.IsDeadConnection());
    // Nothing waits on the other side, which never times out.
    EXPECT_FALSE(link.b.layer.IsDeadConnection());
}

}  // namespace
}  // namespace MorviaRudp
