#pragma once

#include "MorviaRudp/bitstream/Uint24.h"

namespace MorviaRudp {

class BitStream;

// The header of a connected datagram: data (isValid, 0, 0, packet pair,
// continuous send, needs B and AS, aligned 24-bit number), ACK (isValid, 1,
// has B and AS, aligned float) or NAK (isValid, 0, 1).
struct DatagramHeaderFormat {
    // Header bits of a data datagram.
    static constexpr unsigned DATA_HEADER_BITS = 32;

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
