/*
 * Resolves each service's endpoint from two layers: an optional override read from configuration,
 * and a built-in table picked by environment and region. Both readers walk one list of services
 * and write to the override slot with the same index, and the lookup uses that index again to
 * choose between the slot and the table. Reading adds or replaces overrides and does not clear
 * them, so a second source builds on the first. Changing the table touches only the lower layer,
 * so it may happen before or after reading.
 */
#include "MorviaCommon/endpoints/ConfigEndpointProvider.h"

#include <cstdint>

#include "MorviaCommon/endpoints/ServiceEndpointJsonConverter.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/json/JsonObject.h"

namespace morvia {
namespace common {

namespace {

// Ties a service's INI group and JSON key to the getter that fetches it from the built-in table. A
// row's position must equal its EndpointService value, because GetEndpoint indexes both the rows
// and the overrides with that value; a row out of place would send one service's override to
// another.
struct ServiceNames {
    const char* iniGroup;
    const char* jsonKey;
    const zub::ServiceEndpoint& (IEndpointProvider::*getter)() const;
};

// In getter order, the order in which the readers visit the services.
const ServiceNames kServices[SERVICE_COUNT] = {
    {"AuthWebAPI", "auth_web_api", &IEndpointProvider::GetAuthEndpoint},
    {"MultiplayerWebAPI", "multiplayer_web_api", &IEndpointProvider::GetMuliplayerWebApiEndpoint},
    {"UsersWebAPI", "users_web_api", &IEndpointProvider::GetUsersWebApiEndpoint},
    {"GameplayWebAPI", "gameplay_web_api", &IEndpointProvider::GetGameplayWebApiEndpoint},
    {"NatDetection", "nat_detection", &IEndpointProvider::GetNatDetectionEndpoint},
    {"RichPresenceWebAPI", "rich_presence_web_api", &IEndpointProvider::GetRichPresenceWebApiEndpoint},
    {"Broker", "broker", &IEndpointProvider::GetBrokerEndpoint},
    {"ChatWebAPI", "chat_web_api", &IEndpointProvider::GetChatWebApiEndpoint},
    {"FileStorageWebAPI", "file_storage_web_api", &IEndpointProvider::GetFileStorageEndpoint},
    {"FileSharingWebAPI", "file_sharing_web_api", &IEndpointProvider::GetFileSharingEndpoint},
    {"RemoteConfiguration", "remote_configuration", &IEndpointProvider::GetRemoteConfigurationEndpoint},
    {"CommunicationService", "communication_service", &IEndpointProvider::GetCommunicationServiceEndpoint},
    {"TelemetryWebAPI", "telemetry_web_api", &IEndpointProvider::GetTelemetryWebApiEndpoint},
};

}  // namespace

ConfigEndpointProvider::ConfigEndpointProvider(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                               EnvironmentType environment, RegionType region)
    : m_logger("ConfigEndpointProvider", loggerRoot),
      m_defaults(EndpointProvider::CreateFor(environment, region)) {}

// Stops at the first service that fails. Overrides stored for the services before it remain, so
// the caller should discard the object.
bool ConfigEndpointProvider::ReadFromConfig(const zub::ConfigReader& reader) {
    bool result = true;
    for (size_t i = 0; i < SERVICE_COUNT; ++i) {
        result = ReadServiceEndpoint(reader, kServices[i].iniGroup, m_overrides[i]);
        if (!result) {
            return false;
        }
    }
    return result;
}

bool ConfigEndpointProvider::ReadFromJson(zub::JsonObject& content, bool tolerant) {
    bool result = true;
    for (size_t i = 0; i < SERVICE_COUNT; ++i) {
        // When tolerant, a bad entry is logged and reported as success, so the loop goes on to the
        // next service.
        result = ReadServiceEndpoint(content, kServices[i].jsonKey, m_overrides[i], tolerant);
        if (!result) {
            return false;
        }
    }
    return result;
}

bool ConfigEndpointProvider::ReadServiceEndpoint(const zub::ConfigReader& reader, const std::string& group,
                                                 boost::optional<zub::ServiceEndpoint>& endpoint) {
    const zub::ConfigReader service(reader, group);
    boost::optional<std::string> host;
    if (!service.Get("host", host, false)) {
        return false;
    }
    // The host decides whether there is an override at all: "ssl" or "port" without it are not
    // even read.
    if (!host) {
        return true;
    }
    // A value that does not parse is logged by the reader and leaves the
    // field as it was: ssl false, the port by the ssl rule.
    bool ssl = false;
    service.Get("ssl", ssl, false);
    boost::optional<uint16_t> port;
    service.Get("port", port, false);
    // The endpoint is built whole and not merged with an earlier override. A host alone gives port
    // 80, a host with ssl true gives 443, and an explicit 8080 is used with either. So a second
    // source naming only the host also resets the port and ssl set by the first.
    endpoint = zub::ServiceEndpoint(ssl, *host, port ? *port : (ssl ? 443 : 80));
    m_logger.Debug("Overriding endpoint %s with %s", group.c_str(), endpoint->ToString().c_str());
    return true;
}

bool ConfigEndpointProvider::ReadServiceEndpoint(zub::JsonObject& content, const std::string& key,
                                                 boost::optional<zub::ServiceEndpoint>& endpoint,
                                                 bool tolerant) {
    boost::optional<zub::JsonObject> object;
    if (!content.Get(key, object, false)) {
        m_logger.Warning("%s", content.GetErrorMessage().c_str());
        return tolerant;
    }
    // An absent key is normal and keeps the current override; an object that is present but empty
    // is treated as a mistake below.
    if (!object) {
        return true;
    }
    if (object->GetLength() == 0) {
        m_logger.Warning("'%s' object was provided, yet it's empty", key.c_str());
        return tolerant;
    }
    // Converted into a local first, so a failed conversion leaves the existing override untouched.
    zub::ServiceEndpoint converted;
    if (!ServiceEndpointJsonConverter::Convert(*object, converted)) {
        m_logger.Warning("%s", object->GetErrorMessage().c_str());
        return tolerant;
    }
    endpoint = converted;
    m_logger.Debug("Overriding endpoint %s with %s", key.c_str(), converted.ToString().c_str());
    return true;
}

// References obtained earlier from GetEndpoint may point into the table dropped here, so fetch
// them again after this call.
void ConfigEndpointProvider::ChangeDefaultEndpointProvider(EnvironmentType environment, RegionType region) {
    m_defaults = EndpointProvider::CreateFor(environment, region);
}

// Returns a reference into the override, the table or a static empty endpoint; the static one lets
// the last case return a reference that stays valid. The index is not checked, so service must be
// below SERVICE_COUNT.
const zub::ServiceEndpoint& ConfigEndpointProvider::GetEndpoint(EndpointService service) const {
    static const zub::ServiceEndpoint kNone;
    if (m_overrides[service]) {
        return *m_overrides[service];
    }
    if (!m_defaults) {
        return kNone;
    }
    // Calls the getter stored in the service's row on the current table, which avoids a switch
    // over all services.
    return ((*m_defaults).*kServices[service].getter)();
}

}  // namespace common
}  // namespace morvia
