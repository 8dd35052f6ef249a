#pragma once

#include <cstdint>
#include <string>

#include "ZubUtils/zubpb/ZubPbHeader.h"

namespace zub {

// Header of a request: adds the resend budget and the time-out that the
// connection uses while it waits for the response.
class ZubPbRequestHeader : public ZubPbHeader {
public:
    enum RetryMode : uint32_t {
        NO_RETRIES = 0,
        THREE_RETRIES = 1,
        UNLIMITED_RETRIES = 2,
    };

    static constexpr uint32_t DEFAULT_RETRIES = 3;
    static constexpr uint32_t DEFAULT_TIMEOUT_SECONDS = 3;

    uint32_t GetTimeout() const { return m_timeoutSeconds; }
    void SetTimeout(uint32_t seconds) { m_timeoutSeconds = seconds; }
    uint32_t GetRetriesLeft() const { return m_retriesLeft; }

    // Retries left: 3 for THREE_RETRIES, all bits set for UNLIMITED_RETRIES,
    // 0 for NO_RETRIES and any other value. The time-out is not touched.
    void SetRetryMode(RetryMode mode);
    // Consumes one retry and doubles the time-out (kept when doubling would
    // not make it larger, i.e. at 0 or on 32-bit overflow). False, with
    // nothing changed, when no retry is left.
    bool UseRetry();

    // "(sort=%u, type=%u, id=%u, timeout=%u, retriesLeft=%u)".
    std::string ToString() const override;

private:
    uint32_t m_retriesLeft = DEFAULT_RETRIES;
    uint32_t m_timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
};

}  // namespace zub
