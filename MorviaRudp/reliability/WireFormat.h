// Wire format of a connected datagram. Bits are written from the top of each
// byte down; "u16"/"u32" fields are big-endian, "u24" fields (numbers and
// indices) little-endian; "|" pads with zero bits to the next byte.
//
//   datagram := data-header message+
//            |  ACK-header [AS:float] ranges
//            |  NAK-header ranges
//   ranges   := count:u16 (single:u8 min:u24 [max:u24]){count}   (RangeList)
//
// The datagram header (DatagramHeaderFormat below):
//
//   bit   0       1      2            3        4           5          byte 1..3
//   data  valid:1 ACK:0  NAK:0        pair     continuous  needsBAndAs | number:u24
//   ACK   valid:1 ACK:1  hasBAndAS    |  (AS:float follows when hasBAndAS)
//   NAK   valid:1 ACK:0  NAK:1        (ranges follow, aligned)
//
// One message (ReliabilityLayerWire.cpp), every field on a byte boundary:
//
//   message := kind:3 split:1 | bitLength:u16
//              [messageNumber:u24]              wire kinds 2, 3, 4
//              [sequencingIndex:u24]            wire kinds 1, 4
//              [orderingIndex:u24 channel:u8]   wire kinds 1, 3, 4
//              [count:u32 id:u16 index:u32]     split
//              data:(bitLength + 7) / 8 bytes
//
// The kinds are PacketReliability's; the three receipt kinds travel as their
// plain ones (reliability/ReliabilityKinds.h). The first byte of a message's
// data is its id: types/MessageIdentifiers.h. The handshake and offline
// messages (not inside a connected datagram) are in peer/RudpPeerHandshake.cpp
// and peer/RudpPeerOffline.cpp.
#pragma once

#include "MorviaRudp/bitstream/Uint24.h"

namespace MorviaRudp {

class BitStream;

namespace datagram {

// Bytes of an MTU taken by the IPv4 (20) and UDP (8) headers.
constexpr int UDP_HEADER_SIZE = 28;
// The smallest MTU every IPv4 link carries: the last size the handshake probes.
constexpr int MINIMUM_MTU_SIZE = 576;
// The largest MTU used, and the most a receiver reads per datagram.
constexpr int MAXIMUM_MTU_SIZE = 1492;

// Header bits of a data datagram: six flag bits, padding, the number.
constexpr unsigned HEADER_FLAG_BITS = 6;
constexpr unsigned DATAGRAM_NUMBER_OFFSET_BYTES = 1;
constexpr unsigned DATA_HEADER_BITS = DATAGRAM_NUMBER_OFFSET_BYTES * 8 + 24;
// Room a datagram keeps for its header when messages are packed into it.
constexpr unsigned DATAGRAM_HEADER_BYTES = 9;

// A message header's fields, in bits.
constexpr unsigned MESSAGE_FLAGS_BITS = 8;  // kind:3 split:1, padded
constexpr unsigned MESSAGE_LENGTH_BITS = 16;
constexpr unsigned MESSAGE_NUMBER_BITS = 24;
constexpr unsigned SEQUENCING_INDEX_BITS = 24;
constexpr unsigned ORDERING_BITS = 24 + 8;     // index and channel
constexpr unsigned SPLIT_BITS = 32 + 16 + 32;  // count, id, index
// The longest message header: every optional field present.
constexpr unsigned MAX_MESSAGE_HEADER_BITS = MESSAGE_FLAGS_BITS + MESSAGE_LENGTH_BITS + MESSAGE_NUMBER_BITS +
                                             SEQUENCING_INDEX_BITS + ORDERING_BITS + SPLIT_BITS;

static_assert(HEADER_FLAG_BITS <= 8, "the flags fit before the number");
static_assert(DATA_HEADER_BITS == 32, "a data header is four bytes");
static_assert(DATAGRAM_HEADER_BYTES * 8 >= DATA_HEADER_BITS, "the kept room holds a data header");
static_assert(MAX_MESSAGE_HEADER_BITS == 184, "the longest message header is 23 bytes");
static_assert(MAX_MESSAGE_HEADER_BITS % 8 == 0, "message headers end on a byte");
static_assert(MAXIMUM_MTU_SIZE - UDP_HEADER_SIZE >
                  static_cast<int>(DATAGRAM_HEADER_BYTES + MAX_MESSAGE_HEADER_BITS / 8),
              "a datagram holds a whole message header");

}  // namespace datagram

// The header of a connected datagram, as laid out above.
struct DatagramHeaderFormat {
    static constexpr unsigned DATA_HEADER_BITS = datagram::DATA_HEADER_BITS;

    uint24_t datagramNumber;
    float AS = 0.0f;
    bool isACK = false;
    bool isNAK = false;
    bool isPacketPair = false;
    bool hasBAndAS = false;
    bool isContinuousSend = false;
    bool needsBAndAs = false;
    bool isValid = false;

    void Serialize(BitStream* stream) const;
    // Reads as far as the bits go; a missing bit leaves its field as it was.
    void Deserialize(BitStream* stream);
};

}  // namespace MorviaRudp
