/*
 * Reduces the getters of IEndpointProvider to one protected lookup, so that a derived class
 * supplies a single method instead of one per service. The enumeration doubles as the index into
 * the table of EndpointProvider, which makes its order part of the contract with MakeTable.
 */
#pragma once

#include <cstddef>

#include "MorviaCommon/endpoints/IEndpointProvider.h"

namespace morvia {
namespace common {

// The services in getter order.
enum EndpointService : size_t {
    // Starts at 0 and the rest count up without gaps, as an array index needs. Inserting or moving
    // an enumerator shifts those after it, so the entries in MakeTable must move with it.
    SERVICE_AUTH,
    SERVICE_MULTIPLAYER_WEB_API,
    SERVICE_USERS_WEB_API,
    SERVICE_GAMEPLAY_WEB_API,
    SERVICE_NAT_DETECTION,
    SERVICE_RICH_PRESENCE_WEB_API,
    SERVICE_BROKER,
    SERVICE_CHAT_WEB_API,
    SERVICE_FILE_STORAGE,
    SERVICE_FILE_SHARING,
    SERVICE_REMOTE_CONFIGURATION,
    SERVICE_COMMUNICATION_SERVICE,
    SERVICE_TELEMETRY_WEB_API,
    // Not a service but the number of them, 13; it sizes EndpointProvider::Table.
    SERVICE_COUNT
};

// Implements every getter through one lookup by service.
class IndexedEndpointProvider : public IEndpointProvider {
public:
    const zub::ServiceEndpoint& GetAuthEndpoint() const override;
    const zub::ServiceEndpoint& GetMuliplayerWebApiEndpoint() const override;
    const zub::ServiceEndpoint& GetUsersWebApiEndpoint() const override;
    const zub::ServiceEndpoint& GetGameplayWebApiEndpoint() const override;
    const zub::ServiceEndpoint& GetNatDetectionEndpoint() const override;
    const zub::ServiceEndpoint& GetRichPresenceWebApiEndpoint() const override;
    const zub::ServiceEndpoint& GetBrokerEndpoint() const override;
    const zub::ServiceEndpoint& GetChatWebApiEndpoint() const override;
    const zub::ServiceEndpoint& GetFileStorageEndpoint() const override;
    const zub::ServiceEndpoint& GetFileSharingEndpoint() const override;
    const zub::ServiceEndpoint& GetRemoteConfigurationEndpoint() const override;
    const zub::ServiceEndpoint& GetCommunicationServiceEndpoint() const override;
    const zub::ServiceEndpoint& GetTelemetryWebApiEndpoint() const override;

protected:
    // requires: service < SERVICE_COUNT.
    virtual const zub::ServiceEndpoint& GetEndpoint(EndpointService service) const = 0;
};

}  // namespace common
}  // namespace morvia
