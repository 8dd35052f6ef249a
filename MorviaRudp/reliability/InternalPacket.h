#pragma once

#include <cstdint>

#include "MorviaRudp/bitstream/Uint24.h"
#include "MorviaRudp/types/PacketPriority.h"

namespace MorviaRudp {

// The data block shared by the pieces of one split message.
struct InternalPacketRefCountedData {
    unsigned char* sharedDataBlock;
    uint32_t refCount;
};

// One message, or one piece of a split message, inside a reliability layer.
struct InternalPacket {
    static constexpr uint32_t INLINE_BYTES = 128;

    // POOLED: a block of the layer's payload pool.
    enum AllocationScheme { OWNED = 0, SHARED = 1, INLINE = 2, POOLED = 3 };

    // Not value-initialised in the pool: the inline bytes are written by
    // Send's copy, never zeroed first.
    InternalPacket() {}

    uint24_t messageNumber{uint24_t::MASK};
    uint24_t orderingIndex;
    uint24_t sequencingIndex;
    uint8_t orderingChannel = 0;
    uint16_t splitPacketId = 0;
    uint32_t splitPacketIndex = 0;
    uint32_t splitPacketCount = 0;  // 0: a whole message
    uint32_t dataBitLength = 0;
    PacketReliability reliability = UNRELIABLE;
    uint24_t internalOrder;
    uint64_t creationTime = 0;
    uint64_t nextActionTime = 0;
    uint32_t headerBits = 0;
    // µs from the latest send of a reliable message to its resend: doubled
    // on each resend its time-out brought.
    uint32_t retransmissionTimeout = 0;
    // When a reliable message last went out.
    uint64_t sendTime = 0;
    unsigned char* data = nullptr;
    AllocationScheme allocationScheme = OWNED;
    InternalPacketRefCountedData* sharedData = nullptr;
    uint8_t timesSent = 0;
    // A negative acknowledgement made it due before its time-out ended.
    bool resendAskedFor = false;
    // The wait is longer than the estimate made it: doubled by a time-out,
    // or set before any estimate.
    bool waitLengthened = false;
    PacketPriority priority = IMMEDIATE_PRIORITY;
    uint32_t receiptSerial = 0;
    InternalPacket* resendPrev = nullptr;
    InternalPacket* resendNext = nullptr;
    InternalPacket* unreliablePrev = nullptr;
    InternalPacket* unreliableNext = nullptr;
    unsigned char inlineData[INLINE_BYTES];
};

}  // namespace MorviaRudp
