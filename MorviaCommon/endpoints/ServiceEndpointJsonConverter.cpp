/*
 * Turns a JSON object into a ServiceEndpoint, collecting the parts in local variables and
 * assigning the result only once all are accepted.
 */
#include "MorviaCommon/endpoints/ServiceEndpointJsonConverter.h"

#include <cstdint>
#include <limits>
#include <string>

#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/url/ServiceEndpoint.h"

namespace morvia {
namespace common {

bool ServiceEndpointJsonConverter::Convert(zub::JsonObject& object, zub::ServiceEndpoint& endpoint) {
    std::string host;
    if (!object.Get("host", host, true)) {
        return false;
    }
    bool ssl = false;
    if (!object.Get("ssl", ssl, false)) {
        ssl = false;
    }
    // Must follow the reading of ssl, which decides the default.
    uint16_t port = ssl ? 443 : 80;
    boost::optional<uint64_t> wide;
    if (object.Get("port", wide, false) && wide) {
        // Reading 64 bits first separates a port that is too large from one that is missing: 65535
        // passes, 65536 does not.
        if (*wide > std::numeric_limits<uint16_t>::max()) {
            // Read again at the port's width for the views' range error text.
            return object.Get("port", port, true);
        }
        port = static_cast<uint16_t>(*wide);
    }
    endpoint = zub::ServiceEndpoint(ssl, host, port);
    return true;
}

}  // namespace common
}  // namespace morvia
