#pragma once

#include <cstdint>
#include <string>

#include "ZubUtils/string/IPrintable.h"
#include "ZubUtils/time/TimeInterval.h"

namespace zub {

class ConfigReader;
class ContextLogger;
class JsonObject;

// Settings of an HTTP client: worker threads, request time-out, retry
// time-out factor.
class HttpClientConfiguration : public IPrintable {
public:
    // 8 threads, 15 s, 1.5.
    HttpClientConfiguration();
    ~HttpClientConfiguration() override = default;

    unsigned GetThreadCount() const { return m_threadCount; }
    void SetThreadCount(unsigned count) { m_threadCount = count; }
    const TimeInterval& GetTimeout() const { return m_timeout; }
    void SetTimeout(const TimeInterval& timeout) { m_timeout = timeout; }
    float GetRetryTimeoutFactor() const { return m_retryTimeoutFactor; }
    void SetRetryTimeoutFactor(float factor) { m_retryTimeoutFactor = factor; }

    // reader: the "HttpClient" group. "threadCount", "timeout" and
    // "retryTimeoutFactor", each optional; a bad value ends the read with
    // false, the fields read before it stay.
    bool ReadFromConfig(const ConfigReader& reader);
    // content: the "content" object, whose optional "http_client" object
    // holds "thread_count", "timeout" and "retry_timeout_factor". Failures
    // are warnings; they return false unless tolerant.
    bool ReadFromJson(JsonObject& content, const ContextLogger& logger, bool tolerant);

    // "(threadCount=8, timeout=15000 ms, retryTimeoutFactor=1.500000)".
    std::string ToString() const override;

private:
    uint32_t m_threadCount;
    TimeInterval m_timeout;
    float m_retryTimeoutFactor;
};

}  // namespace zub
