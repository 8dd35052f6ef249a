#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZubUtils/logging/config/AppenderInfo.h"

namespace zub {

namespace threading {
class IThreadFactory;
}

// The appender lists a logging configuration starts from. Each call builds
// new, uninitialised outputs; the caller owns the list. The functions fit
// the provider parameter of LoggingConfig.
class DefaultAppendersProviders {
public:
    DefaultAppendersProviders() = delete;

    // A name of the reserved ".invalid" domain: nothing leaves the machine
    // until a deployment names its collector.
    static const char* const DEFAULT_REMOTE_LOG_HOST;
    // Overrides DEFAULT_REMOTE_LOG_HOST when set and not empty.
    static const char* const REMOTE_LOG_HOST_VARIABLE;
    static constexpr uint16_t DEFAULT_REMOTE_LOG_PORT = 514;

    // The collector of the default appender: $MORVIA_REMOTE_LOG_HOST, else
    // DEFAULT_REMOTE_LOG_HOST. Read at every call; nothing is resolved.
    static std::string GetDefaultRemoteLogHost();

    // One appender: UDP syslog at INFO to the default host on port 514,
    // cached without flush on stop, with its own three blocking checkers
    // (1 s: 50/45, 10 s: 200/185, 60 s: 270/245) and no filter.
    // The factory must outlive the output.
    static std::shared_ptr<std::vector<AppenderInfo>> DefaultWithSyslog(
        const threading::IThreadFactory& threadFactory);
    // An empty list.
    static std::shared_ptr<std::vector<AppenderInfo>> DefaultStandard(
        const threading::IThreadFactory& threadFactory);
};

}  // namespace zub
