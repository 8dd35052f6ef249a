#pragma once

#include <memory>

#include <gtest/gtest.h>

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

}  // namespace peertest
