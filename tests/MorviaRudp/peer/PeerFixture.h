#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/peer/PublicKey.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"

namespace peertest {

using MorviaRudp::RudpPeer;
using Mode = MorviaRudp::RudpPeer::RemoteSystemStruct::ConnectMode;

// A started peer on 127.0.0.1 whose update thread runs test code on request.
class StartedPeer {
public:
    explicit StartedPeer(unsigned maxConnections = 4)
        : peer(static_cast<RudpPeer*>(MorviaRudp::RudpPeerInterface::GetInstance())) {
        runner.Install(peer);
        peer->SetLogger(&logger);
        MorviaRudp::SocketDescriptor descriptor(0, "127.0.0.1");
        started =
            peer->Startup(maxConnections, &descriptor, 1, MorviaRudp::UNASSIGNED_RUDP_GUID, 0, &factory);
    }
    ~StartedPeer() { MorviaRudp::RudpPeerInterface::DestroyInstance(peer); }
    StartedPeer(const StartedPeer&) = delete;
    StartedPeer& operator=(const StartedPeer&) = delete;

    // Takes a slot as the handshake would, on the update thread.
    RudpPeer::RemoteSystemStruct* Add(const MorviaRudp::SystemAddress& address, Mode mode,
                                      MorviaRudp::RudpGUID guid = NextGuid(), int mtu = 576,
                                      bool* recent = nullptr) {
        RudpPeer::RemoteSystemStruct* record = nullptr;
        bool recentFlag = false;
        MorviaRudp::RudpSocket2* incoming = Socket();
        runner.Run([&] {
            peer->UpdateThreadRole().Assert();  // on the update thread
            record = peer->AssignSystemAddressToRemoteSystemList(
                address, mode, incoming, &recentFlag, MorviaRudp::SystemAddress(), mtu, guid, false);
        });
        if (recent != nullptr) {
            *recent = recentFlag;
        }
        return record;
    }
    MorviaRudp::RudpSocket2* Socket() {
        if (socket == nullptr) {
            socket = peer->GetSocket(MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS);
        }
        return socket;
    }
    // Lets the update thread finish a cycle, so queued commands have run.
    void Settle() {
        runner.Run([] {});
        runner.Run([] {});
    }
    static MorviaRudp::RudpGUID NextGuid() {
        static uint64_t next = 1000;
        MorviaRudp::RudpGUID guid;
        guid.value = ++next;
        return guid;
    }

    TestThreadFactory factory;
    CapturingLogger logger;
    UpdateThreadRunner runner;
    RudpPeer* peer;
    MorviaRudp::StartupResult started;

private:
    MorviaRudp::RudpSocket2* socket = nullptr;
};

// One packet, copied out of a peer.
struct Received {
    unsigned char id = 0;
    MorviaRudp::RudpGUID guid;
    MorviaRudp::SystemAddress address;
    std::string bytes;
};

// A started peer on 127.0.0.1 that connects and keeps what it receives.
// `beforeStartup` may set the peer up (security, for one) before it starts.
class Peer {
public:
    Peer(uint64_t guidValue, unsigned maxConnections, unsigned short incoming,
         const std::function<void(RudpPeer*)>& beforeStartup = nullptr)
        : peer(static_cast<RudpPeer*>(MorviaRudp::RudpPeerInterface::GetInstance())) {
        peer->SetLogger(&logger);
        if (beforeStartup) {
            beforeStartup(peer);
        }
        MorviaRudp::SocketDescriptor descriptor(0, "127.0.0.1");
        MorviaRudp::RudpGUID guid;
        guid.value = guidValue;
        started = peer->Startup(maxConnections, &descriptor, 1, guid, 0, &factory);
        peer->SetMaximumIncomingConnections(incoming);
    }
    ~Peer() { MorviaRudp::RudpPeerInterface::DestroyInstance(peer); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    unsigned short Port() { return peer->GetMyBoundAddress().GetPort(); }

    MorviaRudp::ConnectionAttemptResult ConnectTo(unsigned short port, const std::string& password = "",
                                                  unsigned timeoutMs = 0, unsigned attempts = 12,
                                                  MorviaRudp::PublicKey* publicKey = nullptr) {
        return peer->Connect("127.0.0.1", port, password.data(), static_cast<int>(password.size()), publicKey,
                             MorviaRudp::UNASSIGNED_RUDP_GUID, 0, attempts, 100, timeoutMs);
    }

    // Receives until a packet with `id` comes; the others are kept.
    bool WaitFor(unsigned char id, Received* out = nullptr) {
        return WaitUntil([&] {
            for (size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].id == id) {
                    if (out != nullptr) {
                        *out = kept[i];
                    }
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                    return true;
                }
            }
            Drain();
            return false;
        });
    }

    void Drain() {
        while (MorviaRudp::Packet* packet = peer->Receive()) {
            Received copy;
            copy.id = packet->length > 0 ? packet->data[0] : 0;
            copy.guid = packet->guid;
            copy.address = packet->systemAddress;
            copy.bytes = PacketBytes(packet);
            kept.push_back(copy);
            peer->DeallocatePacket(packet);
        }
    }

    TestThreadFactory factory;
    CapturingLogger logger;
    RudpPeer* peer;
    MorviaRudp::StartupResult started;
    std::vector<Received> kept;
};

}  // namespace peertest
