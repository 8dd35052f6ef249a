#pragma once

// When a reliable message goes out again: its wait and what changes it.
// Each function is one rule of MorviaRudp/README.md's send step 6; `due` is
// the message's nextActionTime, the time it is resent when nothing else
// comes first.

#include <cstdint>

namespace MorviaRudp {

class CCRudpSlidingWindow;

struct ResendTimer {
    uint64_t sentAt = 0;      // the message's latest send
    uint32_t wait = 0;        // µs from that send to the next resend
    bool askedFor = false;    // a negative acknowledgement made it due
    bool lengthened = false;  // longer than the estimate made it: doubled, or set before any estimate

    // First send: the estimate's time-out.
    void Start(uint64_t now, const CCRudpSlidingWindow& estimate, uint64_t* due);
    // A resend: a time-out's doubles the wait (at most 2 s); one asked for
    // keeps it.
    void Resent(uint64_t now, uint64_t* due);
    // A negative acknowledgement of a datagram sent at `datagramSent`: due at
    // once, unless the message went out again since. True when it made the
    // message due.
    bool AskFor(uint64_t datagramSent, uint64_t now, uint64_t* due);
    // An acknowledgement that reached what went out at `acknowledgedSent`,
    // arriving at `now`. A message sent later is still ahead of the peer:
    // its wait runs from now (RFC 6298 section 5.3). False when the message
    // was sent no later (the walk from the newest stops there).
    bool RestartIfSentAfter(uint64_t acknowledgedSent, uint64_t now, uint64_t* due) const;
    // A message sent no later than that datagram, its sample fresh news of
    // the path: a lengthened wait is the estimate's time-out again, from the
    // message's send (RFC 6298 section 5, last note). False when the message
    // was sent later (the walk from the oldest stops there).
    bool CollapseIfSentBefore(uint64_t acknowledgedSent, const CCRudpSlidingWindow& estimate, uint64_t* due);
};

// A connection's hold on time-outs: when a wait ends, one datagram of the
// messages that went out with the first one due is resent, and the other
// waits that end meanwhile wait for an acknowledgement of new data or one
// estimate's time-out (RFC 6298 section 5.4), so that a remote that is
// slow, not lossy, does not get all it has not yet acknowledged again at
// once. The hold does not grow: at heavy loss the messages behind would
// wait on resend after resend of the first. A message asked for is not
// held.
struct ResendHold {
    uint64_t until = 0;  // 0: none
    bool timedOutThisDatagram = false;
    uint64_t groupSentAt = 0;  // the resent group's send

    void BeginDatagram() { timedOutThisDatagram = false; }
    // Whether a message whose wait has ended still waits.
    bool Holds(const ResendTimer& timer, uint64_t now) const;
    // A resend of `timer` (before ResendTimer::Resent): the first time-out
    // of a datagram begins the hold.
    void Resending(const ResendTimer& timer, uint64_t now, const CCRudpSlidingWindow& estimate);
    // An acknowledgement of new data: the remote answers.
    void End() { until = 0; }
};

}  // namespace MorviaRudp
