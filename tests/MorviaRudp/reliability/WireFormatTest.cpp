/*
 * Pins the byte layout of datagram headers and messages. Header tests serialize a header, compare
 * the bytes and read the same stream back. Message tests share one table: a row becomes an
 * InternalPacket, a ReliabilityLayer writes it and parses it again, and the parsed packet is
 * handed back to that layer, data first and then the record. The same rows, joined into one
 * stream, feed the truncation test, while malformed input is spelled out by hand.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BitText.h"

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/containers/RangeList.h"
#include "MorviaRudp/reliability/ReliabilityLayer.h"
#include "MorviaRudp/reliability/WireFormat.h"

namespace MorviaRudp {
namespace {

using testsupport::BitBytes;

TEST(DatagramHeaderTest, GoldenHeadersBothWays) {
    DatagramHeaderFormat data;
    data.isPacketPair = true;
    data.isContinuousSend = true;
    data.datagramNumber = uint24_t(0x010203);
    BitStream dataBytes;
    data.Serialize(&dataBytes);
    // The first byte holds flags from the top bit down: valid, ACK, NAK, packet pair, continuous
    // send. 0x98 is 10011000, so the first, fourth and fifth are set. The 24-bit datagram number
    // follows, low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0x98, 0x03, 0x02, 0x01}), BitBytes(dataBytes));
    DatagramHeaderFormat readData;
    readData.Deserialize(&dataBytes);
    EXPECT_TRUE(readData.isValid);
    EXPECT_FALSE(readData.isACK);
    EXPECT_FALSE(readData.isNAK);
    EXPECT_TRUE(readData.isPacketPair);
    EXPECT_TRUE(readData.isContinuousSend);
    EXPECT_EQ(0x010203u, readData.datagramNumber.val);

    DatagramHeaderFormat nak;
    nak.isNAK = true;
    BitStream nakBytes;
    nak.Serialize(&nakBytes);
    DataStructures::RangeList<uint24_t> five;
    five.Insert(uint24_t(5));
    five.SerializeAndClear(&nakBytes, 1000, 1000);
    // 0xA0 sets valid and NAK, and no datagram number follows. The range list is a 16-bit count,
    // high byte first, then 0x01 for a range of a single number, then that number, low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0xA0, 0x00, 0x01, 0x01, 0x05, 0x00, 0x00}), BitBytes(nakBytes));

    DatagramHeaderFormat ack;
    ack.isACK = true;
    BitStream ackBytes;
    ack.Serialize(&ackBytes);
    DataStructures::RangeList<uint24_t> run;
    for (uint32_t i = 5; i <= 9; ++i) {
        run.Insert(uint24_t(i));
    }
    run.SerializeAndClear(&ackBytes, 1000, 1000);
    // Five neighbouring numbers collapse into one range, hence the count of 1. The 0x00 after it
    // marks a range whose ends differ, so both 5 and 9 are written.
    EXPECT_EQ((std::vector<uint8_t>{0xC0, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x09, 0x00, 0x00}),
              BitBytes(ackBytes));
    DatagramHeaderFormat readAck;
    readAck.Deserialize(&ackBytes);
    EXPECT_TRUE(readAck.isACK);
    DataStructures::RangeList<uint24_t> readRun;
    ASSERT_TRUE(readRun.Deserialize(&ackBytes));
    EXPECT_EQ(1u, readRun.Size());

    // A cut header leaves the missing fields as they were.
    unsigned char oneByte[] = {0x98};
    BitStream cut(oneByte, 1, false);
    DatagramHeaderFormat partial;
    partial.Deserialize(&cut);
    EXPECT_TRUE(partial.isPacketPair);
    EXPECT_EQ(0u, partial.datagramNumber.val);
}

struct MessageCase {
    const char* name;
    PacketReliability reliability;
    uint32_t bits;
    uint32_t splitCount, splitIndex;
    std::vector<uint8_t> golden;
};

// Fills the numbering fields whatever the reliability, so one written for the wrong kind would
// show up in the golden bytes. The packet points at the caller's array without copying it, so the
// array must outlive the packet.
InternalPacket Message(const MessageCase& c, unsigned char* data) {
    InternalPacket packet;
    packet.reliability = c.reliability;
    packet.dataBitLength = c.bits;
    packet.data = data;
    packet.messageNumber = uint24_t(1);
    packet.sequencingIndex = uint24_t(4);
    packet.orderingIndex = uint24_t(2);
    packet.orderingChannel = 0;
    packet.splitPacketCount = c.splitCount;
    packet.splitPacketId = 7;
    packet.splitPacketIndex = c.splitIndex;
    return packet;
}

// The top three bits of each golden row are the reliability kind and the next bit is the split
// flag: 0x60 is 011 0, and 0x50 is 010 1. The bit length follows in 16 bits, high byte first.
// Message, sequencing and ordering numbers go low byte first, but split count, id and index go
// high byte first. Kinds with a receipt encode exactly like those without.
const std::vector<MessageCase>& MessageCases() {
    static const std::vector<MessageCase> cases = {
        {"reliable ordered",
         RELIABLE_ORDERED,
         16,
         0,
         0,
         {0x60, 0x00, 0x10, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD}},
        {"ordered with receipt",
         RELIABLE_ORDERED_WITH_ACK_RECEIPT,
         16,
         0,
         0,
         {0x60, 0x00, 0x10, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD}},
        {"unreliable 9 bits", UNRELIABLE, 9, 0, 0, {0x00, 0x00, 0x09, 0xAB, 0x80}},
        {"unreliable with receipt", UNRELIABLE_WITH_ACK_RECEIPT, 8, 0, 0, {0x00, 0x00, 0x08, 0xAB}},
        {"reliable", RELIABLE, 8, 0, 0, {0x40, 0x00, 0x08, 0x01, 0x00, 0x00, 0xAB}},
        {"unreliable sequenced",
         UNRELIABLE_SEQUENCED,
         8,
         0,
         0,
         {0x20, 0x00, 0x08, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAB}},
        {"reliable sequenced",
         RELIABLE_SEQUENCED,
         8,
         0,
         0,
         {0x80, 0x00, 0x08, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAB}},
        {"split piece",
         RELIABLE,
         8,
         3,
         2,
         {0x50, 0x00, 0x08, 0x01, 0x00, 0x00, 0, 0, 0, 3, 0x00, 0x07, 0, 0, 0, 2, 0xAB}},
    };
    return cases;
}

TEST(MessageFormatTest, GoldenMessagesBothWays) {
    ReliabilityLayer layer;
    for (const MessageCase& c : MessageCases()) {
        // Of 9 bits only the top one of the second byte belongs to the message. The other seven
        // are zero here because the memcmp below compares whole bytes.
        unsigned char data[2] = {0xAB, c.bits == 9 ? uint8_t{0x80} : uint8_t{0xCD}};
        const InternalPacket packet = Message(c, data);
        BitStream stream;
        const uint32_t bits = layer.WriteToBitStreamFromInternalPacket(&stream, &packet, 0);
        EXPECT_EQ(c.golden, BitBytes(stream)) << c.name;
        EXPECT_EQ(c.golden.size() * 8, bits) << c.name;
        // The payload counts in whole bytes: for 9 bits, 40 bits in total less 16 leave a header
        // of 24.
        EXPECT_EQ(c.golden.size() * 8 - (c.bits + 7) / 8 * 8,
                  ReliabilityLayer::GetMessageHeaderLengthBits(&packet))
            << c.name;

        InternalPacket* read = layer.CreateInternalPacketFromBitStream(&stream, 77);
        ASSERT_NE(nullptr, read) << c.name;
        EXPECT_EQ(c.bits, read->dataBitLength) << c.name;
        EXPECT_EQ(0, std::memcmp(data, read->data, (c.bits + 7) / 8)) << c.name;
        EXPECT_EQ(c.splitCount, read->splitPacketCount) << c.name;
        EXPECT_EQ(77u, read->creationTime);
        layer.FreeInternalPacketData(read, __FILE__, __LINE__);
        layer.ReleaseToInternalPacketPool(read);
    }
}

// A datagram of several messages, cut at every byte: the messages wholly
// before the cut parse, the cut one fails, nothing is read past the end
// (the bytes sit in an exact heap block for ASan).
TEST(MessageFormatTest, EveryTruncationStopsCleanly) {
    ReliabilityLayer layer;
    BitStream full;
    std::vector<size_t> ends;
    for (const MessageCase& c : MessageCases()) {
        unsigned char data[2] = {0xAB, 0xCD};
        const InternalPacket packet = Message(c, data);
        layer.WriteToBitStreamFromInternalPacket(&full, &packet, 0);
        // Each message fills whole bytes, so the running size marks its end: 12, 24, 29, 33, 40,
        // 51, 65 and 82.
        ends.push_back(full.GetNumberOfBytesUsed());
    }
    const std::vector<uint8_t> bytes = BitBytes(full);
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        unsigned char* exact = new unsigned char[cut + 1];
        std::memcpy(exact, bytes.data(), cut);
        BitStream stream(exact, static_cast<uint32_t>(cut), false);
        size_t parsed = 0;
        while (InternalPacket* packet = layer.CreateInternalPacketFromBitStream(&stream, 0)) {
            ++parsed;
            layer.FreeInternalPacketData(packet, __FILE__, __LINE__);
            layer.ReleaseToInternalPacketPool(packet);
        }
        size_t whole = 0;
        // A cut at 30 covers the ends 12, 24 and 29, so three messages must parse and the fourth,
        // ending at 33, must not.
        while (whole < ends.size() && ends[whole] <= cut) {
            ++whole;
        }
        EXPECT_EQ(whole, parsed) << "cut at " << cut << " of " << bytes.size();
        delete[] exact;
    }
}

TEST(MessageFormatTest, ForbiddenValuesAreRejected) {
    const std::vector<std::vector<uint8_t>> rejected = {
        {0x00, 0x00, 0x00, 0xAB},                                            // bit length 0
        {0x60, 0x00, 0x08, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 32, 0xAB},    // channel 32
        {0x50, 0x00, 0x08, 0x01, 0, 0, 0, 0, 0, 3, 0, 7, 0, 0, 0, 3, 0xAB},  // index == count
        {0x50, 0x00, 0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0xAB},  // count 0
        {0x00, 0xFF, 0xFF, 0xAB, 0xCD},                                      // length past the datagram
    };
    ReliabilityLayer layer;
    // Each row is copied because the stream takes a pointer to mutable bytes and the table is
    // const.
    for (std::vector<uint8_t> bytes : rejected) {
        BitStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        EXPECT_EQ(nullptr, layer.CreateInternalPacketFromBitStream(&stream, 0)) << int(bytes[0]);
    }
    // Kind 7 on the wire: ordering fields, no message number.
    std::vector<uint8_t> seven = {0xE0, 0x00, 0x08, 0x02, 0x00, 0x00, 0x05, 0xAB};
    BitStream stream(seven.data(), static_cast<uint32_t>(seven.size()), false);
    InternalPacket* packet = layer.CreateInternalPacketFromBitStream(&stream, 0);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(0xFFFFFFu, packet->messageNumber.val);
    EXPECT_EQ(2u, packet->orderingIndex.val);
    EXPECT_EQ(5, packet->orderingChannel);
    layer.FreeInternalPacketData(packet, __FILE__, __LINE__);
    layer.ReleaseToInternalPacketPool(packet);

    // That is 23 bytes: 1 of flags, 2 of length, 3 each for message number, sequencing index and
    // ordering index, 1 for the channel and 10 for the split fields.
    EXPECT_EQ(184u, ReliabilityLayer::GetMaxMessageHeaderLengthBits());
}

}  // namespace
}  // namespace MorviaRudp
