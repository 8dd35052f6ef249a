#include "MorviaOverlay/application/Configuration.h"

#include "MorviaOverlay/application/LoggerOutput.h"
#include "ZubUtils/logging/config/DefaultAppendersProviders.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"

namespace morvia {
namespace overlay {

Configuration::Configuration(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                             const std::string& appVersion, const std::string& clientId,
                             const std::string& clientSecret, common::EnvironmentType environment,
                             common::RegionType region, const zub::threading::IThreadFactory& threadFactory)
    : ConfigurationBase("Configuration", loggerRoot, "ZUBMorviaOverlay", appVersion, clientId, clientSecret,
                        environment, region, threadFactory,
                        &zub::DefaultAppendersProviders::DefaultWithSyslog),
      m_threadFactory(threadFactory) {}

void Configuration::PrepareLoggerOutputs(const common::ConfigurationBase* previous) {
    ConfigurationBase::PrepareLoggerOutputs(previous);
    OutputSet forwarding;
    AddStartupOutputs(forwarding, m_threadFactory);
    for (const auto& output : forwarding) {
        if (output->Initialize()) {
            MutableLoggerOutputs().insert(output);
        }
    }
}

void Configuration::AddStartupOutputs(OutputSet& outputs, const zub::threading::IThreadFactory& threadFactory) {
    // Behind its own bounded cache, so a slow disk holds up only the
    // plain-text log; at INFO, the lowest level it writes, so it keeps no
    // logger formatting lines that it would drop.
    auto forward = std::make_shared<LoggerOutput>(zub::LogLevel::INFO);
    forward->SetDescription("plain-text log");  // as the core's reports of losses name it
    outputs.insert(std::make_shared<zub::CachingLoggerOutput>(threadFactory, forward, true,
                                                              zub::CachingLoggerOutput::DEFAULT_MAX_CACHED, 0));
}

}  // namespace overlay
}  // namespace morvia
