#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A UDP relay on 127.0.0.1 between one client (whoever sends first from
// another port than the server's) and a server port, on its own thread.
// Every datagram passes a seeded policy that may drop, duplicate or delay
// it; the test can also cut the link entirely.
class UdpRelay {
public:
    struct Policy {
        uint32_t seed = 1;
        double dropRate = 0;
        double duplicateRate = 0;
        double delayRate = 0;
        int maxDelayMs = 20;
        // Datagrams longer than this are dropped (0: no limit).
        size_t maxDatagramBytes = 0;
        // The first datagram from the server whose first byte is this one
        // is dropped (-1: none).
        int dropFirstServerId = -1;
        // Called on the relay's thread for every datagram that is not
        // dropped; what it returns is relayed in its place (each one
        // delayed or duplicated as the datagram would be).
        std::function<std::vector<std::string>(bool fromServer, const std::string& datagram)> rewrite;
    };

    // `socketBufferBytes` sizes the relay socket's receive and send buffers
    // (0: the system's default), past the system's cap where the process
    // may do so.
    UdpRelay(uint16_t serverPort, const Policy& chosen, int socketBufferBytes = 0)
        : policy(chosen), random(chosen.seed) {
        descriptor = socket(AF_INET, SOCK_DGRAM, 0);
        if (descriptor < 0) {
            throw std::runtime_error("relay socket");
        }
        if (socketBufferBytes > 0) {
            SizeBuffer(SO_RCVBUFFORCE, SO_RCVBUF, socketBufferBytes);
            SizeBuffer(SO_SNDBUFFORCE, SO_SNDBUF, socketBufferBytes);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(descriptor);
            throw std::runtime_error("relay bind");
        }
        socklen_t length = sizeof local;
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(serverPort);
        worker = std::thread([this] { Run(); });
    }
    ~UdpRelay() {
        stop.store(true);
        worker.join();
        close(descriptor);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    uint16_t Port() const { return port; }
    void BlackHole(bool on) { blackHole.store(on); }
    size_t Dropped() const { return dropped.load(); }
    size_t Relayed() const { return relayed.load(); }

private:
    using Clock = std::chrono::steady_clock;

    // The forcing option needs the right to pass the cap; without it the
    // plain one gets what the cap allows.
    void SizeBuffer(int forcing, int plain, int bytes) {
        if (setsockopt(descriptor, SOL_SOCKET, forcing, &bytes, sizeof bytes) != 0) {
            setsockopt(descriptor, SOL_SOCKET, plain, &bytes, sizeof bytes);
        }
    }
    struct Held {
        Clock::time_point due;
        sockaddr_in target;
        std::string bytes;
    };

    void Run() {
        char buffer[65536];
        while (!stop.load()) {
            pollfd waiting{descriptor, POLLIN, 0};
            if (poll(&waiting, 1, 1) > 0) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t bytes = recvfrom(descriptor, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                if (bytes > 0) {
                    Route(from, std::string(buffer, static_cast<size_t>(bytes)));
                }
            }
            const Clock::time_point now = Clock::now();
            for (size_t i = 0; i < held.size();) {
                if (held[i].due <= now) {
                    SendTo(held[i].target, held[i].bytes);
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
                } else {
                    ++i;
                }
            }
        }
    }

    void Route(const sockaddr_in& from, const std::string& bytes) {
        const bool fromServer = from.sin_port == server.sin_port;
        if (!fromServer) {
            client = from;
            haveClient = true;
        } else if (!haveClient) {
            return;
        }
        const sockaddr_in target = fromServer ? client : server;
        std::uniform_real_distribution<double> chance(0, 1);
        // Draw every number for every datagram so the sequence stays the
        // same whatever the outcome.
        const double drop = chance(random);
        const double duplicate = chance(random);
        const double delay = chance(random);
        const int delayMs = std::uniform_int_distribution<int>(1, policy.maxDelayMs)(random);
        if (blackHole.load() || drop < policy.dropRate ||
            (policy.maxDatagramBytes != 0 && bytes.size() > policy.maxDatagramBytes)) {
            ++dropped;
            return;
        }
        if (fromServer && !droppedFirstServerId && policy.dropFirstServerId >= 0 &&
            static_cast<unsigned char>(bytes[0]) == policy.dropFirstServerId) {
            droppedFirstServerId = true;
            ++dropped;
            return;
        }
        ++relayed;
        auto forward = [&](const std::string& datagram) {
            if (delay < policy.delayRate) {
                held.push_back(Held{Clock::now() + std::chrono::milliseconds(delayMs), target, datagram});
            } else {
                SendTo(target, datagram);
            }
            if (duplicate < policy.duplicateRate) {
                SendTo(target, datagram);
            }
        };
        if (!policy.rewrite) {
            forward(bytes);
            return;
        }
        for (const std::string& datagram : policy.rewrite(fromServer, bytes)) {
            forward(datagram);
        }
    }

    void SendTo(const sockaddr_in& target, const std::string& bytes) {
        sendto(descriptor, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
               sizeof target);
    }

    Policy policy;
    std::mt19937 random;
    int descriptor = -1;
    uint16_t port = 0;
    sockaddr_in server{};
    sockaddr_in client{};
    bool haveClient = false;
    bool droppedFirstServerId = false;
    std::vector<Held> held;
    std::atomic<bool> stop{false};
    std::atomic<bool> blackHole{false};
    std::atomic<size_t> dropped{0};
    std::atomic<size_t> relayed{0};
    std::thread worker;
};

}  // namespace testsupport
