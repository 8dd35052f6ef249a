/*
 * Checks the peer's table of remote systems and the queue that carries datagrams from the receive
 * threads to the update thread. Most tests plant records in a chosen mode with StartedPeer::Add(),
 * alter them inside runner.Run(), which holds the update thread for one turn, and then ask the
 * public queries. Results that need that thread are mostly copied to locals there and compared
 * afterwards. The queue tests call RunUpdateCycle() by hand within such a turn, so no other pass
 * can take datagrams in between. Work handed to the update thread needs a Settle() or a wait
 * before its effect is read.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"

namespace MorviaRudp {
namespace {

using peertest::Mode;
using peertest::StartedPeer;
using Record = RudpPeer::RemoteSystemStruct;

// Loopback addresses where nobody listens: the peer's pings go nowhere.
const SystemAddress A("127.0.0.5", 6000);
const SystemAddress B("127.0.0.6", 7000);
const SystemAddress C("127.0.0.7", 8000);

// The table has one slot and A takes it, so B gets no record. The warning writes the address as
// IP, bar, port.
TEST(PeerTableTest, FullTableRefusesWithAWarning) {
    StartedPeer started(1);
    ASSERT_EQ(STARTUP_OK, started.started);
    ASSERT_NE(nullptr, started.Add(A, Record::CM_UNVERIFIED));
    EXPECT_EQ(nullptr, started.Add(B, Record::CM_UNVERIFIED));
    EXPECT_TRUE(started.logger.Contains(
        "AssignSystemAddressToRemoteSystemList() - no more slots to assign address 127.0.0.6|7000"));
}

TEST(PeerTableTest, SameIpWithinTheLimitIsRefusedUnlessItIsOurOwn) {
    StartedPeer started(4);
    started.peer->SetLimitIPConnectionFrequency(true);
    // Both in one turn of the update thread, well within the 100 ms.
    RudpSocket2* socket = started.Socket();
    // Each flag starts as the opposite of what is expected, so a call that never writes it fails
    // the test.
    bool firstRecent = true, secondRecent = false;
    RudpPeer::RemoteSystemStruct *first = nullptr, *second = nullptr;
    started.runner.Run([&] {
        started.peer->UpdateThreadRole().Assert();
        first = started.peer->AssignSystemAddressToRemoteSystemList(A, Record::CM_UNVERIFIED, socket,
                                                                    &firstRecent, SystemAddress(), 576,
                                                                    StartedPeer::NextGuid(), false);
        // The same IP with another port, 7000 instead of 6000: the limit goes by IP alone. The
        // refusal is not for lack of room, as three of the four slots are still free.
        second = started.peer->AssignSystemAddressToRemoteSystemList(
            SystemAddress("127.0.0.5", 7000), Record::CM_UNVERIFIED, socket, &secondRecent, SystemAddress(),
            576, StartedPeer::NextGuid(), false);
    });
    EXPECT_NE(nullptr, first);
    EXPECT_FALSE(firstRecent);
    EXPECT_EQ(nullptr, second);
    EXPECT_TRUE(secondRecent);
    EXPECT_TRUE(started.logger.Contains("Ignore connection attempts if this IP address (127.0.0.5|7000)"));

    const SystemAddress own("127.0.0.9", 4000);
    // Makes the address one of the peer's own, which the limit spares: two adds in quick
    // succession both get a record. With A's they fill three of the four slots, so the table does
    // not interfere.
    started.runner.Run([&] { started.peer->SetInternalID(own, 0); });
    bool recent = true;
    ASSERT_NE(nullptr, started.Add(own, Record::CM_UNVERIFIED));
    EXPECT_NE(nullptr, started.Add(own, Record::CM_UNVERIFIED, StartedPeer::NextGuid(), 576, &recent));
    EXPECT_FALSE(recent);
}

// The larger of the socket's and the remote's value wins: 500 is raised to 576, while 1000 stays.
TEST(PeerTableTest, NewRecordTakesTheLargerMtu) {
    StartedPeer started(2);
    EXPECT_EQ(576, started.Add(A, Record::CM_UNVERIFIED, StartedPeer::NextGuid(), 500)->MTUSize);
    EXPECT_EQ(1000, started.Add(B, Record::CM_UNVERIFIED, StartedPeer::NextGuid(), 1000)->MTUSize);
}

TEST(PeerTableTest, RemoteMtuIsClampedToWhatAReceiverReads) {
    // Both ends of the range: 0 is raised to 576, 1492 is the largest value kept, and 1493 is the
    // first one cut.
    const struct {
        int named;
        int taken;
    } cases[] = {{0, 576}, {1492, 1492}, {1493, 1492}, {65535, 1492}};
    StartedPeer started(4);
    unsigned short port = 9000;
    for (const auto& c : cases) {
        // A new port makes each case a new remote, and the four cases just fill the table of four.
        const SystemAddress remote("127.0.0.8", port++);
        Record* record = started.Add(remote, Record::CM_UNVERIFIED, StartedPeer::NextGuid(), c.named);
        ASSERT_NE(nullptr, record) << c.named;
        EXPECT_EQ(c.taken, record->MTUSize) << c.named;
    }
}

TEST(PeerTableTest, ChangeSystemAddressRekeysTheSlotAndDropsAStaleNode) {
    StartedPeer started(2);
    const RudpGUID first = StartedPeer::NextGuid();
    ASSERT_NE(nullptr, started.Add(A, Record::CM_CONNECTED, first));
    ASSERT_NE(nullptr, started.Add(B, Record::CM_CONNECTED));
    // Slot 1 closes but keeps its index node for B.
    started.runner.Run(
        [&] { started.peer->CloseConnectionInternal(AddressOrGUID(B), false, true, 0, LOW_PRIORITY); });

    // B's index node still leads to the closed slot 1. Moving slot 0 from A to B must replace that
    // node, or lookups of B would end at the closed record.
    started.peer->ChangeSystemAddress(first, B);
    started.Settle();
    unsigned indexOfA = 0, indexOfB = 0;
    started.runner.Run([&] {
        started.peer->UpdateThreadRole().Assert();
        indexOfA = started.peer->GetRemoteSystemIndex(A);
        indexOfB = started.peer->GetRemoteSystemIndex(B);
    });
    // 0xFFFFFFFF is the answer for an address that is not in the index, so A's old node is gone. B
    // now gives 0, the slot of the first guid; a 1 would be the stale node.
    EXPECT_EQ(0xFFFFFFFFu, indexOfA);
    EXPECT_EQ(0u, indexOfB);
    EXPECT_EQ(first, started.peer->GetGuidFromSystemAddress(B));
}

TEST(PeerTableTest, ConnectionStateFollowsTheMode) {
    struct Case {
        Mode mode;
        ConnectionState state;
    };
    const Case cases[] = {
        {Record::CM_DISCONNECT_WHEN_SENT, CS_DISCONNECTING},
        {Record::CM_DISCONNECT_WHEN_ACKED, CS_DISCONNECTING},
        {Record::CM_DISCONNECT_SILENTLY, CS_SILENTLY_DISCONNECTING},
        {Record::CM_CONNECTING, CS_CONNECTING},
        {Record::CM_ACCEPTING, CS_CONNECTING},
        {Record::CM_UNVERIFIED, CS_CONNECTING},
        {Record::CM_CONNECTED, CS_CONNECTED},
        {Record::CM_IDLE, CS_NOT_CONNECTED},
    };
    // One record goes through all the modes, and each is asked for by address and by guid, which
    // are separate ways to find the slot.
    StartedPeer started(1);
    Record* record = started.Add(A, Record::CM_UNVERIFIED);
    ASSERT_NE(nullptr, record);
    // All in one turn of the update thread, before a closing mode is acted on.
    std::vector<ConnectionState> byAddress, byGuid;
    started.runner.Run([&] {
        for (const Case& c : cases) {
            record->connectMode = c.mode;
            byAddress.push_back(started.peer->GetConnectionState(AddressOrGUID(A)));
            byGuid.push_back(started.peer->GetConnectionState(AddressOrGUID(record->guid)));
        }
    });
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(static_cast<int>(cases[i].mode));
        EXPECT_EQ(cases[i].state, byAddress[i]);
        EXPECT_EQ(cases[i].state, byGuid[i]);
    }
    // An address that never had a record is "not connected", whereas A, closed below, is
    // "disconnected": its slot is still found after the close.
    EXPECT_EQ(CS_NOT_CONNECTED, started.peer->GetConnectionState(AddressOrGUID(B)));
    started.runner.Run(
        [&] { started.peer->CloseConnectionInternal(AddressOrGUID(A), false, true, 0, LOW_PRIORITY); });
    EXPECT_EQ(CS_DISCONNECTED, started.peer->GetConnectionState(AddressOrGUID(A)));
}

// Slots are handed out in order: the connecting A gets 0, then B, C and the last address get 1, 2
// and 3. A has a slot but must not show in the answers.
TEST(PeerTableTest, QueriesSeeOnlyConnectedSystems) {
    StartedPeer started(4);
    Record* connecting = started.Add(A, Record::CM_CONNECTING);
    const RudpGUID second = StartedPeer::NextGuid();
    started.Add(B, Record::CM_CONNECTED, second);
    started.Add(C, Record::CM_CONNECTED);
    started.Add(SystemAddress("127.0.0.8", 9000), Record::CM_CONNECTED);

    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS,
              started.peer->GetSystemAddressFromIndex(connecting->remoteSystemIndex));
    EXPECT_EQ(UNASSIGNED_RUDP_GUID, started.peer->GetGUIDFromIndex(connecting->remoteSystemIndex));
    EXPECT_EQ(B, started.peer->GetSystemAddressFromIndex(1));
    EXPECT_EQ(second, started.peer->GetGUIDFromIndex(1));
    EXPECT_EQ(3, started.peer->NumberOfConnections());
    EXPECT_EQ(1, started.peer->GetIndexFromSystemAddress(B));
    EXPECT_EQ(B, started.peer->GetSystemAddressFromGuid(second));

    unsigned short count = 0;
    // Without an array the call only reports how many systems are connected: three of the four
    // records.
    EXPECT_TRUE(started.peer->GetConnectionList(nullptr, &count));
    EXPECT_EQ(3, count);
    SystemAddress room[2];
    // On the way in the count is the room in the array, on the way out the number written. With
    // room for two of three systems the call still succeeds and gives the first two in slot order.
    count = 2;
    EXPECT_TRUE(started.peer->GetConnectionList(room, &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(B, room[0]);
    EXPECT_EQ(C, room[1]);
    EXPECT_FALSE(started.peer->GetConnectionList(room, nullptr));

    // The unassigned address stands for the peer itself, and its own guid leads back to its
    // internal address.
    EXPECT_EQ(started.peer->GetMyGUID(), started.peer->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    EXPECT_EQ(started.peer->GetInternalID(),
              started.peer->GetSystemAddressFromGuid(started.peer->GetMyGUID()));
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, started.peer->GetExternalID(B));
}

// Stands for a receive thread that keeps the queue full: each datagram the
// pass takes puts another behind it.
class Refiller : public PluginInterface2 {
public:
    Refiller(RudpPeer* target, RudpSocket2* from) : peer(target), socket(from) {}
    bool UsesReliabilityLayer() const override { return true; }
    // Called on the update thread for each datagram a pass takes, so "seen" counts datagrams and
    // needs no lock.
    void OnDirectSocketReceive(const char*, const uint32_t, SystemAddress) override {
        // Without a bound a pass would never end; this cap ends it for the test.
        if (++seen < 10000 && refilling) {
            Push();
        }
    }
    // Does what a receive thread does: takes a struct from the peer, fills it and hands it over
    // with OnRS2Recv(). After that the struct is the peer's and is not touched here. Only members
    // that stay fixed are read, so two threads may push at once.
    void Push() {
        RS2RecvStruct* received = peer->AllocRS2RecvStruct(__FILE__, __LINE__);
        received->socket = socket;
        received->bytesRead = 1;
        received->data[0] = static_cast<char>(0xFE);  // offline, not handled
        received->timeRead = GetTimeUS();
        received->systemAddress = A;
        peer->OnRS2Recv(received);
    }
    RudpPeer* peer;
    RudpSocket2* socket;
    int seen = 0;
    bool refilling = true;
};

// A pass takes the datagrams queued when it began; those that come meanwhile
// wait for the next, so a flood cannot hold the update thread in one pass
// (commands, acknowledgements and a stop come after it).
TEST(PeerTableTest, APassTakesOnlyTheDatagramsQueuedWhenItBegan) {
    StartedPeer started(2);
    ASSERT_EQ(STARTUP_OK, started.started);
    Refiller refiller(started.peer, started.Socket());
    BitStream scratch(1492);
    int afterFirst = 0, afterSecond = 0;
    // Everything happens in one turn: between turns the update thread's own cycles would take
    // datagrams and spoil the counts.
    started.runner.Run([&] {
        started.peer->AttachPlugin(&refiller);
        for (int i = 0; i < 3; ++i) {
            refiller.Push();
        }
        // Three are queued at the start, and each one taken queues another. The first pass sees 3
        // and leaves 3, the second brings the total to 6. A pass that ran until the queue was
        // empty would go on to the cap of 10000.
        started.peer->RunUpdateCycle(scratch);
        afterFirst = refiller.seen;
        started.peer->RunUpdateCycle(scratch);
        afterSecond = refiller.seen;
        // With refilling off the third pass takes the last three and leaves the queue empty before
        // the plugin goes.
        refiller.refilling = false;
        started.peer->RunUpdateCycle(scratch);
        // The plugin is declared after the peer's fixture and so destroyed before it; the peer
        // must not keep a pointer to it.
        started.peer->DetachPlugin(&refiller);
    });
    EXPECT_EQ(3, afterFirst);
    EXPECT_EQ(6, afterSecond);
}

// The queue between the receive threads and the update thread, fed by a
// counting plugin's pushes while the update thread runs the test.
class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(STARTUP_OK, started.started);
        // Turns the refiller into a plain counter: what a test pushes is all that gets queued.
        counter.refilling = false;
    }
    void PushMany(int count) {
        for (int i = 0; i < count; ++i) {
            counter.Push();
        }
    }
    StartedPeer started{2};
    // Must stay below "started": members are built in the order they are declared, and this one
    // takes its peer and socket from there.
    Refiller counter{started.peer, started.Socket()};
    BitStream scratch{1492};
};

// It holds MAX_BUFFERED_DATAGRAMS; each datagram past it is dropped and counted.
TEST_F(HandOffTest, DatagramsPastTheBoundAreDroppedAndCounted) {
    uint64_t droppedAtTheBound = 0, droppedPastIt = 0;
    int seenAfterFirst = 0;
    started.runner.Run([&] {
        started.peer->AttachPlugin(&counter);
        // Fills the queue exactly to its bound, which must drop nothing; each of the seven pushed
        // next is one too many.
        PushMany(RudpPeer::MAX_BUFFERED_DATAGRAMS);
        droppedAtTheBound = started.peer->GetBufferedDatagramsDropped();
        PushMany(7);
        droppedPastIt = started.peer->GetBufferedDatagramsDropped();
        started.peer->RunUpdateCycle(scratch);
        seenAfterFirst = counter.seen;
        // Room again once a pass took them.
        counter.Push();
        started.peer->RunUpdateCycle(scratch);
        started.peer->DetachPlugin(&counter);
    });
    EXPECT_EQ(0u, droppedAtTheBound);
    EXPECT_EQ(7u, droppedPastIt);
    EXPECT_EQ(static_cast<int>(RudpPeer::MAX_BUFFERED_DATAGRAMS), seenAfterFirst);
    // The full queue plus the one pushed after the pass. The seven dropped never reach the plugin,
    // and the count of drops stays at 7 once there is room again.
    EXPECT_EQ(static_cast<int>(RudpPeer::MAX_BUFFERED_DATAGRAMS) + 1, counter.seen);
    RudpPeerInterface* const asInterface = started.peer;
    EXPECT_EQ(7u, asInterface->GetBufferedDatagramsDropped()) << "the interface reads the same count";
}

// Two receive threads that meet at a full queue: each datagram is either
// queued or counted, none twice and none lost.
TEST_F(HandOffTest, TwoPushersPastTheBoundLoseNoCount) {
    // Half the bound plus 500 from each of two threads is 1000 more than fits, so exactly 1000
    // must be counted as dropped, however the threads interleave.
    constexpr int kEach = RudpPeer::MAX_BUFFERED_DATAGRAMS / 2 + 500;
    started.runner.Run([&] {
        started.peer->AttachPlugin(&counter);
        std::thread first([&] { PushMany(kEach); });
        std::thread second([&] { PushMany(kEach); });
        // Both threads finish before the pass. The update thread is busy with this lambda until
        // then, so nothing leaves the queue while they push.
        first.join();
        second.join();
        started.peer->RunUpdateCycle(scratch);
        started.peer->DetachPlugin(&counter);
    });
    EXPECT_EQ(static_cast<int>(RudpPeer::MAX_BUFFERED_DATAGRAMS), counter.seen);
    EXPECT_EQ(1000u, started.peer->GetBufferedDatagramsDropped());
}

// The periodic tick walks the active list; a record that closes there
// gets the list's last record in its place, which the walk then steps over.
// That record is marked for the next pass instead of waiting for a tick.
TEST(PeerTableTest, RecordMovedDuringTheTickIsServicedInTheNextPass) {
    StartedPeer started(4);
    ASSERT_EQ(STARTUP_OK, started.started);
    const SystemAddress D("127.0.0.8", 9000);
    // Added first, so it is ahead of the others in the active list. When it closes, the last
    // record, "busy", takes its place.
    Record* closing = started.Add(A, Record::CM_CONNECTED);
    Record* idle1 = started.Add(B, Record::CM_CONNECTED);
    Record* idle2 = started.Add(C, Record::CM_CONNECTED);
    Record* busy = started.Add(D, Record::CM_CONNECTED);
    ASSERT_NE(nullptr, busy);
    // Their first pings are out: the connected records are idle.
    started.Settle();
    started.Settle();
    BitStream scratch(1492);
    started.runner.Run([&] {
        started.peer->UpdateThreadRole().Assert();
        // Longer than the tick's interval: the next cycle is a tick.
        RudpSleep(20);
        // A silent disconnect waits for nothing to be sent or acknowledged, so the record closes
        // within the tick itself.
        closing->connectMode = Record::CM_DISCONNECT_SILENTLY;
        busy->connectMode = Record::CM_UNVERIFIED;
        // A fresh time keeps the unverified record from counting as an overdue handshake, which
        // would close it too.
        busy->connectionTime = GetTime();
        started.peer->RunUpdateCycle(scratch);
        // Read in the same turn, because the next pass would service the marked record and clear
        // the mark. The two idle records were not moved, so they carry none.
        EXPECT_FALSE(closing->isActive);
        EXPECT_TRUE(busy->awaitingService);
        EXPECT_FALSE(idle1->awaitingService);
        EXPECT_FALSE(idle2->awaitingService);
    });
}

// The peer comes straight from GetInstance(), so the queries must give their empty answers without
// relying on anything that starting sets up.
TEST(PeerTableTest, NeverStartedPeerAnswersEmpty) {
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    peertest::ExpectEmptyTableAnswers(peer, A, StartedPeer::NextGuid());
    RudpPeerInterface::DestroyInstance(peer);
}

TEST(PeerTableTest, HandshakeThatNeverCompletesClosesSilently) {
    StartedPeer started(1);
    Record* record = started.Add(A, Record::CM_UNVERIFIED);
    ASSERT_NE(nullptr, record);
    // Moves the start of the handshake into the past, so it is overdue at the next check and the
    // test need not wait for it.
    started.runner.Run([&] { record->connectionTime = GetTime() - 10001; });
    // The line comes before the close itself.
    ASSERT_TRUE(peertest::WaitUntil(
        [&] { return started.peer->GetConnectionState(AddressOrGUID(A)) == CS_DISCONNECTED; }));
    EXPECT_TRUE(started.logger.Contains("fcode = 8"));
    EXPECT_FALSE(started.logger.Contains("reason ="));
    // The user never heard of this connection, so its end is only logged and no packet is queued.
    EXPECT_EQ(nullptr, started.peer->Receive());
}

TEST(PeerTableTest, DeadConnectionIsReportedAsDropped) {
    StartedPeer started(1);
    Record* record = started.Add(A, Record::CM_CONNECTED);
    ASSERT_NE(nullptr, record);
    // Copied before the kill, as the record may be closed by the time the packet is compared.
    const RudpGUID guid = record->guid;
    // Only marks the layer as dead. The update thread finds that in a later pass, closes the
    // record and queues the packet, hence the wait.
    started.runner.Run([&] { record->reliabilityLayer->KillConnection(); });
    Packet* packet = peertest::WaitForPacket(started.peer);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(std::string(1, static_cast<char>(ID_CONNECTION_DROPPED)), peertest::PacketBytes(packet));
    EXPECT_EQ(A, packet->systemAddress);
    EXPECT_EQ(guid, packet->guid);
    EXPECT_TRUE(packet->wasGeneratedLocally);
    started.peer->DeallocatePacket(packet);
    // The packet is queued before the line is written.
    EXPECT_TRUE(peertest::WaitUntil(
        [&] { return started.logger.Contains("last connect mode = 7, reason = 22, fcode = 1"); }));
}

TEST(PeerTableTest, CloseWithoutNoticeTellsTheUserAtOnce) {
    StartedPeer started(2);
    started.Add(A, Record::CM_CONNECTED);
    started.Add(B, Record::CM_CONNECTING);

    // From the update thread, so the close cannot run before the state is read.
    started.runner.Run([&] { started.peer->CloseConnection(AddressOrGUID(A), false); });
    // No wait is needed: CloseConnection() queues the packet itself, before the update thread has
    // closed the record.
    Packet* packet = started.peer->Receive();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(ID_CONNECTION_DROPPED, packet->data[0]);
    EXPECT_EQ(A, packet->systemAddress);
    // The address in the packet carries A's slot, so the user can tell which system left.
    EXPECT_EQ(0, packet->systemAddress.systemIndex);
    started.peer->DeallocatePacket(packet);
    // The close itself was only handed to the update thread; the state changes once that thread
    // has handled it.
    started.Settle();
    EXPECT_EQ(CS_DISCONNECTED, started.peer->GetConnectionState(AddressOrGUID(A)));
    EXPECT_TRUE(
        started.logger.Contains("Closing connection with parameters: systemIdentifier=127.0.0.5|6000"));

    // B was still connecting, so there is no connection to report as dropped: the user gets no
    // packet, yet the record closes just the same.
    started.runner.Run([&] { started.peer->CloseConnection(AddressOrGUID(B), false); });
    EXPECT_EQ(nullptr, started.peer->Receive());
    started.Settle();
    EXPECT_EQ(CS_DISCONNECTED, started.peer->GetConnectionState(AddressOrGUID(B)));
}

}  // namespace
}  // namespace MorviaRudp
