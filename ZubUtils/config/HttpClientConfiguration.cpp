/*
 * Fills the HTTP client settings from a configuration reader or a JSON object, on top of the
 * values already held. Both sources treat each setting as optional, so the constructor's defaults
 * remain where nothing is given.
 */
#include "ZubUtils/config/HttpClientConfiguration.h"

#include <boost/optional.hpp>

#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/time/TimeHelper.h"

namespace zub {

HttpClientConfiguration::HttpClientConfiguration()
    : m_threadCount(8),
      m_timeout(15 * TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND),
      m_retryTimeoutFactor(1.5f) {}

bool HttpClientConfiguration::ReadFromConfig(const ConfigReader& reader) {
    // The && chain stops at the first failure, so later keys are not read.
    return reader.Get("threadCount", m_threadCount, false) && reader.Get("timeout", m_timeout, false) &&
           reader.Get("retryTimeoutFactor", m_retryTimeoutFactor, false);
}

bool HttpClientConfiguration::ReadFromJson(JsonObject& content, const ContextLogger& logger, bool tolerant) {
    boost::optional<JsonObject> client;
    if (!content.Get("http_client", client, false)) {
        logger.Warning("%s", content.GetErrorMessage().c_str());
        return tolerant;
    }
    // An absent object is fine and changes nothing, while an empty one is warned about and fails a
    // strict read.
    if (!client) {
        return true;
    }
    if (client->GetLength() == 0) {
        logger.Warning("'http_client' object was provided, yet it's empty");
        return tolerant;
    }
    // Strict: the first failure ends the read; tolerant: the next key is read.
    const auto passes = [&](bool result) {
        if (!result) {
            logger.Warning("%s", client->GetErrorMessage().c_str());
        }
        // In tolerant mode this is true even after a failure, which keeps the && chain below
        // going.
        return result || tolerant;
    };
    return passes(client->Get("thread_count", m_threadCount, false)) &&
           passes(client->Get("timeout", m_timeout, false)) &&
           passes(client->Get("retry_timeout_factor", m_retryTimeoutFactor, false));
}

std::string HttpClientConfiguration::ToString() const {
    // The division drops fractions of a millisecond: 1999 microseconds print as 1 ms. The casts
    // match the argument types to the format.
    return String::Format(
        "(threadCount=%u, timeout=%llu ms, retryTimeoutFactor=%f)", m_threadCount,
        static_cast<unsigned long long>(m_timeout.GetMicroseconds() /
                                        TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MILLISECOND),
        static_cast<double>(m_retryTimeoutFactor));
}

}  // namespace zub
