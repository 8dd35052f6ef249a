/*
 * Keeps a request's resend budget as a countdown that SetRetryMode fills and UseRetry spends,
 * stretching the time-out with each step.
 */
#include "ZubUtils/zubpb/ZubPbRequestHeader.h"

#include <limits>

#include "ZubUtils/string/String.h"

namespace zub {

void ZubPbRequestHeader::SetRetryMode(RetryMode mode) {
    switch (mode) {
        case THREE_RETRIES:
            m_retriesLeft = 3;
            break;
        case UNLIMITED_RETRIES:
            // Still a finite count: UseRetry decrements it like any other, from 4294967295 down.
            m_retriesLeft = std::numeric_limits<uint32_t>::max();
            break;
        case NO_RETRIES:
        default:
            m_retriesLeft = 0;
            break;
    }
}

bool ZubPbRequestHeader::UseRetry() {
    if (m_retriesLeft == 0) {
        return false;
    }
    // With the defaults, three calls give 6, 12 and 24 seconds, and the fourth returns false.
    const uint32_t doubled = m_timeoutSeconds * 2u;  // wraps on overflow, then not greater
    if (doubled > m_timeoutSeconds) {
        m_timeoutSeconds = doubled;
    }
    --m_retriesLeft;
    return true;
}

std::string ZubPbRequestHeader::ToString() const {
    return String::Format("(sort=%u, type=%u, id=%u, timeout=%u, retriesLeft=%u)", GetSort(), GetType(),
                          GetMessageID(), m_timeoutSeconds, m_retriesLeft);
}

}  // namespace zub
