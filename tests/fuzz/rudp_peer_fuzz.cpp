// The peer's handling of datagrams from an unconnected address and from a
// connected one, as the input orders them: raw datagrams from either
// (offline messages, the handshake, refusals, connected datagrams) and
// connected-phase messages carried by a reliability layer of the remote's
// own, with update cycles between them. The peer is started once; its
// update thread is then parked in the user hook and this thread drives the
// cycles on a fake clock. Its socket layer is replaced, so nothing is sent.
// After each input, past the handshake time-out, no record stays
// half-open; every record is closed again and the table is empty; and the
// library's memory, packets included, does not grow from input to input.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/peer/Packet.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"
#include "tests/fuzz/FuzzCheck.h"

using MorviaRudp::RudpPeer;
using MorviaRudp::SystemAddress;
using Mode = RudpPeer::RemoteSystemStruct::ConnectMode;

namespace {

constexpr int kMtu = 1492;
constexpr unsigned kMaxOps = 64;
// Blocks a growing packet or record pool may keep between inputs.
constexpr long kMemorySlack = 256;

// Counts the library's live blocks.
std::atomic<long> g_liveBlocks{0};
void* CountedMalloc(size_t size, const char*, unsigned int) {
    ++g_liveBlocks;
    return std::malloc(size);
}
void* CountedRealloc(void* pointer, size_t size, const char*, unsigned int) {
    if (pointer == nullptr)
        ++g_liveBlocks;
    return std::realloc(pointer, size);
}
void CountedFree(void* pointer, const char*, unsigned int) {
    if (pointer != nullptr)
        --g_liveBlocks;
    std::free(pointer);
}

// What the peer sends goes here: the remote's answers are kept for the
// remote's own layer, the rest is dropped.
class Wire : public MorviaRudp::SocketLayerOverride {
public:
    int RudpSendTo(const char* data, int length, const SystemAddress& target) override {
        if (target == remote)
            toRemote.emplace_back(data, data + length);
        return length;
    }
    int RudpRecvFrom(char[MorviaRudp::RS2RecvStruct::MAX_BYTES], SystemAddress*, bool) override { return 0; }

    SystemAddress remote;
    std::vector<layerlink::Bytes> toRemote;
};

// Parks the update thread for good once asked to.
class Parking {
public:
    static void Hook(MorviaRudp::RudpPeerInterface*, void* self) {
        Parking* parking = static_cast<Parking*>(self);
        std::unique_lock<std::mutex> lock(parking->mutex);
        if (!parking->wanted)
            return;
        parking->parked = true;
        parking->changed.notify_all();
        parking->changed.wait(lock, [] { return false; });
    }
    void Park() {
        std::unique_lock<std::mutex> lock(mutex);
        wanted = true;
        changed.wait(lock, [this] { return parked; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool wanted = false;
    bool parked = false;
};

struct World {
    World() {
        MorviaRudp::SetMalloc_Ex(&CountedMalloc);
        MorviaRudp::SetRealloc_Ex(&CountedRealloc);
        MorviaRudp::SetFree_Ex(&CountedFree);
        clock = new layerlink::FakeWallClock;
        clock->Set(1000000);
        peer = static_cast<RudpPeer*>(MorviaRudp::RudpPeerInterface::GetInstance());
        peer->SetUserUpdateThread(&Parking::Hook, &parking);
        MorviaRudp::SocketDescriptor descriptor(0, "127.0.0.1");
        MorviaRudp::RudpGUID guid;
        guid.value = 0x1234567887654321ull;
        if (peer->Startup(4, &descriptor, 1, guid, 0, &factory) != MorviaRudp::STARTUP_OK)
            std::abort();
        peer->SetMaximumIncomingConnections(2);
        socket = peer->GetSocket(MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS);
        if (socket == nullptr || !socket->IsBerkleySocket())
            std::abort();
        static_cast<MorviaRudp::RS2_Berkley*>(socket)->SetSocketLayerOverride(&wire);
        parking.Park();
        unconnected.FromStringExplicitPort("10.1.2.3", 5000);
        connected.FromStringExplicitPort("10.1.2.4", 6000);
        wire.remote = connected;
    }

    void Cycle(uint64_t advanceUs) {
        clock->Advance(advanceUs);
        peer->RunUpdateCycle(scratch);
        while (MorviaRudp::Packet* packet = peer->Receive())
            peer->DeallocatePacket(packet);
    }

    peertest::TestThreadFactory factory;
    Parking parking;
    Wire wire;
    layerlink::FakeWallClock* clock = nullptr;
    RudpPeer* peer = nullptr;
    MorviaRudp::RudpSocket2* socket = nullptr;
    MorviaRudp::BitStream scratch{1492};
    SystemAddress unconnected;
    SystemAddress connected;
    long baseline = -1;
};

World& TheWorld() {
    static World* world = new World;
    return *world;
}

bool HalfOpen(MorviaRudp::ConnectionState state) {
    return state == MorviaRudp::CS_CONNECTING || state == MorviaRudp::CS_PENDING;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    RudpPeer& peer = *world.peer;
    FuzzedDataProvider input(data, size);

    // The connected address's record, in the state the input picks, and the
    // remote's layer that numbers its datagrams as that record expects.
    const Mode mode = input.PickValueInArray<Mode>(
        {RudpPeer::RemoteSystemStruct::CM_CONNECTED, RudpPeer::RemoteSystemStruct::CM_UNVERIFIED,
         RudpPeer::RemoteSystemStruct::CM_ACCEPTING, RudpPeer::RemoteSystemStruct::CM_CONNECTING});
    bool recent = false;
    MorviaRudp::RudpGUID remoteGuid;
    remoteGuid.value = 0xABCDEF0011223344ull;
    FUZZ_CHECK(peer.AssignSystemAddressToRemoteSystemList(world.connected, mode, world.socket, &recent,
                                                          MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS, kMtu,
                                                          remoteGuid, false) != nullptr);
    auto remote = std::make_unique<MorviaRudp::ReliabilityLayer>();
    remote->Reset(true, kMtu, false);
    layerlink::CapturingSocket remoteSocket;
    DataStructures::List<MorviaRudp::PluginInterface2*> noPlugins;
    MorviaRudp::BitStream remoteScratch;
    const SystemAddress peerAddress("127.0.0.1", 1);
    world.wire.toRemote.clear();

    auto deliver = [&](const SystemAddress& from, const layerlink::Bytes& datagram) {
        if (datagram.empty())
            return;
        // In a block of its own size, so a read past it is caught.
        std::vector<char> copy(datagram.begin(), datagram.end());
        peer.ProcessNetworkPacket(from, copy.data(), static_cast<int>(copy.size()), world.socket,
                                  MorviaRudp::GetTimeUS(), world.scratch);
    };
    auto remoteTurn = [&] {
        for (const layerlink::Bytes& datagram : world.wire.toRemote)
            remote->HandleSocketReceiveFromConnectedPlayer(
                reinterpret_cast<const char*>(datagram.data()), static_cast<uint32_t>(datagram.size()),
                peerAddress, noPlugins, kMtu, &remoteSocket, MorviaRudp::GetTimeUS(), remoteScratch);
        world.wire.toRemote.clear();
        unsigned char* message = nullptr;
        while (remote->Receive(&message) != 0)
            MorviaRudp::rudpFree_Ex(message, __FILE__, __LINE__);
        remote->Update(&remoteSocket, peerAddress, kMtu, MorviaRudp::GetTimeUS(), 0, noPlugins,
                       remoteScratch);
        std::vector<layerlink::Bytes> sent;
        sent.swap(remoteSocket.sent);
        for (const layerlink::Bytes& datagram : sent)
            deliver(world.connected, datagram);
    };

    for (unsigned op = 0; op < kMaxOps && input.remaining_bytes() > 0; ++op) {
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                deliver(world.unconnected,
                        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 600)));
                break;
            case 1:
                deliver(world.connected,
                        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 600)));
                break;
            case 2: {
                layerlink::Bytes message =
                    input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 400));
                if (message.empty())
                    break;
                const auto reliability =
                    static_cast<MorviaRudp::PacketReliability>(input.ConsumeIntegralInRange<int>(0, 4));
                remote->Send(reinterpret_cast<char*>(message.data()),
                             static_cast<uint32_t>(message.size() * 8), MorviaRudp::HIGH_PRIORITY,
                             reliability, 0, true, kMtu, MorviaRudp::GetTimeUS(), 0);
                remoteTurn();
                break;
            }
            case 3:
                world.Cycle(input.ConsumeIntegralInRange<uint64_t>(0, 3000) * 1000);
                remoteTurn();
                break;
        }
    }
    world.Cycle(1000);

    // Past the handshake time-out nothing is left half-open.
    world.Cycle(11000000);
    world.Cycle(1000);
    for (const SystemAddress& address : {world.unconnected, world.connected}) {
        FUZZ_CHECK(!HalfOpen(peer.GetConnectionState(address)));
        RudpPeer::RemoteSystemStruct* record = peer.GetRemoteSystemFromSystemAddress(address, true, true);
        if (record != nullptr)
            FUZZ_CHECK(record->connectMode != RudpPeer::RemoteSystemStruct::CM_UNVERIFIED &&
                       record->connectMode != RudpPeer::RemoteSystemStruct::CM_ACCEPTING &&
                       record->connectMode != RudpPeer::RemoteSystemStruct::CM_CONNECTING);
    }

    // Closed again, the table is empty.
    for (const SystemAddress& address : {world.unconnected, world.connected})
        peer.CloseConnectionInternal(MorviaRudp::AddressOrGUID(address), false, true, 0,
                                     MorviaRudp::LOW_PRIORITY);
    peer.ClearBanList();
    world.Cycle(1000);
    FUZZ_CHECK(peer.NumberOfConnections() == 0);
    for (const SystemAddress& address : {world.unconnected, world.connected}) {
        FUZZ_CHECK(peer.GetRemoteSystemFromSystemAddress(address, true, false) == nullptr ||
                   !peer.GetRemoteSystemFromSystemAddress(address, true, false)->isActive);
        FUZZ_CHECK(peer.GetConnectionState(address) != MorviaRudp::CS_CONNECTED);
    }

    remote.reset();
    world.wire.toRemote.clear();
    world.wire.toRemote.shrink_to_fit();
    const long live = g_liveBlocks.load();
    if (world.baseline < 0)
        world.baseline = live;
    FUZZ_CHECK(live <= world.baseline + kMemorySlack);
    return 0;
}
