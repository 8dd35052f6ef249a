#pragma once

#include <memory>
#include <string>

#include "MorviaCommon/config/ConfigurationSource.h"
#include "MorviaCommon/environment/EnvironmentType.h"
#include "ZubUtils/threading/Mutex.h"

namespace zub {
class ContextLogger;
class DataProcessorManager;
class ILoggerRoot;
class IListener;
class LoggingCore;
class Random;
class Scheduler;
class ZubStringProvider;
template <class Base>
class GenericListenerRegistry;
template <class Base, unsigned First, unsigned Last>
class GenericListenerRegistrar;
namespace threading {
class IThreadFactory;
}
}  // namespace zub

namespace morvia {
namespace common {

// The process-wide owner of the logging core and the current configuration.
//
// App supplies the statics APP_NAME, APP_VERSION and CONFIG_FILE_NAME
// (C texts). Config derives from ConfigurationBase, is built from (logger
// root, version, client id, client secret, environment, region, thread
// factory) and has the static AddStartupOutputs(OutputSet&, const IThreadFactory&).
//
// Construction starts the logging core with the default appenders and the
// configuration's start-up outputs, under the root name "undefined". Main
// thread only; the definitions are in ApplicationBaseImpl.h, included by the
// one file that instantiates the template.
template <class App, class Config>
class ApplicationBase {
public:
    explicit ApplicationBase(std::unique_ptr<zub::threading::IThreadFactory> threadFactory);
    virtual ~ApplicationBase();
    ApplicationBase(const ApplicationBase&) = delete;
    ApplicationBase& operator=(const ApplicationBase&) = delete;

    // Stores the client id (from now on the root name) and the secret (never
    // logged), reads "<CONFIG_FILE_NAME>_default" and "<CONFIG_FILE_NAME>"
    // (".json" or ".ini") from folder and applies them. False when a file
    // cannot be read or its values are refused; the outputs set up by the
    // constructor then stay.
    bool Initialize(const std::string& clientId, const std::string& clientSecret, const std::string& folder);
    // A new configuration from both sources; on success it replaces the
    // logging core's outputs and the current configuration.
    bool Reconfigure();

    const std::shared_ptr<zub::ILoggerRoot>& GetLoggerRoot() const { return m_loggerRoot; }
    const std::shared_ptr<zub::LoggingCore>& GetLoggingCore() const { return m_loggingCore; }
    // Null until a Reconfigure succeeded.
    std::shared_ptr<const Config> GetConfiguration() const;

protected:
    // Run after the default source was applied; false only logs a warning.
    virtual bool PerformAdditionalConfiguration(const std::shared_ptr<Config>& configuration);
    // Run after both files were read, before the first Reconfigure.
    virtual bool PerformAdditionalInitialization();
    // baseName + "_default".
    virtual std::string PrepareDefaultConfigurationFilename(const std::string& baseName);

private:
    bool Apply(ConfigurationSource& source, Config& configuration);

    std::unique_ptr<zub::threading::IThreadFactory> m_threadFactory;
    std::shared_ptr<zub::Random> m_random;
    std::shared_ptr<zub::LoggingCore> m_loggingCore;
    std::shared_ptr<zub::ILoggerRoot> m_loggerRoot;
    std::shared_ptr<zub::ContextLogger> m_logger;
    std::string m_clientId;
    std::string m_clientSecret;
    ConfigurationSource m_defaultSource;
    ConfigurationSource m_mainSource;
    mutable zub::Mutex m_mutex;
    std::shared_ptr<Config> m_configuration GUARDED_BY(m_mutex);
    std::shared_ptr<zub::DataProcessorManager> m_pump;
    std::shared_ptr<zub::Scheduler> m_scheduler;
    std::shared_ptr<zub::GenericListenerRegistry<zub::IListener>> m_registry;
    std::shared_ptr<zub::GenericListenerRegistrar<zub::IListener, 0, 96>> m_registrar;
    std::shared_ptr<zub::ZubStringProvider> m_rootName;
    EnvironmentType m_environment;
    RegionType m_region;
};

}  // namespace common
}  // namespace morvia
