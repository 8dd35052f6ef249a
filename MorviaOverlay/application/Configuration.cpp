#include "MorviaOverlay/application/Configuration.h"

#include "MorviaOverlay/application/LoggerOutput.h"
#include "ZubUtils/logging/DefaultAppendersProviders.h"

namespace morvia {
namespace overlay {

Configuration::Configuration(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                             const std::string& appVersion, const std::string& clientId,
                             const std::string& clientSecret, common::EnvironmentType environment,
                             common::RegionType region, const zub::threading::IThreadFactory& threadFactory)
    : ConfigurationBase("Configuration", loggerRoot, "ZUBMorviaOverlay", appVersion, clientId, clientSecret,
                        environment, region, threadFactory,
                        &zub::DefaultAppendersProviders::DefaultWithSyslog) {}

void Configuration::PrepareLoggerOutputs(const common::ConfigurationBase* previous) {
    ConfigurationBase::PrepareLoggerOutputs(previous);
    AddStartupOutputs(MutableLoggerOutputs());
}

void Configuration::AddStartupOutputs(OutputSet& outputs) {
    outputs.insert(std::make_shared<LoggerOutput>(zub::LogLevel::DEBUG));
}

}  // namespace overlay
}  // namespace morvia
