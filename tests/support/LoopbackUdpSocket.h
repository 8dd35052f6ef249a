/*
 * Gives a test a raw UDP endpoint: the constructor binds one descriptor and learns its port, the
 * other methods use that descriptor, and the destructor closes it. A test hands Port() to the code
 * it talks to, sends with SendTo and takes answers with Receive. Receive does not report the
 * sender, so the test must know which port to answer.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace testsupport {

// A plain UDP socket on 127.0.0.1 with a free port, for tests that play
// the far end of a datagram protocol byte by byte.
class LoopbackUdpSocket {
public:
    LoopbackUdpSocket() {
        descriptor = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (descriptor < 0 || bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here.
            if (descriptor >= 0) {
                close(descriptor);
            }
            throw std::runtime_error("cannot bind a loopback UDP socket");
        }
        // The bind asked for port 0, which lets the kernel choose; getsockname reads the choice
        // back.
        socklen_t length = sizeof local;
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
    }
    ~LoopbackUdpSocket() { close(descriptor); }
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

    uint16_t Port() const { return port; }
    void SendTo(uint16_t target, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(target);
        sendto(descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram, or false when none comes within `timeoutMs`.
    bool Receive(std::string* bytes, int timeoutMs = 10000) {
        pollfd waiting{descriptor, POLLIN, 0};
        if (poll(&waiting, 1, timeoutMs) <= 0) {
            return false;
        }
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
        // short.
        char buffer[65536];
        const ssize_t got = recv(descriptor, buffer, sizeof buffer, 0);
        if (got < 0) {
            return false;
        }
        // An empty datagram gives got == 0 and still counts as received: true, with bytes empty.
        bytes->assign(buffer, static_cast<size_t>(got));
        return true;
    }
    bool NothingWaiting() {
        pollfd waiting{descriptor, POLLIN, 0};
        return poll(&waiting, 1, 0) == 0;
    }

private:
    int descriptor = -1;
    uint16_t port = 0;
};

}  // namespace testsupport
