#pragma once

#include <iosfwd>
#include <string>

#include "ZubUtils/net/SocketAddress.h"

namespace zub {

// A network endpoint: reached over TLS or not, host and port. Plain value.
class ServiceEndpoint {
public:
    // Not secure, empty host, port 0.
    ServiceEndpoint();
    ServiceEndpoint(bool ssl, const std::string& host, unsigned short port);
    // Host and port of the address.
    ServiceEndpoint(bool ssl, const SocketAddress& address);

    bool IsSsl() const { return m_ssl; }
    const std::string& GetHost() const { return m_host; }
    unsigned short GetPort() const { return m_port; }
    void SetPort(unsigned short port) { m_port = port; }

    // "<host>:<port>"; the TLS flag is not shown.
    std::string ToString() const;

    bool operator==(const ServiceEndpoint& other) const;
    bool operator!=(const ServiceEndpoint& other) const { return !(*this == other); }
    // By ssl (false first), then host (byte-wise), then port.
    bool operator<(const ServiceEndpoint& other) const;

private:
    bool m_ssl;
    std::string m_host;
    unsigned short m_port;
};

// For test diagnostics: "<host>:<port>, ssl=<0|1>".
void PrintTo(const ServiceEndpoint& endpoint, std::ostream* out);

}  // namespace zub
