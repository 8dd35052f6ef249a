#pragma once

#include <memory>
#include <string>

#include "MorviaCommon/config/ConfigurationBase.h"

namespace morvia {
namespace overlay {

// The overlay's configuration: logger "Configuration", application name
// "ZUBMorviaOverlay", the default appenders with remote syslog, and the
// output that forwards to the plain-text log in every output set.
class Configuration : public common::ConfigurationBase {
public:
    Configuration(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, const std::string& appVersion,
                  const std::string& clientId, const std::string& clientSecret,
                  common::EnvironmentType environment, common::RegionType region,
                  const zub::threading::IThreadFactory& threadFactory);

    // The logging configuration's outputs plus a new forwarding output.
    void PrepareLoggerOutputs(const common::ConfigurationBase* previous) override;

    // Adds a forwarding output at INFO behind a caching output (flushed on
    // stop, DEFAULT_MAX_CACHED entries at most); the caller initialises it.
    static void AddStartupOutputs(OutputSet& outputs, const zub::threading::IThreadFactory& threadFactory);

private:
    const zub::threading::IThreadFactory& m_threadFactory;
};

}  // namespace overlay
}  // namespace morvia
