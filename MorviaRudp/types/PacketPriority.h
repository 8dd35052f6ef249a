#pragma once

namespace MorviaRudp {

// Send priority; IMMEDIATE wakes the update thread at once.
enum PacketPriority {
    IMMEDIATE_PRIORITY = 0,
    HIGH_PRIORITY,
    MEDIUM_PRIORITY,
    LOW_PRIORITY,
    NUMBER_OF_PRIORITIES
};

// Reliability kind of a message. The three receipt kinds travel as their
// plain counterparts (0, 2, 3).
enum PacketReliability {
    UNRELIABLE = 0,
    UNRELIABLE_SEQUENCED,
    RELIABLE,
    RELIABLE_ORDERED,
    RELIABLE_SEQUENCED,
    UNRELIABLE_WITH_ACK_RECEIPT,
    RELIABLE_WITH_ACK_RECEIPT,
    RELIABLE_ORDERED_WITH_ACK_RECEIPT,
    NUMBER_OF_RELIABILITIES
};

}  // namespace MorviaRudp
