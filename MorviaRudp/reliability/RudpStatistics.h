#pragma once

#include <cstdint>

#include "MorviaRudp/types/PacketPriority.h"

namespace MorviaRudp {

// The byte counters a reliability layer keeps, by index.
enum RNSPerSecondMetrics {
    MESSAGE_BYTES_PUSHED = 0,          // messages given to Send
    MESSAGE_BYTES_SENT,                // messages put into a datagram for the first time
    MESSAGE_BYTES_RESENT,              // messages resent
    MESSAGE_BYTES_RECEIVED_PROCESSED,  // received messages handed to the output queue
    MESSAGE_BYTES_RECEIVED_IGNORED,    // duplicates, too old, too far ahead
    DATAGRAM_BYTES_SENT,               // whole datagrams, acknowledgements included
    DATAGRAM_BYTES_RECEIVED,
    RNS_PER_SECOND_METRICS_COUNT
};

// One connection's statistics, as ReliabilityLayer::GetStatistics fills them.
struct RudpStatistics {
    uint64_t perSecond[RNS_PER_SECOND_METRICS_COUNT];  // bytes in the last second
    uint64_t totals[RNS_PER_SECOND_METRICS_COUNT];     // bytes since the last reset
    uint64_t connectionStartTime;                      // µs, from GetTimeUS
    bool limitedByCongestionControl;                   // in the last update
    uint64_t congestionControlBytesPerSecondLimit;     // always 0
    bool limitedByOutgoingBandwidth;                   // in the last update
    uint64_t outgoingBandwidthBytesPerSecondLimit;     // 0: unlimited
    uint32_t messagesInSendBuffer[NUMBER_OF_PRIORITIES];
    double bytesInSendBuffer[NUMBER_OF_PRIORITIES];
    uint32_t messagesInResendBuffer;  // reliable messages awaiting acknowledgement
    uint64_t bytesInResendBuffer;
    float packetLossLastSecond;  // resent / (sent + resent), 0 when both are 0
    float packetLossTotal;
    // Counts since the last reset.
    uint64_t datagramsSent;  // acknowledgements included
    uint64_t acknowledgementDatagramsSent;
    uint64_t datagramsReceived;
    uint64_t updatePasses;  // Update calls that ran a pass
};

}  // namespace MorviaRudp
