#pragma once

#include <memory>
#include <set>
#include <string>

#include "MorviaCommon/environment/EnvironmentType.h"
#include "ZubUtils/config/HttpClientConfiguration.h"
#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/config/LoggingConfig.h"

namespace zub {
class ApplicationInfo;
class ConfigReader;
class ILoggerOutput;
class JsonObject;
}  // namespace zub

namespace morvia {
namespace common {

class ConfigEndpointProvider;

// One configuration of the application: logging, application information,
// service endpoints, HTTP client settings, environment and region, local
// application data folder. Filled from a default and a main source in turn;
// a failed read leaves the object partly filled, to be discarded. The
// client secret is kept for its owner and never logged. Main thread only.
class ConfigurationBase {
public:
    using OutputSet = std::set<std::shared_ptr<zub::ILoggerOutput>>;

    // threadFactory must outlive the configuration and the outputs it
    // prepares. The logging configuration is built last, once the token
    // "{client_id}" expands to clientId.
    ConfigurationBase(const std::string& loggerName, const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                      const std::string& appName, const std::string& appVersion, const std::string& clientId,
                      const std::string& clientSecret, EnvironmentType environment, RegionType region,
                      const zub::threading::IThreadFactory& threadFactory,
                      const zub::LoggingConfig::AppendersProvider& defaultAppenders);
    virtual ~ConfigurationBase();
    ConfigurationBase(const ConfigurationBase&) = delete;
    ConfigurationBase& operator=(const ConfigurationBase&) = delete;

    // Logging, application information and endpoints must read; the HTTP
    // client settings and "localAppDataPath" are applied when they read.
    bool ReadFromConfig(const zub::ConfigReader& reader);
    // Every reader is strict unless tolerant: the first value that cannot
    // be read fails the whole read.
    bool ReadFromJson(zub::JsonObject& content, bool tolerant);
    // The "environment" object: "type" and "region", either kept when
    // missing; a change switches the endpoints' built-in table.
    bool ReadEnvironmentFromJsonAndSet(zub::JsonObject& content, bool tolerant);
    void SetEnvironmentTypeAndRegion(EnvironmentType environment, RegionType region);

    // The logging configuration's outputs, reusing those of previous (may
    // be null) whose settings did not change.
    virtual void PrepareLoggerOutputs(const ConfigurationBase* previous);

    // Outputs the application adds to its first output set, before any
    // configuration is read; initialised by the caller. None here; a
    // derived configuration hides this with its own.
    static void AddStartupOutputs(OutputSet& outputs, const zub::threading::IThreadFactory& threadFactory);

    const OutputSet& GetLoggerOutputs() const { return m_loggerOutputs; }
    const std::shared_ptr<zub::ApplicationInfo>& GetApplicationInfo() const { return m_applicationInfo; }
    const std::shared_ptr<ConfigEndpointProvider>& GetEndpointProvider() const { return m_endpointProvider; }
    const zub::HttpClientConfiguration& GetHttpClientConfiguration() const { return m_httpClient; }
    const std::string& GetClientID() const { return m_clientId; }
    const std::string& GetClientSecret() const { return m_clientSecret; }
    const zub::SpecialTokenExpander& GetTokenExpander() const { return m_tokenExpander; }
    EnvironmentType GetEnvironmentType() const { return m_environment; }
    RegionType GetRegion() const { return m_region; }
    const zub::Path& GetLocalAppDataPath() const { return m_localAppDataPath; }

protected:
    const zub::ContextLogger& GetLogger() const { return m_logger; }
    OutputSet& MutableLoggerOutputs() { return m_loggerOutputs; }

private:
    void OverrideLocalAppDataPath(const zub::Path& path);

    zub::ContextLogger m_logger;
    std::string m_clientId;
    std::string m_clientSecret;
    // Declared before the logging configuration, which keeps a reference.
    zub::SpecialTokenExpander m_tokenExpander;
    std::shared_ptr<zub::LoggingConfig> m_loggingConfig;
    OutputSet m_loggerOutputs;
    std::shared_ptr<zub::ApplicationInfo> m_applicationInfo;
    std::shared_ptr<ConfigEndpointProvider> m_endpointProvider;
    zub::HttpClientConfiguration m_httpClient;
    EnvironmentType m_environment;
    RegionType m_region;
    zub::Path m_localAppDataPath;
};

}  // namespace common
}  // namespace morvia
