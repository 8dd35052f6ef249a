// A secured responder (the tests' provider) and a secured initiator, both
// started once with their update threads parked; this thread drives their
// cycles on a fake clock and carries every datagram between them, which is
// where the input acts as an attacker on the path: it passes, drops, cuts,
// flips a bit of, overwrites a field of (cookies, challenges, answers,
// proofs, identities), replays an earlier one or forges a datagram from
// either side. Each input connects (in the public-key mode it picks) and
// then sends messages both ways. Checked: an application only ever gets
// messages its remote sent, each at most once, so nothing the transform
// refused is delivered; an input that leaves the path alone connects and
// delivers every reliable message; after each input, with everything closed, the
// library's live blocks and the provider's objects do not grow.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/Packet.h"
#include "MorviaRudp/types/PublicKey.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/TestSecurityProvider.h"

using MorviaRudp::RudpPeer;
using MorviaRudp::SystemAddress;
using testsupport::TestSecurityProvider;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kMaxSteps = 400;
constexpr unsigned kHistory = 64;
// Blocks a growing packet or record pool may keep between inputs.
constexpr long kMemorySlack = 256;

// A peer's sends to its remote wait here for the path.
class Outbox : public MorviaRudp::SocketLayerOverride {
public:
    int RudpSendTo(const char* data, int length, const SystemAddress& target) override {
        if (target == remote)
            waiting.emplace_back(data, data + length);
        return length;
    }
    int RudpRecvFrom(char[MorviaRudp::RS2RecvStruct::MAX_BYTES], SystemAddress*, bool) override { return 0; }

    SystemAddress remote;
    std::deque<Bytes> waiting;
};

// Holds the update thread in its hook for good once asked to.
struct Parking {
    static void Hook(MorviaRudp::RudpPeerInterface*, void* self) {
        Parking* parking = static_cast<Parking*>(self);
        if (!parking->wanted.load())
            return;
        parking->parked.store(true);
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock<std::mutex> lock(mutex);
        never.wait(lock, [] { return false; });
    }
    std::atomic<bool> wanted{false};
    std::atomic<bool> parked{false};
};

struct Side {
    Side(TestSecurityProvider& provider, const TestSecurityProvider::KeyPair& keys, uint64_t guidValue,
         const SystemAddress& self, const SystemAddress& remote)
        : self(self) {
        peer = static_cast<RudpPeer*>(MorviaRudp::RudpPeerInterface::GetInstance());
        if (!peer->InitializeSecurity(keys.publicKey.data(), keys.privateKey.data(), &provider, false))
            std::abort();
        peer->SetUserUpdateThread(&Parking::Hook, &parking);
        MorviaRudp::SocketDescriptor descriptor(0, "127.0.0.1");
        MorviaRudp::RudpGUID guid;
        guid.value = guidValue;
        if (peer->Startup(2, &descriptor, 1, guid, 0, &factory) != MorviaRudp::STARTUP_OK)
            std::abort();
        peer->SetMaximumIncomingConnections(1);
        // Asked for while the update thread still answers.
        socket = peer->GetSocket(MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS);
        if (socket == nullptr || !socket->IsBerkleySocket())
            std::abort();
        outbox.remote = remote;
        static_cast<MorviaRudp::RS2_Berkley*>(socket)->SetSocketLayerOverride(&outbox);
        parking.wanted.store(true);
        while (!parking.parked.load())
            MorviaRudp::RudpSleep(1);
    }

    void Deliver(const SystemAddress& from, const Bytes& datagram) {
        if (datagram.empty())
            return;
        // In a block of its own size, so that a read past it is caught.
        std::vector<char> copy(datagram.begin(), datagram.end());
        peer->UpdateThreadRole().Assert();
        peer->ProcessNetworkPacket(from, copy.data(), static_cast<int>(copy.size()), socket,
                                   MorviaRudp::GetTimeUS(), scratch);
    }
    void Cycle() {
        peer->UpdateThreadRole().Assert();
        peer->RunUpdateCycle(scratch);
    }
    // Takes what the application got; every user message must be one the
    // remote sent, and none twice.
    void Read(const std::map<std::string, int>& sentByRemote, std::map<std::string, int>& got) {
        while (MorviaRudp::Packet* packet = peer->Receive()) {
            if (packet->length > 0 && packet->data[0] == MorviaRudp::ID_USER_PACKET_ENUM) {
                const std::string message(reinterpret_cast<const char*>(packet->data), packet->length);
                FUZZ_CHECK(sentByRemote.count(message) == 1);
                FUZZ_CHECK(++got[message] == 1);
            }
            peer->DeallocatePacket(packet);
        }
    }

    peertest::TestThreadFactory factory;
    Parking parking;
    Outbox outbox;
    RudpPeer* peer = nullptr;
    MorviaRudp::RudpSocket2* socket = nullptr;
    MorviaRudp::BitStream scratch{MorviaRudp::datagram::MAXIMUM_MTU_SIZE +
                                  TestSecurityProvider::OVERHEAD_BYTES};
    const SystemAddress self;
};

struct World {
    World() {
        clock = new layerlink::FakeWallClock;
        clock->Set(1000000);
        responderAddress.FromStringExplicitPort("10.1.2.3", 5000);
        initiatorAddress.FromStringExplicitPort("10.1.2.4", 6000);
        serverKeys = TestSecurityProvider::MakeKeyPair("server");
        clientKeys = TestSecurityProvider::MakeKeyPair("client");
        responder.reset(new Side(provider, serverKeys, 0x1111, responderAddress, initiatorAddress));
        initiator.reset(new Side(provider, clientKeys, 0x2222, initiatorAddress, responderAddress));
    }

    // The library's live blocks, from before the peers are made.
    peertest::AllocationTracker allocations;
    TestSecurityProvider provider;
    layerlink::FakeWallClock* clock = nullptr;
    SystemAddress responderAddress;
    SystemAddress initiatorAddress;
    TestSecurityProvider::KeyPair serverKeys;
    TestSecurityProvider::KeyPair clientKeys;
    std::unique_ptr<Side> responder;
    std::unique_ptr<Side> initiator;
    long baseline = -1;
    int baselineObjects = -1;
};

World& TheWorld() {
    static World* world = new World;
    return *world;
}

// What the input does to the next datagram on the path.
enum Action { PASS, DROP, CUT, FLIP, OVERWRITE, REPLAY, FORGE, SEND, ADVANCE, ACTION_COUNT };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    Side& responder = *world.responder;
    Side& initiator = *world.initiator;
    FuzzedDataProvider input(data, size);

    const MorviaRudp::PublicKeyMode mode =
        input.ConsumeBool() ? MorviaRudp::PKM_TWO_WAY_IDENTITY : MorviaRudp::PKM_KNOWN_SERVER_KEY;
    MorviaRudp::PublicKey key;
    key.publicKeyMode = mode;
    key.remoteServerPublicKey = const_cast<char*>(world.serverKeys.publicKey.data());
    key.myPublicKey = const_cast<char*>(world.clientKeys.publicKey.data());
    key.myPrivateKey = const_cast<char*>(world.clientKeys.privateKey.data());
    FUZZ_CHECK(initiator.peer->Connect("10.1.2.3", world.responderAddress.GetPort(), nullptr, 0, &key,
                                       MorviaRudp::UNASSIGNED_RUDP_GUID, 0, 4, 200,
                                       2000) == MorviaRudp::CAR_STARTED);

    std::map<std::string, int> sent[2];  // by the initiator, by the responder
    std::map<std::string, int> got[2];   // by the responder, by the initiator
    std::vector<Bytes> history[2];       // datagrams each side was sent
    uint32_t serial = 0;
    auto sendMessages = [&](int from, unsigned count, MorviaRudp::PacketReliability reliability) {
        Side& sender = from == 0 ? initiator : responder;
        Side& receiver = from == 0 ? responder : initiator;
        for (unsigned i = 0; i < count; ++i) {
            std::string message(1, static_cast<char>(MorviaRudp::ID_USER_PACKET_ENUM));
            message += "message " + std::to_string(from) + "/" + std::to_string(++serial);
            message.resize(message.size() + (serial * 37) % 300, 'x');
            sent[from][message] = 1;
            sender.peer->Send(message.data(), static_cast<int>(message.size()), MorviaRudp::HIGH_PRIORITY,
                              reliability, 0, MorviaRudp::AddressOrGUID(receiver.peer->GetMyGUID()), false);
        }
    };
    bool sentOnce = false;
    bool untouched = true;

    for (unsigned step = 0; step < kMaxSteps; ++step) {
        world.clock->Advance(2000);
        initiator.Cycle();
        responder.Cycle();
        if (!sentOnce && initiator.peer->NumberOfConnections() == 1) {
            // Connected: some traffic both ways, whatever the input does next.
            sendMessages(0, 3, MorviaRudp::RELIABLE_ORDERED);
            sendMessages(1, 2, MorviaRudp::UNRELIABLE);
            sentOnce = true;
        }
        bool moved = false;
        for (int direction = 0; direction < 2; ++direction) {
            // 0: initiator to responder.
            Side& from = direction == 0 ? initiator : responder;
            Side& to = direction == 0 ? responder : initiator;
            while (!from.outbox.waiting.empty()) {
                Bytes datagram = std::move(from.outbox.waiting.front());
                from.outbox.waiting.pop_front();
                moved = true;
                const int action = input.remaining_bytes() > 0
                                       ? input.ConsumeIntegralInRange<int>(0, ACTION_COUNT - 1)
                                       : PASS;
                untouched = untouched && action == PASS;
                switch (action) {
                    case DROP:
                        datagram.clear();
                        break;
                    case CUT:
                        datagram.resize(input.ConsumeIntegralInRange<size_t>(0, datagram.size()));
                        break;
                    case FLIP:
                        if (!datagram.empty()) {
                            const size_t bit =
                                input.ConsumeIntegralInRange<size_t>(0, datagram.size() * 8 - 1);
                            datagram[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                        }
                        break;
                    case OVERWRITE: {
                        // A forged field: the cookie, a challenge, an answer,
                        // a proof or an identity where the input puts it.
                        const size_t at = input.ConsumeIntegralInRange<size_t>(0, datagram.size());
                        const Bytes field =
                            input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 96));
                        for (size_t i = 0; i < field.size() && at + i < datagram.size(); ++i)
                            datagram[at + i] = field[i];
                        break;
                    }
                    case REPLAY:
                        if (!history[direction].empty()) {
                            const Bytes& old = history[direction][input.ConsumeIntegralInRange<size_t>(
                                0, history[direction].size() - 1)];
                            to.Deliver(from.self, old);
                        }
                        break;
                    case FORGE:
                        to.Deliver(from.self,
                                   input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 600)));
                        break;
                    case SEND:
                        if (sentOnce)
                            sendMessages(input.ConsumeIntegralInRange<int>(0, 1),
                                         input.ConsumeIntegralInRange<unsigned>(1, 4),
                                         static_cast<MorviaRudp::PacketReliability>(
                                             input.ConsumeIntegralInRange<int>(0, 4)));
                        break;
                    case ADVANCE:
                        world.clock->Advance(input.ConsumeIntegralInRange<uint64_t>(0, 3000) * 1000);
                        break;
                    default:
                        break;
                }
                if (!datagram.empty() && history[direction].size() < kHistory)
                    history[direction].push_back(datagram);
                to.Deliver(from.self, datagram);
            }
        }
        responder.Read(sent[0], got[0]);
        initiator.Read(sent[1], got[1]);
        if (!moved && input.remaining_bytes() == 0 && sentOnce)
            break;
    }

    // Left alone, the path connects and carries the reliable messages.
    if (untouched) {
        FUZZ_CHECK(sentOnce);
        FUZZ_CHECK(got[0].size() == sent[0].size());
    }

    // Everything closed again, past every time-out.
    initiator.peer->CancelConnectionAttempt(MorviaRudp::AddressOrGUID(world.responderAddress));
    for (Side* side : {&initiator, &responder}) {
        const SystemAddress remote = side->outbox.remote;
        side->peer->UpdateThreadRole().Assert();
        side->peer->CloseConnectionInternal(MorviaRudp::AddressOrGUID(remote), false, true, 0,
                                            MorviaRudp::LOW_PRIORITY);
    }
    for (int step = 0; step < 30; ++step) {
        world.clock->Advance(500000);
        initiator.Cycle();
        responder.Cycle();
        initiator.outbox.waiting.clear();
        responder.outbox.waiting.clear();
        responder.Read(sent[0], got[0]);
        initiator.Read(sent[1], got[1]);
    }
    for (Side* side : {&initiator, &responder}) {
        side->peer->ClearBanList();
        FUZZ_CHECK(side->peer->NumberOfConnections() == 0);
        FUZZ_CHECK(side->peer->GetConnectionState(MorviaRudp::AddressOrGUID(side->outbox.remote)) !=
                   MorviaRudp::CS_CONNECTED);
        std::deque<Bytes>().swap(side->outbox.waiting);
    }

    const long live = static_cast<long>(world.allocations.Outstanding());
    const int objects = world.provider.LiveObjects();
    if (world.baseline < 0) {
        world.baseline = live;
        world.baselineObjects = objects;
    }
    FUZZ_CHECK(live <= world.baseline + kMemorySlack);
    FUZZ_CHECK(objects <= world.baselineObjects);
    return 0;
}
