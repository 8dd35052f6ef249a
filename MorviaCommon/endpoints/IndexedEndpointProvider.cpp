/*
 * Maps each named getter to its EndpointService value and passes that to the virtual GetEndpoint,
 * which the derived class implements. No endpoint is stored or cached here, so a getter returns
 * exactly the reference the derived class gives, with that class's lifetime rules. The enumerators
 * passed are all below SERVICE_COUNT, which keeps the precondition of GetEndpoint.
 */
#include "MorviaCommon/endpoints/IndexedEndpointProvider.h"

namespace morvia {
namespace common {

// With EndpointProvider this ends in m_endpoints[0]; the other getters differ only in the index.
const zub::ServiceEndpoint& IndexedEndpointProvider::GetAuthEndpoint() const {
    return GetEndpoint(SERVICE_AUTH);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetMuliplayerWebApiEndpoint() const {
    return GetEndpoint(SERVICE_MULTIPLAYER_WEB_API);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetUsersWebApiEndpoint() const {
    return GetEndpoint(SERVICE_USERS_WEB_API);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetGameplayWebApiEndpoint() const {
    return GetEndpoint(SERVICE_GAMEPLAY_WEB_API);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetNatDetectionEndpoint() const {
    return GetEndpoint(SERVICE_NAT_DETECTION);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetRichPresenceWebApiEndpoint() const {
    return GetEndpoint(SERVICE_RICH_PRESENCE_WEB_API);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetBrokerEndpoint() const {
    return GetEndpoint(SERVICE_BROKER);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetChatWebApiEndpoint() const {
    return GetEndpoint(SERVICE_CHAT_WEB_API);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetFileStorageEndpoint() const {
    return GetEndpoint(SERVICE_FILE_STORAGE);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetFileSharingEndpoint() const {
    return GetEndpoint(SERVICE_FILE_SHARING);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetRemoteConfigurationEndpoint() const {
    return GetEndpoint(SERVICE_REMOTE_CONFIGURATION);
}
// Index 11, between remote configuration and telemetry, although ServiceHosts has no member at
// that place; MakeTable inserts the local endpoint there.
const zub::ServiceEndpoint& IndexedEndpointProvider::GetCommunicationServiceEndpoint() const {
    return GetEndpoint(SERVICE_COMMUNICATION_SERVICE);
}
const zub::ServiceEndpoint& IndexedEndpointProvider::GetTelemetryWebApiEndpoint() const {
    return GetEndpoint(SERVICE_TELEMETRY_WEB_API);
}

}  // namespace common
}  // namespace morvia
