/*
 * Decides when one reliable message is resent, and holds back other time-outs of the connection.
 * Start and Resent record the send time and the wait; the acknowledgement functions compare that
 * send time with the acknowledged datagram's to move the due time. A requested resend passes the
 * hold and keeps its wait, so ResendHold must see the timer before Resent clears askedFor.
 */
#include "MorviaRudp/reliability/ResendTimer.h"

#include <algorithm>

#include "MorviaRudp/reliability/CCRudpSlidingWindow.h"

namespace MorviaRudp {

void ResendTimer::Start(uint64_t now, const CCRudpSlidingWindow& estimate, uint64_t* due) {
    wait = static_cast<uint32_t>(estimate.GetRTOForRetransmission(1));
    askedFor = false;
    lengthened = estimate.GetEstimatedRtt() < 0.0;
    sentAt = now;
    *due = now + wait;
}

void ResendTimer::Resent(uint64_t now, uint64_t* due) {
    // Comparing with half the limit keeps the doubling within it: 300000 becomes 600000, while
    // 1200000 becomes 2000000.
    if (!askedFor) {
        // A late acknowledgement is not met by resend after resend at the
        // same pace.
        wait = wait >= CCRudpSlidingWindow::MAX_RTO_US / 2
                   ? static_cast<uint32_t>(CCRudpSlidingWindow::MAX_RTO_US)
                   : 2 * wait;
        lengthened = true;
    }
    askedFor = false;
    sentAt = now;
    *due = now + wait;
}

bool ResendTimer::AskFor(uint64_t datagramSent, uint64_t now, uint64_t* due) {
    // A request for a datagram before the latest send names no loss of it.
    if (*due == 0 || sentAt > datagramSent) {
        return false;
    }
    *due = now;
    askedFor = true;
    return true;
}

bool ResendTimer::RestartIfSentAfter(uint64_t acknowledgedSent, uint64_t now, uint64_t* due) const {
    if (sentAt <= acknowledgedSent) {
        return false;
    }
    // A requested message is already due, and a restart would delay it.
    if (!askedFor) {
        *due = std::max(*due, now + wait);
    }
    return true;
}

bool ResendTimer::CollapseIfSentBefore(uint64_t acknowledgedSent, const CCRudpSlidingWindow& estimate,
                                       uint64_t* due) {
    if (sentAt > acknowledgedSent) {
        return false;
    }
    // Counted from the send, the new time may already be past: sent at 0 with a new wait of 200
    // ms, a message is due at once when the acknowledgement comes at 300 ms.
    if (lengthened && !askedFor) {
        lengthened = false;
        wait = static_cast<uint32_t>(estimate.GetRTOForRetransmission(1));
        *due = sentAt + wait;
    }
    return true;
}

bool ResendHold::Holds(const ResendTimer& timer, uint64_t now) const {
    if (timer.askedFor) {
        return false;
    }
    return timedOutThisDatagram ? timer.sentAt != groupSentAt : now < until;
}

void ResendHold::Resending(const ResendTimer& timer, uint64_t now, const CCRudpSlidingWindow& estimate) {
    if (timer.askedFor || timedOutThisDatagram) {
        return;
    }
    timedOutThisDatagram = true;
    groupSentAt = timer.sentAt;
    until = now + estimate.GetRTOForRetransmission(1);
}

}  // namespace MorviaRudp
