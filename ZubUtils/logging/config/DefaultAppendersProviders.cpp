/*
 * Builds the appender lists that a logging configuration can start from: one remote syslog
 * appender, or none at all. The syslog host comes from an environment variable with a built-in
 * name as fallback. The appender carries its own throttling limits, which take the place of the
 * configuration's global ones, but no filter, so the global filter applies to it.
 */
#include "ZubUtils/logging/config/DefaultAppendersProviders.h"

#include <cstdlib>

#include "ZubUtils/logging/outputs/RudpSyslogLoggerOutput.h"
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"
#include "ZubUtils/net/SocketAddress.h"
#include "ZubUtils/time/TimeHelper.h"

namespace zub {

const char* const DefaultAppendersProviders::DEFAULT_REMOTE_LOG_HOST = "logs.morvia.invalid";
const char* const DefaultAppendersProviders::REMOTE_LOG_HOST_VARIABLE = "MORVIA_REMOTE_LOG_HOST";

std::string DefaultAppendersProviders::GetDefaultRemoteLogHost() {
    const char* const host = std::getenv(REMOTE_LOG_HOST_VARIABLE);
    return host != nullptr && *host != '\0' ? host : DEFAULT_REMOTE_LOG_HOST;
}

std::shared_ptr<std::vector<AppenderInfo>> DefaultAppendersProviders::DefaultWithSyslog(
    const threading::IThreadFactory& threadFactory) {
    auto list = std::make_shared<std::vector<AppenderInfo>>();
    // Read once, so that the output and its description below name the same host.
    const std::string host = GetDefaultRemoteLogHost();
    AppenderInfo info;
    info.output = std::make_shared<RudpSyslogLoggerOutput>(threadFactory, LogLevel::INFO, host,
                                                           DEFAULT_REMOTE_LOG_PORT);
    info.cache = true;
    info.flushOnStop = false;
    const uint64_t second = TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND;
    info.throttlingCheckers = std::make_shared<std::vector<ThrottlingCheckerConfig>>();
    // The arguments are window, start level, stop level and dry run; false makes the checkers
    // block instead of only reporting. Each stop level lies below its start level, here 45 under
    // 50.
    info.throttlingCheckers->emplace_back(TimeInterval(second), 50, 45, false);
    info.throttlingCheckers->emplace_back(TimeInterval(10 * second), 200, 185, false);
    info.throttlingCheckers->emplace_back(TimeInterval(TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MINUTE), 270,
                                          245, false);
    info.description = "syslog " + SocketAddress(host, DEFAULT_REMOTE_LOG_PORT).ToString();
    list->push_back(std::move(info));
    return list;
}

std::shared_ptr<std::vector<AppenderInfo>> DefaultAppendersProviders::DefaultStandard(
    const threading::IThreadFactory&) {
    return std::make_shared<std::vector<AppenderInfo>>();
}

}  // namespace zub
