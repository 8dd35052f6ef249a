#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "MorviaRudp/tcp/TCPInterface.h"

namespace tcptest {

// Waits for a condition that the interface's threads make true; false
// after a deadline far beyond any loaded machine's delay.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A loopback port that was free a moment ago.
inline unsigned short FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length);
    close(probe);
    return ntohs(local.sin_port);
}

// An interface destroyed with the holder; started as asked.
struct Interface {
    Interface() : tcp(MorviaRudp::TCPInterface::GetInstance()) {}
    ~Interface() { MorviaRudp::TCPInterface::DestroyInstance(tcp); }
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;
    MorviaRudp::TCPInterface* operator->() const { return tcp; }

    MorviaRudp::TCPInterface* tcp;
};

// Every byte received from `from` (any sender when unassigned), appended
// to `into`, the packets released.
inline void Drain(MorviaRudp::TCPInterface* tcp, std::string& into,
                  const MorviaRudp::SystemAddress& from = MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS) {
    while (MorviaRudp::Packet* packet = tcp->Receive()) {
        if (from == MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS || packet->systemAddress == from) {
            into.append(reinterpret_cast<const char*>(packet->data), packet->length);
        }
        tcp->DeallocatePacket(packet);
    }
}

// Waits for one entry of a connection queue.
inline MorviaRudp::SystemAddress WaitFor(MorviaRudp::SystemAddress (MorviaRudp::TCPInterface::*query)(),
                                         MorviaRudp::TCPInterface* tcp) {
    MorviaRudp::SystemAddress taken;
    WaitUntil([&] {
        taken = (tcp->*query)();
        return taken != MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS;
    });
    return taken;
}

}  // namespace tcptest
