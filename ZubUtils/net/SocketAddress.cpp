/*
 * Builds, prints and compares host and port pairs, taking the host as plain text without resolving
 * it.
 */
#include "ZubUtils/net/SocketAddress.h"

#include <tuple>

namespace zub {

SocketAddress::SocketAddress() : m_port(0) {}

SocketAddress::SocketAddress(const std::string& host, uint16_t port) : m_host(host), m_port(port) {}

std::string SocketAddress::ToString() const {
    return m_host + ":" + std::to_string(m_port);
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    return m_host == other.m_host && m_port == other.m_port;
}

bool SocketAddress::operator<(const SocketAddress& other) const {
    // The port decides between equal hosts: "a" with 443 sorts before "b" with 80, but after "a"
    // with 80.
    return std::tie(m_host, m_port) < std::tie(other.m_host, other.m_port);
}

}  // namespace zub
