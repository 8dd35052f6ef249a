#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace MorviaRudp {

// A request to bind one socket, passed as an array to the peer's Startup.
struct SocketDescriptor {
    static constexpr size_t HOST_ADDRESS_SIZE = 32;

    SocketDescriptor() = default;
    // A host text longer than 31 characters is cut; null gives any address.
    SocketDescriptor(unsigned short localPort, const char* host) : port(localPort) {
        if (host != nullptr) {
            const size_t length = strnlen(host, HOST_ADDRESS_SIZE - 1);
            std::memcpy(hostAddress, host, length);
            hostAddress[length] = '\0';
        }
    }

    // Host order; 0 asks the system for a free port.
    unsigned short port = 0;
    // Dotted IPv4 text of the local address; empty means any address.
    char hostAddress[HOST_ADDRESS_SIZE] = {};
    short socketFamily = AF_INET;
    unsigned short remotePort = 0;
    bool blockingSocket = true;
    // Passed as the protocol when the socket is created.
    unsigned int extraSocketOptions = 0;
};

}  // namespace MorviaRudp
