/*
 * Implements a host and port paired with an SSL flag as a value that can be compared, ordered and
 * printed. Equality and ordering use the same three fields, so they agree in sorted containers.
 */
#include "ZubUtils/url/ServiceEndpoint.h"

#include <ostream>
#include <tuple>

namespace zub {

ServiceEndpoint::ServiceEndpoint() : m_ssl(false), m_port(0) {}

ServiceEndpoint::ServiceEndpoint(bool ssl, const std::string& host, unsigned short port)
    : m_ssl(ssl), m_host(host), m_port(port) {}

ServiceEndpoint::ServiceEndpoint(bool ssl, const SocketAddress& address)
    : m_ssl(ssl), m_host(address.GetHost()), m_port(address.GetPort()) {}

std::string ServiceEndpoint::ToString() const {
    // The SSL flag is left out, so endpoints differing only in it give the same text.
    return m_host + ":" + std::to_string(m_port);
}

bool ServiceEndpoint::operator==(const ServiceEndpoint& other) const {
    return m_ssl == other.m_ssl && m_host == other.m_host && m_port == other.m_port;
}

bool ServiceEndpoint::operator<(const ServiceEndpoint& other) const {
    return std::tie(m_ssl, m_host, m_port) < std::tie(other.m_ssl, other.m_host, other.m_port);
}

void PrintTo(const ServiceEndpoint& endpoint, std::ostream* out) {
    *out << endpoint.ToString() << ", ssl=" << (endpoint.IsSsl() ? 1 : 0);
}

}  // namespace zub
