#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ZubUtils/string/IPrintable.h"
#include "ZubUtils/url/ServiceEndpoint.h"
#include "ZubUtils/url/SuperMap.h"

namespace zub {

// A parsed web or web-socket URL: scheme, endpoint, decoded path and decoded
// query parameters. The fragment is not kept.
class Url : public IPrintable {
public:
    enum Protocol : uint32_t {
        PROTOCOL_NONE = 0,  // a text without a scheme
        PROTOCOL_HTTP = 1,  // "http" / "https"
        PROTOCOL_WS = 2,    // "ws" / "wss"
    };

    // By name (byte-wise); the values of one name in the order added.
    typedef SuperMap<std::multimap<std::string, std::string>> QueryParameters;

    // No scheme, default endpoint, resource "/", no parameters.
    Url();
    ~Url() override = default;

    // Parses text into out. On failure returns false and leaves out as it was;
    // on success out is replaced whole.
    [[nodiscard]] static bool Parse(const std::string& text, Url& out);

    // Scheme (protocol 1 or 2), host, ":<port>" unless it is the scheme's
    // default, the encoded path and the query.
    std::string ToString() const override;
    // The encoded path and the query, as in ToString().
    std::string GetResourceAndQuery() const;

    const Protocol& GetProtocol() const { return m_protocol; }
    void SetProtocol(const Protocol& protocol) { m_protocol = protocol; }
    const ServiceEndpoint& GetEndpoint() const { return m_endpoint; }
    ServiceEndpoint& GetEndpoint() { return m_endpoint; }
    void SetEndpoint(const ServiceEndpoint& endpoint) { m_endpoint = endpoint; }
    const std::string& GetResource() const { return m_resource; }
    // Stored as given when it begins with "/", else with "/" put in front.
    void SetResource(const std::string& resource);
    const QueryParameters& GetQueryParameters() const { return m_query; }
    QueryParameters& GetQueryParameters() { return m_query; }
    void SetQueryParameters(const QueryParameters& parameters) { m_query = parameters; }

    bool operator==(const Url& other) const;
    bool operator!=(const Url& other) const { return !(*this == other); }
    // By protocol, endpoint, resource, then the parameters as (name, value) pairs.
    bool operator<(const Url& other) const;

private:
    Protocol m_protocol;
    ServiceEndpoint m_endpoint;
    std::string m_resource;
    QueryParameters m_query;
};

}  // namespace zub
