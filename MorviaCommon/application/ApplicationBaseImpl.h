// The definitions of ApplicationBase. Include only where the template is
// explicitly instantiated.
#pragma once

#include <boost/bind/bind.hpp>

#include "MorviaCommon/application/ApplicationBase.h"
#include "MorviaCommon/config/IConfigurationChangedInternalListener.h"
#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/listeners/GenericListenerRegistrar.h"
#include "ZubUtils/listeners/GenericListenerRegistry.h"
#include "ZubUtils/listeners/IListener.h"
#include "ZubUtils/listeners/ListenerCaller.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/ILoggerOutput.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/config/DefaultAppendersProviders.h"
#include "ZubUtils/logging/config/LoggingConfig.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/random/Random.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/string/ZubStringProvider.h"
#include "ZubUtils/threading/IThreadFactory.h"
#include "ZubUtils/time/TimeProvider.h"

namespace morvia {
namespace common {

// Initialisers run in the order the members are declared, so m_threadFactory and m_random are set
// before the logging core that uses them. Moving m_loggingCore above them in the class would
// dereference an empty pointer here. The factory passed in must not be null for the same reason.
template <class App, class Config>
ApplicationBase<App, Config>::ApplicationBase(std::unique_ptr<zub::threading::IThreadFactory> threadFactory)
    : m_threadFactory(std::move(threadFactory)),
      m_random(std::make_shared<zub::Random>()),
      m_loggingCore(std::make_shared<zub::LoggingCore>(*m_threadFactory, App::APP_NAME, App::APP_VERSION,
                                                       m_random, "", "")),
      m_environment(ENVIRONMENT_PRODUCTION),
      m_region(REGION_WORLDWIDE) {
    // The root comes before the first outputs, so that the logging
    // configuration's own warnings have somewhere to go.
    m_rootName = std::make_shared<zub::ZubStringProvider>("undefined");
    m_loggerRoot = std::make_shared<zub::LoggerRoot>(m_loggingCore, m_rootName);

    // No client id is known yet, so the expander holds no added tokens. It is declared outside the
    // block because the logging configuration built from it keeps a reference to it.
    const zub::SpecialTokenExpander tokens;
    typename Config::OutputSet outputs;
    {
        const zub::LoggingConfig startup(m_loggerRoot, *m_threadFactory, tokens,
                                         &zub::DefaultAppendersProviders::DefaultWithSyslog);
        // The empty set means there are no earlier outputs to reuse. The result is copied out of
        // the block, so the outputs outlive the temporary logging configuration.
        outputs = startup.PrepareLoggerOutputs({});
    }
    // The configuration's own outputs, so that why a configuration fails
    // reaches them.
    typename Config::OutputSet extra;
    Config::AddStartupOutputs(extra, *m_threadFactory);
    // An output that fails to initialise is left out, and construction goes on with the others.
    for (const auto& output : extra) {
        if (output->Initialize()) {
            outputs.insert(output);
        }
    }
    m_loggingCore->ConfigureOutputs(outputs);
}

// Defaulted here and not in the class, because the unique_ptr needs the complete IThreadFactory,
// which ApplicationBase.h only declares. Members go in reverse order of declaration: the
// scheduler, which was given a raw pointer to the pump, is released before the pump, and the
// thread factory goes last.
template <class App, class Config>
ApplicationBase<App, Config>::~ApplicationBase() = default;

template <class App, class Config>
bool ApplicationBase<App, Config>::Initialize(const std::string& clientId, const std::string& clientSecret,
                                              const std::string& folder) {
    m_clientId = clientId;
    m_clientSecret = clientSecret;
    // The logger root was built around this same provider, so the new name takes effect without
    // replacing the root or the loggers made from it.
    m_rootName->Set(clientId);

    m_pump = std::make_shared<zub::DataProcessorManager>();
    m_scheduler = std::make_shared<zub::Scheduler>(m_pump.get(), zub::TimeProvider::GetInstance());
    m_registry = std::make_shared<zub::GenericListenerRegistry<zub::IListener>>(m_loggerRoot);
    m_registrar = std::make_shared<zub::GenericListenerRegistrar<zub::IListener, 0, 96>>(
        "InternalRegistrar", m_loggerRoot, m_registry);
    // Reconfigure and the file readers below use this logger, and Reconfigure also needs the
    // registry, so Initialize has to come before any call of Reconfigure.
    m_logger = std::make_shared<zub::ContextLogger>(zub::String::Format("Application(%s)", App::APP_NAME),
                                                    m_loggerRoot);

    // A missing file counts as success and leaves its source at CONFIGURATION_NONE; only a file
    // that is found but cannot be read ends here. With the base name "app" the default source
    // tries "app_default.json", then "app_default.ini". If it fails, the main file is not tried.
    if (!m_defaultSource.ReadFromFile(folder, PrepareDefaultConfigurationFilename(App::CONFIG_FILE_NAME),
                                      *m_logger) ||
        !m_mainSource.ReadFromFile(folder, App::CONFIG_FILE_NAME, *m_logger)) {
        return false;
    }
    // One JSON and one INI file: only the JSON one applies.
    if (m_defaultSource.GetDetectedConfigurationType() == ConfigurationSource::CONFIGURATION_JSON &&
        m_mainSource.GetDetectedConfigurationType() == ConfigurationSource::CONFIGURATION_INI) {
        // The cleared type lasts, since files are read only in Initialize: later Reconfigure calls
        // skip this source too. With the main type now NONE, the mirrored test below cannot also
        // match and drop both.
        m_mainSource.ClearDetectedConfigurationType();
    }
    if (m_mainSource.GetDetectedConfigurationType() == ConfigurationSource::CONFIGURATION_JSON &&
        m_defaultSource.GetDetectedConfigurationType() == ConfigurationSource::CONFIGURATION_INI) {
        m_defaultSource.ClearDetectedConfigurationType();
    }
    if (!PerformAdditionalInitialization()) {
        return false;
    }
    return Reconfigure();
}

// Layers the sources onto a fresh object, so nothing carries over from the current configuration
// except reusable outputs. A later layer overrides an earlier one: a host in both files ends up
// with the main file's value, one only in the default file is kept. The files are not read again.
// Each early return drops the new object and leaves the current configuration and outputs in
// place.
template <class App, class Config>
bool ApplicationBase<App, Config>::Reconfigure() {
    const auto configuration =
        std::make_shared<Config>(m_loggerRoot, App::APP_VERSION, m_clientId, m_clientSecret, m_environment,
                                 m_region, *m_threadFactory);
    if (!Apply(m_defaultSource, *configuration)) {
        return false;
    }
    // Placed between the two files so that the main file can still override what the hook sets.
    if (!PerformAdditionalConfiguration(configuration)) {
        m_logger->Warning("Remote configuration wasn't fully applied");
    }
    if (!Apply(m_mainSource, *configuration)) {
        return false;
    }
    {
        zub::MutexLock lock(m_mutex);
        // The old configuration must still be in m_configuration here, since its outputs are
        // offered for reuse. It is null the first time, which means nothing to reuse.
        configuration->PrepareLoggerOutputs(m_configuration.get());
        m_loggingCore->ConfigureOutputs(configuration->GetLoggerOutputs());
        m_configuration = configuration;
    }
    // Called after the lock is released and the new configuration is stored, so a listener can
    // call GetConfiguration, which takes the same mutex, and gets the new values.
    zub::ListenerCaller<IConfigurationChangedInternalListener>(m_registry)
        .CallListenersImpl(boost::bind(&IConfigurationChangedInternalListener::OnConfigurationChanged,
                                       boost::placeholders::_1));
    return true;
}

template <class App, class Config>
std::shared_ptr<const Config> ApplicationBase<App, Config>::GetConfiguration() const {
    // The pointer is copied under the lock. A caller keeps its configuration alive even after a
    // later Reconfigure has replaced it.
    zub::MutexLock lock(m_mutex);
    return m_configuration;
}

template <class App, class Config>
bool ApplicationBase<App, Config>::PerformAdditionalConfiguration(
    const std::shared_ptr<Config>& configuration) {
    (void)configuration;
    return true;
}

template <class App, class Config>
bool ApplicationBase<App, Config>::PerformAdditionalInitialization() {
    return true;
}

template <class App, class Config>
std::string ApplicationBase<App, Config>::PrepareDefaultConfigurationFilename(const std::string& baseName) {
    return baseName + "_default";
}

// The detected type decides which getter may be called, as each one dereferences a value that
// exists only for its own type. A source of type NONE, through a missing file or a cleared type,
// applies nothing and succeeds.
template <class App, class Config>
bool ApplicationBase<App, Config>::Apply(ConfigurationSource& source, Config& configuration) {
    switch (source.GetDetectedConfigurationType()) {
        case ConfigurationSource::CONFIGURATION_JSON:
            // False makes the read strict, so one bad value rejects the whole new configuration.
            return configuration.ReadFromJson(source.GetJsonConfiguration(), false);
        case ConfigurationSource::CONFIGURATION_INI:
            return configuration.ReadFromConfig(source.GetIniConfiguration());
        case ConfigurationSource::CONFIGURATION_NONE:
            break;
    }
    return true;
}

}  // namespace common
}  // namespace morvia
