#pragma once

#include <cstdint>
#include <string>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

// A host (name or numeric address, kept as given) and a port. Plain value.
class SocketAddress : public IPrintable {
public:
    // Empty host, port 0.
    SocketAddress();
    SocketAddress(const std::string& host, uint16_t port);

    const std::string& GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }

    // "<host>:<port>".
    std::string ToString() const override;

    bool operator==(const SocketAddress& other) const;
    bool operator!=(const SocketAddress& other) const { return !(*this == other); }
    // By host (byte-wise), then port.
    bool operator<(const SocketAddress& other) const;

private:
    std::string m_host;
    uint16_t m_port;
};

}  // namespace zub
