// The peer's handling of datagrams from an unconnected address and from a
// connected one, as the input orders them: raw datagrams from either
// (offline messages, the handshake, refusals, connected datagrams) and
// connected-phase messages carried by each remote's own reliability layer,
// with update cycles between them; the peer may also start a connection
// to the unconnected address, whose replies then find it. The peer is
// started once; its update thread is then parked in the user hook and this
// thread drives the cycles on a fake clock. Its socket layer is replaced,
// so nothing is sent. After each input, past the handshake time-out, no
// record or attempt stays half-open; every record is closed again and the
// table is empty; and the library's memory, packets included, does not
// grow from input to input.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/types/Packet.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"
#include "tests/fuzz/FuzzCheck.h"

using MorviaRudp::RudpPeer;
using MorviaRudp::SystemAddress;
using Mode = RudpPeer::RemoteSystemStruct::ConnectMode;

namespace {

constexpr int kMtu = MorviaRudp::datagram::MAXIMUM_MTU_SIZE;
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

// What the peer sends goes here: datagrams to the two remote addresses are
// kept for the remotes' own layers, the rest is dropped.
class Wire : public MorviaRudp::SocketLayerOverride {
public:
    int RudpSendTo(const char* data, int length, const SystemAddress& target) override {
        for (int i = 0; i < 2; ++i)
            if (target == remotes[i])
                sent[i].emplace_back(data, data + length);
        return length;
    }
    int RudpRecvFrom(char[MorviaRudp::RS2RecvStruct::MAX_BYTES], SystemAddress*, bool) override { return 0; }

    SystemAddress remotes[2];
    std::vector<layerlink::Bytes> sent[2];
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
        wire.remotes[0] = unconnected;
        wire.remotes[1] = connected;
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
    MorviaRudp::BitStream scratch{kMtu};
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

namespace {

// One remote system: its own reliability layer, which numbers its
// datagrams from the start as a new record of the peer expects.
struct Remote {
    Remote(World& world, const SystemAddress& address, int index)
        : world(world), address(address), index(index) {
        layer.Reset(true, kMtu, false);
        world.wire.sent[index].clear();
    }

    // A datagram from this remote, in a block of its own size so that a
    // read past it is caught.
    void Deliver(const layerlink::Bytes& datagram) {
        if (datagram.empty())
            return;
        std::vector<char> copy(datagram.begin(), datagram.end());
        // The peer's update thread is parked: this harness stands in for it.
        world.peer->UpdateThreadRole().Assert();
        world.peer->ProcessNetworkPacket(address, copy.data(), static_cast<int>(copy.size()), world.socket,
                                         MorviaRudp::GetTimeUS(), world.scratch);
    }
    // Takes what the peer sent here, then sends what its layer has.
    void Turn() {
        // The layer reads (and may transform) the datagram in place.
        for (layerlink::Bytes& datagram : world.wire.sent[index])
            layer.HandleSocketReceiveFromConnectedPlayer(
                reinterpret_cast<char*>(datagram.data()), static_cast<uint32_t>(datagram.size()), peerAddress,
                noPlugins, kMtu, &socket, MorviaRudp::GetTimeUS(), scratch);
        world.wire.sent[index].clear();
        unsigned char* message = nullptr;
        while (layer.Receive(&message) != 0)
            MorviaRudp::rudpFree_Ex(message, __FILE__, __LINE__);
        layer.Update(&socket, peerAddress, kMtu, MorviaRudp::GetTimeUS(), 0, noPlugins, scratch);
        std::vector<layerlink::Bytes> datagrams;
        datagrams.swap(socket.sent);
        for (const layerlink::Bytes& datagram : datagrams)
            Deliver(datagram);
    }

    World& world;
    const SystemAddress address;
    const int index;
    MorviaRudp::ReliabilityLayer layer;
    layerlink::CapturingSocket socket;
    DataStructures::List<MorviaRudp::PluginInterface2*> noPlugins;
    MorviaRudp::BitStream scratch;
    const SystemAddress peerAddress{"127.0.0.1", 1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    RudpPeer& peer = *world.peer;
    // The peer's update thread is parked: this harness stands in for it.
    peer.UpdateThreadRole().Assert();
    FuzzedDataProvider input(data, size);

    // The connected address's record, in the state the input picks.
    const Mode mode = input.PickValueInArray<Mode>(
        {RudpPeer::RemoteSystemStruct::CM_CONNECTED, RudpPeer::RemoteSystemStruct::CM_UNVERIFIED,
         RudpPeer::RemoteSystemStruct::CM_ACCEPTING, RudpPeer::RemoteSystemStruct::CM_CONNECTING});
    bool recent = false;
    MorviaRudp::RudpGUID remoteGuid;
    remoteGuid.value = 0xABCDEF0011223344ull;
    FUZZ_CHECK(peer.AssignSystemAddressToRemoteSystemList(world.connected, mode, world.socket, &recent,
                                                          MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS, kMtu,
                                                          remoteGuid, false) != nullptr);
    auto unconnected = std::make_unique<Remote>(world, world.unconnected, 0);
    auto connected = std::make_unique<Remote>(world, world.connected, 1);
    Remote* remotes[2] = {unconnected.get(), connected.get()};

    for (unsigned op = 0; op < kMaxOps && input.remaining_bytes() > 0; ++op) {
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
            case 1: {
                // A raw datagram from either address.
                Remote* from = remotes[input.ConsumeBool() ? 1 : 0];
                from->Deliver(input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 600)));
                break;
            }
            case 2: {
                // A message through the remote's own layer.
                Remote* from = remotes[input.ConsumeBool() ? 1 : 0];
                layerlink::Bytes message =
                    input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 400));
                const auto reliability =
                    static_cast<MorviaRudp::PacketReliability>(input.ConsumeIntegralInRange<int>(0, 4));
                if (!message.empty())
                    (void)from->layer.Send(
                        reinterpret_cast<char*>(message.data()), static_cast<uint32_t>(message.size() * 8),
                        MorviaRudp::HIGH_PRIORITY, reliability, 0, true, kMtu, MorviaRudp::GetTimeUS(), 0);
                from->Turn();
                break;
            }
            case 3:
                world.Cycle(input.ConsumeIntegralInRange<uint64_t>(0, 3000) * 1000);
                for (Remote* remote : remotes)
                    remote->Turn();
                break;
            case 4: {
                // This peer connects to the unconnected address, so its
                // replies and refusals find an attempt.
                const std::string password = input.ConsumeRandomLengthString(8);
                peer.Connect("10.1.2.3", world.unconnected.GetPort(), password.data(),
                             static_cast<int>(password.size()), nullptr, MorviaRudp::UNASSIGNED_RUDP_GUID, 0,
                             3, 500, 3000);
                break;
            }
        }
    }
    world.Cycle(1000);

    // Cycles past the handshake time-out (and past the last request of an
    // attempt) leave nothing half-open.
    for (int step = 0; step < 24; ++step)
        world.Cycle(500000);
    for (const SystemAddress& address : {world.unconnected, world.connected}) {
        FUZZ_CHECK(!HalfOpen(peer.GetConnectionState(address)));
        RudpPeer::RemoteSystemStruct* record = peer.GetRemoteSystemFromSystemAddress(address, true, true);
        if (record != nullptr)
            FUZZ_CHECK(record->connectMode != RudpPeer::RemoteSystemStruct::CM_UNVERIFIED &&
                       record->connectMode != RudpPeer::RemoteSystemStruct::CM_ACCEPTING &&
                       record->connectMode != RudpPeer::RemoteSystemStruct::CM_CONNECTING);
    }

    // Closed again, the table is empty.
    for (const SystemAddress& address : {world.unconnected, world.connected}) {
        peer.CancelConnectionAttempt(MorviaRudp::AddressOrGUID(address));
        peer.CloseConnectionInternal(MorviaRudp::AddressOrGUID(address), false, true, 0,
                                     MorviaRudp::LOW_PRIORITY);
    }
    peer.ClearBanList();
    world.Cycle(1000);
    FUZZ_CHECK(peer.NumberOfConnections() == 0);
    for (const SystemAddress& address : {world.unconnected, world.connected}) {
        FUZZ_CHECK(peer.GetRemoteSystemFromSystemAddress(address, true, false) == nullptr ||
                   !peer.GetRemoteSystemFromSystemAddress(address, true, false)->isActive);
        FUZZ_CHECK(peer.GetConnectionState(address) != MorviaRudp::CS_CONNECTED);
    }

    unconnected.reset();
    connected.reset();
    for (std::vector<layerlink::Bytes>& sent : world.wire.sent)
        std::vector<layerlink::Bytes>().swap(sent);
    const long live = g_liveBlocks.load();
    if (world.baseline < 0)
        world.baseline = live;
    FUZZ_CHECK(live <= world.baseline + kMemorySlack);
    return 0;
}
