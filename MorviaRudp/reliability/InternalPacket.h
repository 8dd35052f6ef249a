#pragma once

#include <cstdint>

#include "MorviaRudp/bitstream/Uint24.h"
#include "MorviaRudp/reliability/ResendTimer.h"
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
    // A reliable message's wait before it goes out again.
    ResendTimer timer;
    unsigned char* data = nullptr;
    AllocationScheme allocationScheme = OWNED;
    InternalPacketRefCountedData* sharedData = nullptr;
    uint8_t timesSent = 0;
    PacketPriority priority = IMMEDIATE_PRIORITY;
    uint32_t receiptSerial = 0;
    InternalPacket* resendPrev = nullptr;
    InternalPacket* resendNext = nullptr;
    InternalPacket* unreliablePrev = nullptr;
    InternalPacket* unreliableNext = nullptr;
    unsigned char inlineData[INLINE_BYTES];
};

}  // namespace MorviaRudp
