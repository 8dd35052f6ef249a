// One message on the wire: the room a datagram leaves for messages, a
// message header's length, and writing and reading one message (the layout
// is in WireFormat.h).
#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/reliability/ReliabilityKinds.h"
#include "MorviaRudp/reliability/ReliabilityLayer.h"

namespace MorviaRudp {

using namespace reliability;

// Gives the bytes left for messages, their headers included. With security off, a mtu of 1464
// leaves 1455.
uint32_t ReliabilityLayer::GetMaxDatagramSizeExcludingMessageHeaderBytes() const {
    const uint32_t mtu = congestionManager.GetMTU();
    // The overhead comes off a second time here, on top of the congestion
    // control's mtu.
    const uint32_t kept = DATAGRAM_HEADER_BYTES + (useSecurity ? securityOverhead : 0);
    // Both values are unsigned, so a mtu smaller than the kept room would wrap to a huge size; it
    // gives 0 instead.
    return mtu > kept ? mtu - kept : 0;
}

// Must count the same optional fields that WriteToBitStreamFromInternalPacket writes, or a packed
// datagram comes out longer or shorter than planned. A whole RELIABLE_ORDERED message takes 8 + 16
// + 24 + 32 = 80 bits; as a split piece it takes 80 more, 160 in all.
uint32_t ReliabilityLayer::GetMessageHeaderLengthBits(const InternalPacket* packet) {
    const PacketReliability kind = packet->reliability;
    uint32_t bits = datagram::MESSAGE_FLAGS_BITS + datagram::MESSAGE_LENGTH_BITS;
    if (kind == RELIABLE || kind == RELIABLE_ORDERED || kind == RELIABLE_SEQUENCED ||
        kind == RELIABLE_WITH_ACK_RECEIPT || kind == RELIABLE_ORDERED_WITH_ACK_RECEIPT) {
        bits += datagram::MESSAGE_NUMBER_BITS;
    }
    if (kind == UNRELIABLE_SEQUENCED || kind == RELIABLE_SEQUENCED) {
        bits += datagram::SEQUENCING_INDEX_BITS;
    }
    if (kind == UNRELIABLE_SEQUENCED || kind == RELIABLE_ORDERED || kind == RELIABLE_SEQUENCED ||
        kind == RELIABLE_ORDERED_WITH_ACK_RECEIPT) {
        bits += datagram::ORDERING_BITS;
    }
    if (packet->splitPacketCount > 0) {
        bits += datagram::SPLIT_BITS;
    }
    return bits;
}

// Returns the bits the stream grew by, header, data and any padding before the message included,
// because the start is taken before the first alignment.
uint32_t ReliabilityLayer::WriteToBitStreamFromInternalPacket(BitStream* stream, const InternalPacket* packet,
                                                              uint64_t) {
    const uint32_t start = stream->GetNumberOfBitsUsed();
    // The field choices below test this value, not packet->reliability, so they match what the
    // reader derives from the three bits it receives.
    const uint8_t wire = WireReliability(packet->reliability);
    stream->AlignWritePosition();
    stream->WriteBits(&wire, 3, true);
    stream->Write(packet->splitPacketCount > 0);
    stream->AlignWritePosition();
    // The length field has 16 bits, so a message must hold at most 65535 data bits. A full
    // datagram of 1492 bytes has only 11936.
    const uint16_t bitLength = static_cast<uint16_t>(packet->dataBitLength);
    stream->WriteAlignedVar16(reinterpret_cast<const char*>(&bitLength));
    if (HasMessageNumber(wire)) {
        stream->Write(packet->messageNumber);
    }
    if (IsSequenced(wire)) {
        stream->AlignWritePosition();
        stream->Write(packet->sequencingIndex);
    }
    if (HasOrdering(wire)) {
        stream->Write(packet->orderingIndex);
        stream->WriteAlignedVar8(reinterpret_cast<const char*>(&packet->orderingChannel));
    }
    if (packet->splitPacketCount > 0) {
        stream->WriteAlignedVar32(reinterpret_cast<const char*>(&packet->splitPacketCount));
        stream->WriteAlignedVar16(reinterpret_cast<const char*>(&packet->splitPacketId));
        stream->WriteAlignedVar32(reinterpret_cast<const char*>(&packet->splitPacketIndex));
    }
    // Whole bytes go out: 12 bits of data take (12 + 7) / 8 = 2 bytes, and the reader rounds the
    // same way.
    stream->WriteAlignedBytes(packet->data, (packet->dataBitLength + 7) / 8);
    return stream->GetNumberOfBitsUsed() - start;
}

// Takes the next message off the stream, or returns null when too little is left, a field is bad
// or memory runs out. The caller can't tell these apart, and the read position is not put back.
// Each failure after the allocation hands the packet back to the pool first.
InternalPacket* ReliabilityLayer::CreateInternalPacketFromBitStream(BitStream* stream, uint64_t now) {
    // The shortest acceptable message is 32 bits: 8 of flags, 16 of length and one byte of data.
    if (stream->GetNumberOfUnreadBits() < 32) {
        return nullptr;
    }
    InternalPacket* packet = AllocateFromInternalPacketPool();
    if (packet == nullptr) {
        return nullptr;
    }
    packet->creationTime = now;

    stream->AlignReadPosition();
    uint8_t wire = 0;
    stream->ReadBits(&wire, 3, true);
    bool split = false;
    const bool endOfHeader = stream->Read(split);
    stream->AlignReadPosition();
    uint16_t bitLength = 0;
    const bool lengthRead = stream->ReadAlignedVar16(reinterpret_cast<char*>(&bitLength));
    packet->dataBitLength = bitLength;
    packet->reliability = static_cast<PacketReliability>(wire);

    // Every header field must be present: a cut header is never taken for
    // a message whose data starts early.
    bool headerRead = endOfHeader && lengthRead;
    // Stays in place for kinds that carry no number.
    packet->messageNumber = uint24_t(uint24_t::MASK);
    if (HasMessageNumber(wire)) {
        stream->AlignReadPosition();
        // The read stands before headerRead in the condition so that it runs even after an earlier
        // field failed.
        headerRead = stream->Read(packet->messageNumber) && headerRead;
    }
    if (IsSequenced(wire)) {
        stream->AlignReadPosition();
        headerRead = stream->Read(packet->sequencingIndex) && headerRead;
    }
    // Kinds without ordering must still pass the channel range check below, so the channel can't
    // be left unset.
    packet->orderingChannel = 0;
    if (HasOrdering(wire)) {
        stream->AlignReadPosition();
        headerRead = stream->Read(packet->orderingIndex) && headerRead;
        headerRead = stream->ReadAlignedVar8(reinterpret_cast<char*>(&packet->orderingChannel)) && headerRead;
    }
    // A count above 0 is what marks a split message when it is written or measured, so a whole one
    // needs 0 here.
    packet->splitPacketCount = 0;
    if (split) {
        headerRead =
            stream->ReadAlignedVar32(reinterpret_cast<char*>(&packet->splitPacketCount)) && headerRead;
        headerRead = stream->ReadAlignedVar16(reinterpret_cast<char*>(&packet->splitPacketId)) && headerRead;
        headerRead =
            stream->ReadAlignedVar32(reinterpret_cast<char*>(&packet->splitPacketIndex)) && headerRead;
    }

    // Refusing a length of 0 also keeps data[bytes - 1] below inside the buffer. The index test
    // rejects a split count of 0 too, since no index is below it.
    if (!headerRead || bitLength == 0 || packet->orderingChannel >= NUMBER_OF_ORDERED_STREAMS ||
        (split && packet->splitPacketIndex >= packet->splitPacketCount)) {
        ReleaseToInternalPacketPool(packet);
        return nullptr;
    }

    // The data must be in the datagram before anything is allocated for it.
    const uint32_t bytes = (uint32_t{bitLength} + 7) / 8;
    // Aligned before counting, so that padding bits are not taken for data.
    stream->AlignReadPosition();
    if (stream->GetNumberOfUnreadBits() < bytes * 8) {
        ReleaseToInternalPacketPool(packet);
        return nullptr;
    }
    packet->data = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
    if (packet->data == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        ReleaseToInternalPacketPool(packet);
        return nullptr;
    }
    packet->allocationScheme = InternalPacket::OWNED;
    packet->data[bytes - 1] = 0;
    if (!stream->ReadAlignedBytes(packet->data, bytes)) {
        FreeInternalPacketData(packet, __FILE__, __LINE__);
        ReleaseToInternalPacketPool(packet);
        return nullptr;
    }
    return packet;
}

}  // namespace MorviaRudp
