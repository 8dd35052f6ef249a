#pragma once

#include <array>
#include <memory>

#include "MorviaCommon/environment/EnvironmentType.h"
#include "MorviaCommon/endpoints/IndexedEndpointProvider.h"

namespace morvia {
namespace common {

// A fixed table of endpoints.
class EndpointProvider : public IndexedEndpointProvider {
public:
    using Table = std::array<zub::ServiceEndpoint, SERVICE_COUNT>;

    explicit EndpointProvider(const Table& endpoints);

    // The built-in table of the pair; empty for values outside the
    // enumerations. The test environment has one table for both regions.
    static std::shared_ptr<IEndpointProvider> CreateFor(EnvironmentType environment, RegionType region);

protected:
    const zub::ServiceEndpoint& GetEndpoint(EndpointService service) const override;

private:
    const Table m_endpoints;
};

}  // namespace common
}  // namespace morvia
