#pragma once

namespace zub {
class JsonObject;
class ServiceEndpoint;
}  // namespace zub

namespace morvia {
namespace common {

// Reads one endpoint object: "host" (required text), "ssl" (bool, false when
// missing or not a bool) and "port" (unsigned number; 443 with ssl and 80
// without when missing or not such a number). A port above 65535 fails.
// On failure the endpoint is untouched and the error text is in the
// object's document.
class ServiceEndpointJsonConverter {
public:
    ServiceEndpointJsonConverter() = delete;
    static bool Convert(zub::JsonObject& object, zub::ServiceEndpoint& endpoint);
};

}  // namespace common
}  // namespace morvia
