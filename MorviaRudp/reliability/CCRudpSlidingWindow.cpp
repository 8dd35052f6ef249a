/*
 * Decides how many bytes a connection may have in flight, when unacknowledged data times out, and
 * which incoming datagram numbers are missing. Acknowledgements feed the round-trip estimate and
 * then grow the window, while resends and NAKs set the threshold that ends slow start. The latest
 * continuous-send flag is kept between calls, because growth and backoff apply only while it is
 * set. Init gives the window its first size of one MTU and forgets earlier round trips.
 */
#include "MorviaRudp/reliability/CCRudpSlidingWindow.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace MorviaRudp {
namespace {

constexpr uint32_t TOP_BIT = 0x800000;

}  // namespace

void CCRudpSlidingWindow::Init(uint64_t, uint32_t maxDatagramPayload) {
    mtu = maxDatagramPayload;
    congestionWindow = mtu;
    // Zero means no threshold yet, which keeps the connection in slow start until a resend or NAK
    // sets one.
    slowStartThreshold = 0.0;
    nextDatagramSequenceNumber = uint24_t(0);
    congestionPeriodEnd = uint24_t(0);
    backoffThisPeriod = false;
    expectedNextSequenceNumber = uint24_t(0);
    isContinuousSend = false;
    lastRtt = estimatedRtt = rttDeviation = -1.0;
}

int CCRudpSlidingWindow::GetRetransmissionBandwidth(uint64_t, uint64_t, uint32_t unacknowledgedBytes, bool) {
    return static_cast<int>(unacknowledgedBytes);
}

int CCRudpSlidingWindow::GetTransmissionBandwidth(uint64_t, uint64_t, uint32_t unacknowledgedBytes,
                                                  bool continuousSend) {
    isContinuousSend = continuousSend;
    if (congestionWindow < unacknowledgedBytes) {
        return 0;
    }
    // The window only grows in slow start; a value past the int range would
    // not convert.
    const double room = congestionWindow - unacknowledgedBytes;
    return room >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(room);
}

uint64_t CCRudpSlidingWindow::GetSenderRTOForACK() const {
    return static_cast<uint64_t>(lastRtt + ACK_SLACK_US);
}

uint24_t CCRudpSlidingWindow::NextDatagramNumber(uint24_t number) {
    ++number;
    if (number.val == uint24_t::MASK) {
        ++number;
    }
    return number;
}

uint32_t CCRudpSlidingWindow::DatagramNumberDistance(uint24_t from, uint24_t to) {
    // From 0xFFFFFE to 0 the raw difference is 2, but the two numbers are neighbours here, so the
    // result is 1.
    const uint32_t raw = (to - from).val;
    // Counting up past the wrap steps over 0xFFFFFF, which no datagram gets.
    return from.val + raw > uint24_t::MASK ? raw - 1 : raw;
}

void CCRudpSlidingWindow::StartNumbersAtForTesting(uint24_t start) {
    nextDatagramSequenceNumber = start;
    congestionPeriodEnd = start;
    expectedNextSequenceNumber = start;
}

uint24_t CCRudpSlidingWindow::GetAndIncrementNextDatagramSequenceNumber() {
    const uint24_t current = nextDatagramSequenceNumber;
    nextDatagramSequenceNumber = NextDatagramNumber(current);
    return current;
}

bool CCRudpSlidingWindow::OnGotPacket(uint24_t datagramNumber, bool, uint64_t, uint32_t,
                                      uint32_t* skippedMessageCount) {
    if (datagramNumber == expectedNextSequenceNumber) {
        *skippedMessageCount = 0;
        expectedNextSequenceNumber = NextDatagramNumber(datagramNumber);
        return true;
    }
    // With 10 expected, 7 leaves a difference of 3 and counts as late, while 13 leaves 0xFFFFFD,
    // whose top bit marks it as ahead.
    if (((expectedNextSequenceNumber - datagramNumber).val & TOP_BIT) == 0) {
        *skippedMessageCount = 0;  // late or duplicate
        return true;
    }
    // The numbers in between, as the sender gives them.
    uint32_t skipped = DatagramNumberDistance(expectedNextSequenceNumber, datagramNumber);
    // A gap of 1200 is reported as 1000, yet the expected number still moves past all of it. Above
    // 50000 the call fails and the expected number stays put.
    if (skipped > MAX_SKIPPED_NAKS) {
        if (skipped > MAX_SKIPPED_DATAGRAMS) {
            return false;
        }
        skipped = MAX_SKIPPED_NAKS;
    }
    *skippedMessageCount = skipped;
    expectedNextSequenceNumber = NextDatagramNumber(datagramNumber);
    return true;
}

void CCRudpSlidingWindow::OnResend(uint64_t, uint64_t) {
    // One backoff per period: the flag holds until a datagram numbered after congestionPeriodEnd
    // is acknowledged. With an MTU of 1000, a window of 8000 sets the threshold to 4000 and
    // restarts at 1000.
    if (isContinuousSend && !backoffThisPeriod && congestionWindow > 2.0 * mtu) {
        slowStartThreshold = std::max<double>(mtu, congestionWindow * 0.5);
        congestionWindow = mtu;
        congestionPeriodEnd = nextDatagramSequenceNumber;
        backoffThisPeriod = true;
    }
}

void CCRudpSlidingWindow::OnNAK(uint64_t, uint24_t) {
    if (isContinuousSend && !backoffThisPeriod) {
        // The window itself stays; a threshold of half its size ends slow start, so growth drops
        // to once per period.
        slowStartThreshold = congestionWindow * 0.5;
    }
}

void CCRudpSlidingWindow::OnAck(uint64_t, uint64_t rtt, bool, double, double, double, bool continuousSend,
                                uint24_t datagramNumber) {
    OnRoundTrip(rtt);
    OnAckedDatagram(continuousSend, datagramNumber);
}

void CCRudpSlidingWindow::OnRoundTrip(uint64_t rtt) {
    lastRtt = static_cast<double>(rtt);
    if (estimatedRtt == -1.0) {
        estimatedRtt = rttDeviation = lastRtt;
    } else {
        // Taken before the estimate moves, as both updates need it: after a first sample of
        // 100000, one of 120000 gives an estimate of 101000 and a deviation of 96000.
        const double difference = lastRtt - estimatedRtt;
        const double deviation = rttDeviation;
        estimatedRtt += SMOOTHING * difference;
        rttDeviation = deviation + SMOOTHING * (std::fabs(difference) - deviation);
    }
}

void CCRudpSlidingWindow::OnAckedDatagram(bool continuousSend, uint24_t datagramNumber) {
    isContinuousSend = continuousSend;
    if (!continuousSend) {
        return;
    }
    const bool newPeriod = GreaterThan(datagramNumber, congestionPeriodEnd);
    if (newPeriod) {
        backoffThisPeriod = false;
        congestionPeriodEnd = nextDatagramSequenceNumber;
    }
    const double mtuSquared = static_cast<double>(static_cast<uint32_t>(mtu * mtu));
    if (IsInSlowStart()) {
        congestionWindow += mtu;
        if (slowStartThreshold != 0.0 && congestionWindow > slowStartThreshold) {
            // Lands just past the threshold, which ends slow start: with an MTU of 1000 and a
            // threshold of 5000, 4500 grows to 5500 and is pulled back to about 5182.
            congestionWindow = slowStartThreshold + mtuSquared / congestionWindow;
        }
    } else if (newPeriod) {
        congestionWindow += mtuSquared / congestionWindow;
    }
}

uint64_t CCRudpSlidingWindow::GetRTOForRetransmission(uint8_t) const {
    if (estimatedRtt == -1.0) {
        return MAX_RTO_US;
    }
    // The first sample seeds both values, so 100000 µs gives 200000 + 400000 + 30000 = 630000 µs.
    const uint64_t rto = static_cast<uint64_t>(2.0 * estimatedRtt + 4.0 * rttDeviation) + RTO_ADDEND_US;
    return std::min(rto, MAX_RTO_US);
}

bool CCRudpSlidingWindow::IsInSlowStart() const {
    return slowStartThreshold == 0.0 || slowStartThreshold >= congestionWindow;
}

bool CCRudpSlidingWindow::GreaterThan(uint24_t a, uint24_t b) {
    return a != b && ((b - a).val & TOP_BIT) != 0;
}

bool CCRudpSlidingWindow::LessThan(uint24_t a, uint24_t b) {
    return a != b && (b - a).val < HALF_SPAN;
}

}  // namespace MorviaRudp
