/*
 * Supplies the built-in endpoint tables and the lookup that serves them. CreateFor first asks
 * HostsFor for the host names of the environment and region, then MakeTable expands them into a
 * full table, which the new provider copies and never changes. The getters inherited from
 * IndexedEndpointProvider later reach that table through GetEndpoint.
 */
#include "MorviaCommon/endpoints/EndpointProvider.h"

#include "MorviaCommon/endpoints/EndpointHosts.h"

namespace morvia {
namespace common {

namespace {

const unsigned short kHttpsPort = 443;
const unsigned short kNatDetectionPort = 6001;

// The entries must stand in the order of EndpointService, since GetEndpoint uses the enumerator as
// the index. For example, SERVICE_NAT_DETECTION is 4 and picks the fifth entry, the one with ssl
// off and port 6001.
EndpointProvider::Table MakeTable(const ServiceHosts& hosts) {
    using zub::ServiceEndpoint;
    return {{
        ServiceEndpoint(true, hosts.auth, kHttpsPort),
        ServiceEndpoint(true, hosts.multiplayerWebApi, kHttpsPort),
        ServiceEndpoint(true, hosts.usersWebApi, kHttpsPort),
        ServiceEndpoint(true, hosts.gameplayWebApi, kHttpsPort),
        ServiceEndpoint(false, hosts.natDetection, kNatDetectionPort),
        ServiceEndpoint(true, hosts.richPresenceWebApi, kHttpsPort),
        ServiceEndpoint(true, hosts.broker, kHttpsPort),
        ServiceEndpoint(true, hosts.chatWebApi, kHttpsPort),
        ServiceEndpoint(true, hosts.fileStorage, kHttpsPort),
        ServiceEndpoint(true, hosts.fileSharing, kHttpsPort),
        ServiceEndpoint(true, hosts.remoteConfiguration, kHttpsPort),
        ServiceEndpoint(false, COMMUNICATION_SERVICE_HOST, COMMUNICATION_SERVICE_PORT),
        ServiceEndpoint(true, hosts.telemetryWebApi, kHttpsPort),
    }};
}

// Returns the address of a constant with static storage, so the caller owns nothing; null means an
// unknown pair.
const ServiceHosts* HostsFor(EnvironmentType environment, RegionType region) {
    // Checked before the switch because the test case ignores the region: without it, test with
    // region 5 would yield TEST_HOSTS instead of null.
    if (region != REGION_WORLDWIDE && region != REGION_CHINA) {
        return nullptr;
    }
    const bool china = region == REGION_CHINA;
    switch (environment) {
        case ENVIRONMENT_PRODUCTION:
            return china ? &PRODUCTION_CHINA_HOSTS : &PRODUCTION_WORLDWIDE_HOSTS;
        case ENVIRONMENT_TEST:
            return &TEST_HOSTS;
        case ENVIRONMENT_PREPROD:
            return china ? &PREPROD_CHINA_HOSTS : &PREPROD_WORLDWIDE_HOSTS;
    }
    // Reached for an environment value without a case, which the enumeration's uint32_t base
    // allows.
    return nullptr;
}

}  // namespace

EndpointProvider::EndpointProvider(const Table& endpoints) : m_endpoints(endpoints) {}

std::shared_ptr<IEndpointProvider> EndpointProvider::CreateFor(EnvironmentType environment,
                                                               RegionType region) {
    const ServiceHosts* hosts = HostsFor(environment, region);
    if (hosts == nullptr) {
        return nullptr;
    }
    return std::make_shared<EndpointProvider>(MakeTable(*hosts));
}

// The index is not checked here; the returned reference points into m_endpoints and lasts as long
// as the provider.
const zub::ServiceEndpoint& EndpointProvider::GetEndpoint(EndpointService service) const {
    return m_endpoints[service];
}

}  // namespace common
}  // namespace morvia
