#pragma once

#include <cstdint>

#include "MorviaRudp/types/PacketPriority.h"

namespace MorviaRudp {
namespace reliability {

// Wire value of a kind: the receipt kinds travel as their plain ones.
inline uint8_t WireReliability(PacketReliability reliability) {
    switch (reliability) {
        case UNRELIABLE_WITH_ACK_RECEIPT:
            return UNRELIABLE;
        case RELIABLE_WITH_ACK_RECEIPT:
            return RELIABLE;
        case RELIABLE_ORDERED_WITH_ACK_RECEIPT:
            return RELIABLE_ORDERED;
        default:
            return static_cast<uint8_t>(reliability);
    }
}

// Kinds that are resent until acknowledged (2, 3, 4, 6, 7).
inline bool IsReliable(PacketReliability kind) {
    return kind == RELIABLE || kind == RELIABLE_ORDERED || kind == RELIABLE_SEQUENCED ||
           kind == RELIABLE_WITH_ACK_RECEIPT || kind == RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}

// Kinds queued on the unreliable list (0, 1, 5).
inline bool IsUnreliableKind(PacketReliability kind) {
    return kind == UNRELIABLE || kind == UNRELIABLE_SEQUENCED || kind == UNRELIABLE_WITH_ACK_RECEIPT;
}

// Wire values that carry a message number (2, 3, 4).
inline bool HasMessageNumber(uint8_t wire) {
    return wire == RELIABLE || wire == RELIABLE_ORDERED || wire == RELIABLE_SEQUENCED;
}
inline bool IsSequenced(uint8_t wire) {
    return wire == UNRELIABLE_SEQUENCED || wire == RELIABLE_SEQUENCED;
}
// Wire values 1, 3, 4 and 7 carry an ordering index and channel.
inline bool HasOrdering(uint8_t wire) {
    return ((0x9Au >> wire) & 1u) != 0;
}
// Wire values delivered through the ordering channels (1, 3, 4).
inline bool IsOrderedDelivery(uint8_t wire) {
    return wire == UNRELIABLE_SEQUENCED || wire == RELIABLE_ORDERED || wire == RELIABLE_SEQUENCED;
}

// First bytes of the records the layer makes itself.
constexpr unsigned char RECEIPT_ACKED_ID = 14;
constexpr unsigned char RECEIPT_LOST_ID = 15;
constexpr unsigned char SPLIT_PROGRESS_ID = 30;

inline uint32_t BitsToBytes(uint64_t bits) {
    return static_cast<uint32_t>((bits + 7) / 8);
}

}  // namespace reliability
}  // namespace MorviaRudp
