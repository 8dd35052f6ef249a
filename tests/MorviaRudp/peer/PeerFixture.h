/*
 * Gives the tests two kinds of peer started on the loopback address, plus a check of what a peer
 * answers without a table. One kind has records put straight into its connection table, with the
 * work handed to the update thread through a runner. The other connects over the network and
 * copies what it receives into a list that the waiting code searches. Both start in the
 * constructor and leave the startup result in a field, which a test should check before using the
 * peer.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/types/PublicKey.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"

namespace peertest {

using MorviaRudp::RudpPeer;
using Mode = MorviaRudp::RudpPeer::RemoteSystemStruct::ConnectMode;

// A started peer on 127.0.0.1 whose update thread runs test code on request.
class StartedPeer {
public:
    // The runner and the logger are handed over before Startup, so both are in place when the
    // peer's threads begin.
    explicit StartedPeer(unsigned maxConnections = 4)
        : peer(static_cast<RudpPeer*>(MorviaRudp::RudpPeerInterface::GetInstance())) {
        runner.Install(peer);
        peer->SetLogger(&logger);
        // Port 0 lets the system pick a free port, so peers in parallel tests don't collide.
        MorviaRudp::SocketDescriptor descriptor(0, "127.0.0.1");
        // The result is only stored, because a constructor can't use the fatal ASSERT macros; each
        // test judges it for itself.
        started =
            peer->Startup(maxConnections, &descriptor, 1, MorviaRudp::UNASSIGNED_RUDP_GUID, 0, &factory);
    }
    // The body runs before the members are destroyed, so the factory, the logger and the runner
    // are still there while the peer goes down.
    ~StartedPeer() { MorviaRudp::RudpPeerInterface::DestroyInstance(peer); }
    // The object owns the peer through a raw pointer; a copy would destroy the same peer twice.
    StartedPeer(const StartedPeer&) = delete;
    StartedPeer& operator=(const StartedPeer&) = delete;

    // Takes a slot as the handshake would, on the update thread.
    RudpPeer::RemoteSystemStruct* Add(const MorviaRudp::SystemAddress& address, Mode mode,
                                      MorviaRudp::RudpGUID guid = NextGuid(), int mtu = 576,
                                      bool* recent = nullptr) {
        RudpPeer::RemoteSystemStruct* record = nullptr;
        bool recentFlag = false;
        // Looked up on the calling thread, so that the update thread has only the assignment to
        // do.
        MorviaRudp::RudpSocket2* incoming = Socket();
        // The lambda writes to locals by reference and they are read right after, so this relies
        // on Run returning only when the function has finished.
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
    // Asks the peer once and reuses the answer. A null answer isn't remembered, so the next call
    // asks again. The field has no lock, so calls must not overlap.
    MorviaRudp::RudpSocket2* Socket() {
        if (socket == nullptr) {
            socket = peer->GetSocket(MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS);
        }
        return socket;
    }
    // Lets the update thread finish a cycle, so queued commands have run.
    void Settle() {
        // The second call relies on the runner taking requests once per cycle: by the time it is
        // served, the rest of the cycle that served the first one is over.
        runner.Run([] {});
        runner.Run([] {});
    }
    // The first identifier is 1001 and each call adds one, so default records never share a GUID
    // within a process. The counter is a plain static, so two threads must not call this at once.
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

// Every table query of a peer that is not running, about a remote that
// was (or never was) in its table: each gives its empty answer.
inline void ExpectEmptyTableAnswers(RudpPeer* peer, const MorviaRudp::SystemAddress& address,
                                    MorviaRudp::RudpGUID guid) {
    using namespace MorviaRudp;
    // The same remote in both forms, so lookups by address and by GUID are both covered.
    const AddressOrGUID byAddress(address);
    const AddressOrGUID byGuid(guid);
    // The lambdas capture by reference; that holds because they are run in the loop below, before
    // this function returns.
    const struct {
        const char* name;
        std::function<bool()> empty;
    } queries[] = {
        {"NumberOfConnections", [&] { return peer->NumberOfConnections() == 0; }},
        {"GetConnectionList",
         [&] {
             // Starts at 5, so that a count of 0 proves the call wrote to it.
             unsigned short count = 5;
             return !peer->GetConnectionList(nullptr, &count) && count == 0;
         }},
        {"GetSystemList",
         [&] {
             DataStructures::List<SystemAddress> addresses;
             DataStructures::List<RudpGUID> guids;
             peer->GetSystemList(addresses, guids);
             return addresses.Size() == 0 && guids.Size() == 0;
         }},
        {"GetConnectionState by address",
         [&] { return peer->GetConnectionState(byAddress) == CS_NOT_CONNECTED; }},
        {"GetConnectionState by GUID", [&] { return peer->GetConnectionState(byGuid) == CS_NOT_CONNECTED; }},
        {"GetIndexFromSystemAddress", [&] { return peer->GetIndexFromSystemAddress(address) == -1; }},
        {"GetSystemAddressFromIndex",
         [&] { return peer->GetSystemAddressFromIndex(0) == UNASSIGNED_SYSTEM_ADDRESS; }},
        {"GetGUIDFromIndex", [&] { return peer->GetGUIDFromIndex(0) == UNASSIGNED_RUDP_GUID; }},
        {"GetGuidFromSystemAddress",
         [&] { return peer->GetGuidFromSystemAddress(address) == UNASSIGNED_RUDP_GUID; }},
        {"GetSystemAddressFromGuid",
         [&] { return peer->GetSystemAddressFromGuid(guid) == UNASSIGNED_SYSTEM_ADDRESS; }},
        {"GetInternalID", [&] { return peer->GetInternalID(address) == UNASSIGNED_SYSTEM_ADDRESS; }},
        {"GetExternalID", [&] { return peer->GetExternalID(address) == UNASSIGNED_SYSTEM_ADDRESS; }},
        {"GetAveragePing", [&] { return peer->GetAveragePing(byAddress) == -1; }},
        {"GetLastPing", [&] { return peer->GetLastPing(byGuid) == -1; }},
        {"GetLowestPing", [&] { return peer->GetLowestPing(byAddress) == -1; }},
        {"GetClockDifferential", [&] { return peer->GetClockDifferential(byGuid) == 0; }},
        {"GetClientPublicKeyFromSystemAddress",
         [&] {
             char key[4096];
             return !peer->GetClientPublicKeyFromSystemAddress(address, key);
         }},
        {"GetTimeoutTime",
         [&] { return peer->GetTimeoutTime(address) == peer->GetTimeoutTime(SystemAddress()); }},
        {"GetMTUSize", [&] { return peer->GetMTUSize(address) == peer->GetMTUSize(SystemAddress()); }},
        {"GetStatistics of all",
         [&] {
             RudpStatistics statistics;
             return peer->GetStatistics(UNASSIGNED_SYSTEM_ADDRESS, &statistics) == nullptr;
         }},
        {"GetStatistics by address", [&] { return peer->GetStatistics(address, nullptr) == nullptr; }},
        {"GetStatistics by index",
         [&] {
             // The unsigned literal selects the overload that takes a slot index instead of an
             // address.
             RudpStatistics statistics;
             return !peer->GetStatistics(0u, &statistics);
         }},
        {"GetStatisticsList",
         [&] {
             DataStructures::List<SystemAddress> addresses;
             DataStructures::List<RudpGUID> guids;
             DataStructures::List<RudpStatistics> statistics;
             peer->GetStatisticsList(addresses, guids, statistics);
             return addresses.Size() == 0 && statistics.Size() == 0;
         }},
    };
    // The trace names the failing query, and EXPECT lets the remaining queries run after a
    // failure.
    for (const auto& query : queries) {
        SCOPED_TRACE(query.name);
        EXPECT_TRUE(query.empty());
    }
}

// One packet, copied out of a peer.
struct Received {
    // First byte of the packet, or 0 if the packet was empty; the length of `bytes` tells the two
    // apart.
    unsigned char id = 0;
    MorviaRudp::RudpGUID guid;
    MorviaRudp::SystemAddress address;
    std::string bytes;
};

// A started peer on 127.0.0.1 that connects and keeps what it receives.
// `beforeStartup` may set the peer up (security, for one) before it starts.
class Peer {
public:
    // The test chooses the GUID, so the other side can be checked against a known value. The
    // incoming limit is set after Startup, even if that failed.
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

    // The port the system chose, which another peer needs for its ConnectTo.
    unsigned short Port() { return peer->GetMyBoundAddress().GetPort(); }

    MorviaRudp::ConnectionAttemptResult ConnectTo(unsigned short port, const std::string& password = "",
                                                  unsigned timeoutMs = 0, unsigned attempts = 12,
                                                  MorviaRudp::PublicKey* publicKey = nullptr) {
        // The password goes as pointer and length, so it may contain zero bytes; the default
        // passes length 0.
        return peer->Connect("127.0.0.1", port, password.data(), static_cast<int>(password.size()), publicKey,
                             MorviaRudp::UNASSIGNED_RUDP_GUID, 0, attempts, 100, timeoutMs);
    }

    // Receives until a packet with `id` comes; the others are kept.
    bool WaitFor(unsigned char id, Received* out = nullptr) {
        // Each poll searches the kept packets first and then drains, so a packet drained now is
        // found by the next poll. With ids 5, 9, 5 kept, waiting for 5 takes the older one and
        // leaves 9, 5.
        return WaitUntil([&] {
            for (size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].id == id) {
                    if (out != nullptr) {
                        *out = kept[i];
                    }
                    // Removing the match means a second wait for the same id needs another packet.
                    // The copy has to come first, since erasing shifts the later elements.
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                    return true;
                }
            }
            Drain();
            return false;
        });
    }

    // Empties the peer's queue without blocking on an id. Everything is copied before
    // DeallocatePacket, after which the packet must not be touched.
    void Drain() {
        while (MorviaRudp::Packet* packet = peer->Receive()) {
            Received copy;
            // The length is checked first because an empty packet has no first byte to read.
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
    // Packets no WaitFor has claimed yet, oldest first.
    std::vector<Received> kept;
};

}  // namespace peertest
