#pragma once

#include <cstdint>

#include "MorviaRudp/containers/MemoryPool.h"
#include "MorviaRudp/reliability/CCRudpSlidingWindow.h"
#include "MorviaRudp/reliability/InternalPacket.h"

namespace MorviaRudp {

class BitStream;

// One connection's reliability layer: the message wire format, the
// datagram size budget and the message records. Message layout (every
// field on a byte boundary): reliability (3 bits) and split flag, u16 bit
// length, message number (kinds 2-4), sequencing index (1, 4), ordering
// index and channel (1, 3, 4), split count u32, id u16, index u32, data.
// The update thread only.
class ReliabilityLayer {
public:
    static constexpr unsigned MAX_MESSAGE_HEADER_BITS = 184;
    // Room kept for the datagram header.
    static constexpr unsigned DATAGRAM_HEADER_BYTES = 9;
    static constexpr uint8_t NUMBER_OF_ORDERED_STREAMS = 32;

    ReliabilityLayer();
    ~ReliabilityLayer();
    ReliabilityLayer(const ReliabilityLayer&) = delete;
    ReliabilityLayer& operator=(const ReliabilityLayer&) = delete;

    // Writes one message; the bits added, alignment included.
    uint32_t WriteToBitStreamFromInternalPacket(BitStream* stream, const InternalPacket* packet,
                                                uint64_t now);
    // Reads one message: a record from the pool with its own data, or null
    // when none is left or it is malformed. Never reads past the stream's bits.
    InternalPacket* CreateInternalPacketFromBitStream(BitStream* stream, uint64_t now);
    static uint32_t GetMessageHeaderLengthBits(const InternalPacket* packet);
    static uint32_t GetMaxMessageHeaderLengthBits() { return MAX_MESSAGE_HEADER_BITS; }
    uint32_t GetMaxDatagramSizeExcludingMessageHeaderBytes() const;
    uint32_t GetMaxDatagramSizeExcludingMessageHeaderBits() const {
        return 8 * GetMaxDatagramSizeExcludingMessageHeaderBytes();
    }

    InternalPacket* AllocateFromInternalPacketPool();
    void ReleaseToInternalPacketPool(InternalPacket* packet);
    // Frees the data by its allocation scheme.
    void FreeInternalPacketData(InternalPacket* packet, const char* file, unsigned int line);

    CCRudpSlidingWindow congestionManager;

private:
    DataStructures::MemoryPool<InternalPacket> internalPacketPool;
    DataStructures::MemoryPool<InternalPacketRefCountedData> refCountedDataPool;
};

}  // namespace MorviaRudp
