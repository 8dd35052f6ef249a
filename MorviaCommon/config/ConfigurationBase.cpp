/*
 * Fills one configuration object from an INI reader or a JSON object, handing the same source in
 * turn to the logging, application information, endpoint and HTTP client parts. It may be read
 * several times, and values found later replace those set earlier. The two formats differ in
 * strictness: the INI path ignores a failed read of the HTTP client settings or the data folder,
 * while the JSON path fails on them unless tolerant. Only JSON can change the environment and
 * region. Logger outputs are prepared in a separate step after reading, so they reflect the last
 * source.
 */
#include "MorviaCommon/config/ConfigurationBase.h"

#include <boost/optional.hpp>

#include "MorviaCommon/endpoints/ConfigEndpointProvider.h"
#include "MorviaCommon/environment/EnvironmentPaths.h"
#include "ZubUtils/config/ApplicationInfo.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/json/JsonObject.h"

namespace morvia {
namespace common {

namespace {

const char kClientIdToken[] = "{client_id}";

}  // namespace

// The environment and region given here seed both the endpoint table and the members, so the two
// agree from the start. m_loggingConfig stays null until the body sets it, after the token has
// been added.
ConfigurationBase::ConfigurationBase(const std::string& loggerName,
                                     const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                     const std::string& appName, const std::string& appVersion,
                                     const std::string& clientId, const std::string& clientSecret,
                                     EnvironmentType environment, RegionType region,
                                     const zub::threading::IThreadFactory& threadFactory,
                                     const zub::LoggingConfig::AppendersProvider& defaultAppenders)
    : m_logger(loggerName, loggerRoot),
      m_clientId(clientId),
      m_clientSecret(clientSecret),
      m_applicationInfo(std::make_shared<zub::ApplicationInfo>(
          appName, appVersion, std::vector<zub::ApplicationInfo::Extension>())),
      m_endpointProvider(std::make_shared<ConfigEndpointProvider>(loggerRoot, environment, region)),
      m_environment(environment),
      m_region(region),
      m_localAppDataPath(EnvironmentPaths::GetLocalAppDataPath()) {
    m_tokenExpander.AddToken(kClientIdToken, clientId);
    m_loggingConfig =
        std::make_shared<zub::LoggingConfig>(loggerRoot, threadFactory, m_tokenExpander, defaultAppenders);
}

ConfigurationBase::~ConfigurationBase() = default;

// The parts are read in order and the first failure stops the rest; what earlier parts took over
// is not undone.
bool ConfigurationBase::ReadFromConfig(const zub::ConfigReader& reader) {
    if (!m_loggingConfig->ReadFromConfig(reader) || !m_applicationInfo->ReadFromConfig(reader) ||
        !m_endpointProvider->ReadFromConfig(reader)) {
        return false;
    }
    // Read from the nested group "HttpClient". A false result only skips the message and does not
    // fail the read.
    if (m_httpClient.ReadFromConfig(zub::ConfigReader(reader, "HttpClient"))) {
        m_logger.Debug("Overriding default http client configuration with %s from properties",
                       m_httpClient.ToString().c_str());
    }
    boost::optional<zub::Path> path;
    // Two tests are needed: Get also succeeds when the value is absent, and then path is empty and
    // the current folder stays.
    if (reader.Get("localAppDataPath", path, false) && path) {
        OverrideLocalAppDataPath(*path);
    }
    return true;
}

bool ConfigurationBase::ReadFromJson(zub::JsonObject& content, bool tolerant) {
    if (!m_loggingConfig->ReadFromJson(content, m_logger, tolerant) ||
        !m_applicationInfo->ReadFromJson(content, m_logger, tolerant) ||
        !m_endpointProvider->ReadFromJson(content, tolerant) ||
        !m_httpClient.ReadFromJson(content, m_logger, tolerant)) {
        return false;
    }
    m_logger.Debug("Overriding default http client configuration with %s from properties",
                   m_httpClient.ToString().c_str());
    // Runs after the endpoints were read, which does no harm to them: overrides are stored apart
    // from the built-in table that a new environment replaces.
    if (!ReadEnvironmentFromJsonAndSet(content, tolerant)) {
        return false;
    }
    boost::optional<zub::Path> path;
    // A value that cannot be read is logged either way. When tolerant, the folder keeps its former
    // value and the read still succeeds.
    if (!content.Get("local_app_data_path", path, false)) {
        m_logger.Warning("%s", content.GetErrorMessage().c_str());
        if (!tolerant) {
            return false;
        }
    } else if (path) {
        OverrideLocalAppDataPath(*path);
    }
    return true;
}

// An absent object succeeds and changes nothing. A value of the wrong kind, one that does not
// parse, or an object with neither key is logged and gives back tolerant as the result.
bool ConfigurationBase::ReadEnvironmentFromJsonAndSet(zub::JsonObject& content, bool tolerant) {
    boost::optional<zub::JsonObject> environment;
    if (!content.Get("environment", environment, false)) {
        m_logger.Warning("%s", content.GetErrorMessage().c_str());
        return tolerant;
    }
    if (!environment) {
        return true;
    }
    boost::optional<EnvironmentType> type;
    boost::optional<RegionType> region;
    // Both values are parsed before either is applied, so a valid "type" next to a bad "region"
    // changes nothing.
    if (!environment->Get("type", type, &EnvironmentTypeConverter::ParseEnvironmentType, false) ||
        !environment->Get("region", region, &RegionTypeConverter::ParseRegionType, false)) {
        m_logger.Warning("%s", environment->GetErrorMessage().c_str());
        return tolerant;
    }
    if (!type && !region) {
        m_logger.Warning("No configuration found in 'environment'  object");
        return tolerant;
    }
    // With only "region" given, the current type is passed again, which may come from a source
    // read earlier, and the reverse for "type".
    SetEnvironmentTypeAndRegion(type ? *type : m_environment, region ? *region : m_region);
    return true;
}

// Changes the table and both members together; setting only one side would let GetEnvironmentType
// disagree with the endpoints in use.
void ConfigurationBase::SetEnvironmentTypeAndRegion(EnvironmentType environment, RegionType region) {
    m_endpointProvider->ChangeDefaultEndpointProvider(environment, region);
    m_environment = environment;
    m_region = region;
    m_logger.Debug("Overriding default environment type and region with %u and %u from properties",
                   static_cast<unsigned>(m_environment), static_cast<unsigned>(m_region));
}

// Replaces the whole set. The set of previous is read directly, so previous must have been
// prepared itself for anything to be reused.
void ConfigurationBase::PrepareLoggerOutputs(const ConfigurationBase* previous) {
    m_loggerOutputs =
        m_loggingConfig->PrepareLoggerOutputs(previous ? previous->m_loggerOutputs : OutputSet());
}

void ConfigurationBase::AddStartupOutputs(OutputSet& outputs, const zub::threading::IThreadFactory& threadFactory) {
    (void)outputs, (void)threadFactory;
}

// Shared by both readers. The path is stored as given, without token expansion or a check that the
// folder exists.
void ConfigurationBase::OverrideLocalAppDataPath(const zub::Path& path) {
    m_logger.Info("Overriding localAppDataPath path with '%s' from config file", path.ToString().c_str());
    m_localAppDataPath = path;
}

}  // namespace common
}  // namespace morvia
