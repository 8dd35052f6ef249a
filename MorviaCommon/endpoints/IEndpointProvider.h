/*
 * Declares the read-only interface through which callers get a service's host, port and ssl flag
 * without knowing where the values come from. IndexedEndpointProvider implements the getters, and
 * EndpointProvider::CreateFor hands out its table under this type. Results are references, so a
 * caller that outlives the provider must keep a copy of the endpoint.
 */
#pragma once

#include "ZubUtils/url/ServiceEndpoint.h"

namespace morvia {
namespace common {

// The endpoints of the back end's services, one each.
class IEndpointProvider {
public:
    // Virtual so that an implementation can be deleted through a pointer to this interface.
    virtual ~IEndpointProvider() = default;

    virtual const zub::ServiceEndpoint& GetAuthEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetMuliplayerWebApiEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetUsersWebApiEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetGameplayWebApiEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetNatDetectionEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetRichPresenceWebApiEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetBrokerEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetChatWebApiEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetFileStorageEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetFileSharingEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetRemoteConfigurationEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetCommunicationServiceEndpoint() const = 0;
    virtual const zub::ServiceEndpoint& GetTelemetryWebApiEndpoint() const = 0;
};

}  // namespace common
}  // namespace morvia
