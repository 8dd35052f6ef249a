#pragma once

#include <cstdint>

#include "MorviaRudp/bitstream/Uint24.h"

namespace MorviaRudp {

// The congestion control of one connection: datagram numbering, round-trip
// estimate, a sliding window in bytes with slow start, the retransmission
// time-out and gap detection of incoming datagram numbers. Times in
// microseconds. The update thread only.
class CCRudpSlidingWindow {
public:
    static constexpr double SMOOTHING = 0.05;
    static constexpr uint32_t HALF_SPAN = 0x7FFFFF;
    static constexpr uint32_t MAX_SKIPPED_NAKS = 1000;
    static constexpr uint32_t MAX_SKIPPED_DATAGRAMS = 50000;
    static constexpr uint64_t RTO_ADDEND_US = 30000;
    static constexpr uint64_t MAX_RTO_US = 2000000;
    static constexpr double ACK_SLACK_US = 10000.0;

    void Init(uint64_t now, uint32_t maxDatagramPayload);
    void Update(uint64_t, bool) {}
    int GetRetransmissionBandwidth(uint64_t now, uint64_t timeSinceLastTick, uint32_t unacknowledgedBytes,
                                   bool isContinuousSend);
    int GetTransmissionBandwidth(uint64_t now, uint64_t timeSinceLastTick, uint32_t unacknowledgedBytes,
                                 bool isContinuousSend);
    bool ShouldSendACKs(uint64_t, uint64_t) const { return true; }
    uint64_t GetSenderRTOForACK() const;
    uint24_t GetNextDatagramSequenceNumber() const { return nextDatagramSequenceNumber; }
    // Never gives 0xFFFFFF: 0xFFFFFE is followed by 0.
    uint24_t GetAndIncrementNextDatagramSequenceNumber();
    void OnSendBytes(uint64_t, uint32_t) {}
    void OnGotPacketPair(uint24_t, uint32_t, uint64_t) {}
    // False: the datagram claims to be too far ahead and is dropped.
    bool OnGotPacket(uint24_t datagramNumber, bool isContinuousSend, uint64_t now, uint32_t sizeInBytes,
                     uint32_t* skippedMessageCount);
    void OnResend(uint64_t now, uint64_t nextActionTime);
    void OnNAK(uint64_t now, uint24_t datagramNumber);
    // The round-trip estimate from `rtt`, then the window's growth.
    void OnAck(uint64_t now, uint64_t rtt, bool hasBAndAS, double b, double as,
               double totalUserDataBytesAcked, bool isContinuousSend, uint24_t datagramNumber);
    // OnAck's two steps apart.
    void OnRoundTrip(uint64_t rtt);
    void OnAckedDatagram(bool isContinuousSend, uint24_t datagramNumber);
    void OnDuplicateAck(uint64_t, uint24_t) {}
    void OnSendAckGetBAndAS(uint64_t, bool* hasBAndAS, double*, double*) const { *hasBAndAS = false; }
    void OnSendAck(uint64_t, uint32_t) {}
    void OnSendNACK(uint64_t, uint32_t) {}
    // The time-out after a message's first send, from the estimate.
    uint64_t GetRTOForRetransmission(uint8_t timesSent) const;
    void SetMTU(uint32_t bytes) { mtu = bytes; }
    uint32_t GetMTU() const { return mtu; }
    double GetLocalReceiveRate(uint64_t) const { return 0.0; }
    double GetRTT() const { return lastRtt < 0.0 ? 0.0 : lastRtt; }
    uint64_t GetBytesPerSecondLimitByCongestionControl() const { return 0; }
    bool IsInSlowStart() const;

    // Datagram numbering skips 0xFFFFFF: the number after `number`, and how
    // many numbers lie from `from` up to `to` (0 when equal).
    static uint24_t NextDatagramNumber(uint24_t number);
    static uint32_t DatagramNumberDistance(uint24_t from, uint24_t to);

    // Test seam: number outgoing datagrams from `start` and expect incoming
    // ones from it.
    void StartNumbersAtForTesting(uint24_t start);

    // Wrap-aware order of 24-bit numbers within half the span.
    static bool GreaterThan(uint24_t a, uint24_t b);
    static bool LessThan(uint24_t a, uint24_t b);

    // Read-only views for diagnostics and tests.
    double GetCongestionWindow() const { return congestionWindow; }
    double GetSlowStartThreshold() const { return slowStartThreshold; }
    double GetEstimatedRtt() const { return estimatedRtt; }
    double GetRttDeviation() const { return rttDeviation; }
    uint24_t GetExpectedNextSequenceNumber() const { return expectedNextSequenceNumber; }

private:
    uint32_t mtu = 0;
    double congestionWindow = 0.0;
    double slowStartThreshold = 0.0;
    uint24_t nextDatagramSequenceNumber;
    uint24_t congestionPeriodEnd;
    bool backoffThisPeriod = false;
    uint24_t expectedNextSequenceNumber;
    bool isContinuousSend = false;
    double lastRtt = -1.0;
    double estimatedRtt = -1.0;
    double rttDeviation = -1.0;
};

}  // namespace MorviaRudp
