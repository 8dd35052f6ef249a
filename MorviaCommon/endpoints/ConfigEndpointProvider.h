#pragma once

#include <array>
#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "MorviaCommon/endpoints/EndpointProvider.h"
#include "ZubUtils/logging/ContextLogger.h"

namespace zub {
class ConfigReader;
class JsonObject;
}  // namespace zub

namespace morvia {
namespace common {

// A built-in table chosen by environment and region, with per-service
// overrides read from configuration files. Overrides survive a change of
// the table. Not thread-safe.
class ConfigEndpointProvider : public IndexedEndpointProvider {
public:
    ConfigEndpointProvider(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, EnvironmentType environment,
                           RegionType region);

    // Each service's group ("AuthWebAPI", ...) with "host", "ssl", "port";
    // false when a read fails.
    bool ReadFromConfig(const zub::ConfigReader& reader);
    // Each service's object ("auth_web_api", ...). A value that is no
    // object, an empty object or one that does not convert is logged as a
    // warning and fails the read unless tolerant.
    bool ReadFromJson(zub::JsonObject& content, bool tolerant);

    // One service. Without "host" the override stays as it was.
    bool ReadServiceEndpoint(const zub::ConfigReader& reader, const std::string& group,
                             boost::optional<zub::ServiceEndpoint>& endpoint);
    bool ReadServiceEndpoint(zub::JsonObject& content, const std::string& key,
                             boost::optional<zub::ServiceEndpoint>& endpoint, bool tolerant);

    // Replaces the built-in table; the overrides stay.
    void ChangeDefaultEndpointProvider(EnvironmentType environment, RegionType region);

protected:
    // The override when set, else the table's endpoint. Without either (a
    // pair outside the enumerations) an empty endpoint.
    const zub::ServiceEndpoint& GetEndpoint(EndpointService service) const override;

private:
    zub::ContextLogger m_logger;
    std::shared_ptr<IEndpointProvider> m_defaults;
    std::array<boost::optional<zub::ServiceEndpoint>, SERVICE_COUNT> m_overrides;
};

}  // namespace common
}  // namespace morvia
