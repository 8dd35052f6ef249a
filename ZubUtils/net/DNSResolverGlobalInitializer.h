#pragma once

#include <cstdint>

namespace zub {

// Keeps one DNS service discovery registration ("_echo._udp" in "local",
// port 7, the computer's name) while anyone holds a reference. A failed
// registration is not retried until the count next rises from 0. Safe on any
// thread.
class DNSResolverGlobalInitializer {
public:
    static constexpr uint16_t REGISTERED_PORT = 7;

    DNSResolverGlobalInitializer() = delete;

    static void AddRef();
    static void DelRef();
    static unsigned GetRefCount();
};

}  // namespace zub
