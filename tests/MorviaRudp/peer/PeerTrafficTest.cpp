/*
 * Drives whole peers through sending, receiving, plugin filtering, clock shifting, closing and
 * overload. Some tests use a peer that sends to itself, others use two peers on loopback, either
 * with connected records planted in their tables or after a real connection attempt. Work on the
 * remote-system table or the producer side of the receive queue goes through the runner onto the
 * update thread, while the test thread reads with Receive and hands packets back. Tests that count
 * allocations close the peer's scope before they look at the tracker.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"
#include "tests/MorviaRudp/peer/SecuredPeerSupport.h"
#include "tests/support/LoopbackUdpSocket.h"
#include "tests/support/TestSecurityProvider.h"

namespace MorviaRudp {
namespace {

using peertest::PacketBytes;
using peertest::StartedPeer;
using peertest::WaitForPacket;
using Record = RudpPeer::RemoteSystemStruct;

// Builds a message as the application would send it: the id in the first byte, the payload after
// it.
std::string Message(unsigned char id, const std::string& rest) {
    return std::string(1, static_cast<char>(id)) + rest;
}

TEST(PeerTrafficTest, RefusedSendsUseNoReceipt) {
    RudpPeerInterface* idle = RudpPeerInterface::GetInstance();
    // This peer was never started, so even a well-formed send is refused with 0.
    EXPECT_EQ(0u, idle->Send("x", 1, HIGH_PRIORITY, RELIABLE, 0, AddressOrGUID(idle->GetMyGUID()), false));
    RudpPeerInterface::DestroyInstance(idle);

    StartedPeer started;
    const AddressOrGUID self(started.peer->GetMyGUID());
    EXPECT_EQ(0u, started.peer->Send(nullptr, 1, HIGH_PRIORITY, RELIABLE, 0, self, false));
    EXPECT_EQ(0u, started.peer->Send("x", -1, HIGH_PRIORITY, RELIABLE, 0, self, false));
    // Lengths whose bit count 32 bits cannot hold, and the first one past the limit.
    for (int length : {1 << 29, (1 << 29) + 1, INT32_MAX, static_cast<int>(RudpPeer::MAX_SEND_BYTES) + 1}) {
        // 2^29 bytes are 2^32 bits, which wraps to 0 in 32 bits, and one byte more wraps to 8. A
        // check made on the wrapped bit count would take these for tiny messages.
        EXPECT_EQ(0u, started.peer->Send("x", length, HIGH_PRIORITY, RELIABLE, 0, self, false)) << length;
        EXPECT_EQ(0u, started.peer->Send("x", length, HIGH_PRIORITY, RELIABLE, 0, AddressOrGUID(), true))
            << length;
    }
    // No broadcast and an unassigned target leaves nobody to send to.
    EXPECT_EQ(0u, started.peer->Send("x", 1, HIGH_PRIORITY, RELIABLE, 0, AddressOrGUID(), false));
    BitStream empty;
    EXPECT_EQ(0u, started.peer->Send(&empty, HIGH_PRIORITY, RELIABLE, 0, self, false));
    EXPECT_EQ(0u, started.peer->SendList(nullptr, nullptr, 1, HIGH_PRIORITY, RELIABLE, 0, self, false));
    // The next receipt is still 1, so no refused call used up a number.
    EXPECT_EQ(1u, started.peer->GetNextSendReceipt());
    EXPECT_EQ(nullptr, started.peer->Receive());
}

TEST(PeerTrafficTest, SendingToItselfDeliversWithReceipts) {
    StartedPeer started;
    const AddressOrGUID self(started.peer->GetMyGUID());
    const std::string hello = Message(ID_USER_PACKET_ENUM, "hello");
    // The first accepted send gets receipt 1.
    EXPECT_EQ(1u, started.peer->Send(hello.data(), static_cast<int>(hello.size()), HIGH_PRIORITY, UNRELIABLE,
                                     0, self, false));
    // The last argument forces the receipt number. 77 comes back and the peer's own counter stays
    // put, so the SendList below gets 2.
    const uint32_t receipt = started.peer->Send(hello.data(), static_cast<int>(hello.size()), HIGH_PRIORITY,
                                                RELIABLE_WITH_ACK_RECEIPT, 0, self, false, 77);
    EXPECT_EQ(77u, receipt);

    const char* parts[] = {"abc", "zzz", "de"};
    const int lengths[] = {3, -1, 2};
    // The part with length -1 is skipped without failing the list, which leaves "abc" and "de"
    // joined as "abcde".
    EXPECT_EQ(2u, started.peer->SendList(parts, lengths, 3, HIGH_PRIORITY, UNRELIABLE, 0, self, false));

    std::vector<std::string> got;
    // The loop stops at the first null and does not wait, so the test relies on messages to itself
    // being queued by the time each send returns.
    while (Packet* packet = started.peer->Receive()) {
        got.push_back(PacketBytes(packet));
        EXPECT_EQ(started.peer->GetMyGUID(), packet->guid);
        EXPECT_EQ(packet->length * 8, packet->bitSize);
        started.peer->DeallocatePacket(packet);
    }
    // An acknowledgement is the id byte followed by the receipt number's four bytes in host order.
    // It is expected right after the message it belongs to.
    std::string acked(1, static_cast<char>(ID_SEND_RECEIPT_ACKED));
    acked.append(reinterpret_cast<const char*>(&receipt), sizeof receipt);
    EXPECT_EQ((std::vector<std::string>{hello, hello, acked, "abcde"}), got);
}

// Answers OnReceive from a script, one answer per packet.
class ScriptedPlugin : public PluginInterface2 {
public:
    // The bytes are copied into seen first, since the packet may be freed after the answer is
    // given. With the script used up, packets pass through.
    PluginReceiveResult OnReceive(Packet* packet) override {
        seen.push_back(PacketBytes(packet));
        const PluginReceiveResult answer = answers.empty() ? RR_CONTINUE_PROCESSING : answers.front();
        if (!answers.empty()) {
            answers.erase(answers.begin());
        }
        // With this answer the packet belongs to the plugin: the peer neither delivers nor frees
        // it, so the test must deallocate what is in kept.
        if (answer == RR_STOP_PROCESSING) {
            kept.push_back(packet);
        }
        return answer;
    }
    void OnClosedConnection(const SystemAddress&, RudpGUID, PI2_LostConnectionReason reason) override {
        closed.push_back(reason);
    }

    std::vector<PluginReceiveResult> answers;
    std::vector<std::string> seen;
    std::vector<Packet*> kept;
    std::vector<PI2_LostConnectionReason> closed;
};

TEST(PeerTrafficTest, PluginsFilterPacketsInOrder) {
    StartedPeer started;
    ScriptedPlugin first;
    ScriptedPlugin second;
    started.peer->AttachPlugin(&first);
    started.peer->AttachPlugin(&second);
    // The answers are used in the order Receive takes the packets, not the order they were pushed:
    // the dropped notice continues, "one" is consumed, "two" is kept and "three" continues.
    first.answers = {RR_CONTINUE_PROCESSING, RR_STOP_PROCESSING_AND_DEALLOCATE, RR_STOP_PROCESSING,
                     RR_CONTINUE_PROCESSING};

    for (const char* text : {"one", "two", "three"}) {
        Packet* packet = started.peer->AllocatePacket(static_cast<unsigned>(std::strlen(text)));
        std::memcpy(packet->data, text, std::strlen(text));
        started.peer->PushBackPacket(packet, false);
    }
    Packet* dropped = started.peer->AllocatePacket(1);
    dropped->data[0] = ID_CONNECTION_DROPPED;
    // The true argument puts the packet at the head of the queue, ahead of the three texts pushed
    // earlier.
    started.peer->PushBackPacket(dropped, true);  // goes first

    // One Receive call hands out at most one packet, but it goes on past packets that plugins
    // swallow; the second call therefore returns "three".
    Packet* packet = started.peer->Receive();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(std::string(1, static_cast<char>(ID_CONNECTION_DROPPED)), PacketBytes(packet));
    started.peer->DeallocatePacket(packet);
    // "one" was consumed, "two" taken over by the first plugin.
    packet = started.peer->Receive();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ("three", PacketBytes(packet));
    started.peer->DeallocatePacket(packet);
    EXPECT_EQ(nullptr, started.peer->Receive());

    // The first entry is skipped because it is the dropped notice, which both plugins saw.
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}),
              std::vector<std::string>(first.seen.begin() + 1, first.seen.end()));
    // The second plugin sees only what the first one let through.
    EXPECT_EQ((std::vector<std::string>{std::string(1, static_cast<char>(ID_CONNECTION_DROPPED)), "three"}),
              second.seen);
    // The connection-dropped packet also triggers OnClosedConnection, with the reason for a lost
    // connection.
    EXPECT_EQ((std::vector<PI2_LostConnectionReason>{LCR_CONNECTION_LOST}), second.closed);
    ASSERT_EQ(1u, first.kept.size());
    // Frees "two", which the first plugin had taken over.
    started.peer->DeallocatePacket(first.kept[0]);
    started.peer->DetachPlugin(&first);
    started.peer->DetachPlugin(&second);
}

TEST(PeerTrafficTest, TimestampIsShiftedByTheSendersClockDifference) {
    StartedPeer started(1);
    const SystemAddress sender("127.0.0.5", 6000);
    Record* record = started.Add(sender, Record::CM_CONNECTED);
    ASSERT_NE(nullptr, record);
    // The record belongs to the update thread, so its ping history is filled in there.
    started.runner.Run([&] {
        record->pingHistory[0] = {30, 500};
        // Entries 1 and 2 tie at a ping of 10. The earlier one is used, so the difference is 1000
        // and not 7.
        record->pingHistory[1] = {10, 1000};  // the lowest ping wins
        record->pingHistory[2] = {10, 7};
    });
    EXPECT_EQ(1000, started.peer->GetClockDifferential(AddressOrGUID(sender)));
    // (30 + 10 + 10) / 3 is 16 in whole numbers; the unused history entries do not count.
    EXPECT_EQ(16, started.peer->GetAveragePing(AddressOrGUID(sender)));

    // The id, then the time as eight bytes with the highest first: 0x1388 is 5000.
    const unsigned char stamped[] = {ID_TIMESTAMPED, 0, 0, 0, 0, 0, 0, 0x13, 0x88};  // 5000
    // One byte short of a full timestamp, so it has to arrive unchanged.
    const unsigned char shortOne[] = {ID_TIMESTAMPED, 0, 0, 0, 0, 0, 0, 0x13};
    for (const auto& bytes : {std::string(reinterpret_cast<const char*>(stamped), sizeof stamped),
                              std::string(reinterpret_cast<const char*>(shortOne), sizeof shortOne)}) {
        Packet* packet = started.peer->AllocatePacket(static_cast<unsigned>(bytes.size()));
        std::memcpy(packet->data, bytes.data(), bytes.size());
        // The sender's address is what leads to the record holding the clock difference.
        packet->systemAddress = sender;
        started.peer->PushBackPacket(packet, false);
    }
    Packet* packet = started.peer->Receive();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(0x0F, packet->data[7]);  // 5000 - 1000 = 4000 = 0x0FA0
    EXPECT_EQ(0xA0, packet->data[8]);
    started.peer->DeallocatePacket(packet);
    packet = started.peer->Receive();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shortOne), sizeof shortOne), PacketBytes(packet));
    started.peer->DeallocatePacket(packet);
}

// Two peers on loopback, each with a connected record for the other.
class TwoPeers : public ::testing::Test {
protected:
    // Fatal assertions here keep the test body from running on peers that failed to start.
    void SetUp() override {
        ASSERT_EQ(STARTUP_OK, a.started);
        ASSERT_EQ(STARTUP_OK, b.started);
        // Plants the record directly under the other peer's bound address and GUID, so the tests
        // begin connected without a handshake. Both sides need one, since each has to recognise
        // the other's datagrams.
        ASSERT_NE(nullptr, a.Add(b.Socket()->GetBoundAddress(), Record::CM_CONNECTED, b.peer->GetMyGUID()));
        ASSERT_NE(nullptr, b.Add(a.Socket()->GetBoundAddress(), Record::CM_CONNECTED, a.peer->GetMyGUID()));
    }

    StartedPeer a{1};
    StartedPeer b{1};
};

TEST_F(TwoPeers, UnreliableMessagesCrossThroughSendAndReceive) {
    const std::string message = Message(ID_USER_PACKET_ENUM + 1, "over the wire");
    EXPECT_EQ(1, a.peer->NumberOfConnections());
    const uint32_t receipt = a.peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY,
                                          UNRELIABLE, 0, AddressOrGUID(b.peer->GetMyGUID()), false);
    EXPECT_NE(0u, receipt);
    // The datagram crosses a real socket and two update threads, so the test has to wait, unlike a
    // send to itself.
    Packet* packet = WaitForPacket(b.peer);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(message, PacketBytes(packet));
    // The GUID is not part of the message; the receiver fills it in from its record for the
    // address.
    EXPECT_EQ(a.peer->GetMyGUID(), packet->guid);
    EXPECT_EQ(a.Socket()->GetBoundAddress(), packet->systemAddress);
    EXPECT_EQ(0, packet->guid.systemIndex);
    b.peer->DeallocatePacket(packet);

    // And back, addressed by the system address this time.
    const std::string answer = Message(ID_USER_PACKET_ENUM + 2, "and back");
    b.peer->Send(answer.data(), static_cast<int>(answer.size()), IMMEDIATE_PRIORITY, UNRELIABLE, 0,
                 AddressOrGUID(a.Socket()->GetBoundAddress()), false);
    packet = WaitForPacket(a.peer);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(answer, PacketBytes(packet));
    a.peer->DeallocatePacket(packet);
}

TEST_F(TwoPeers, CloseWithNoticeEndsOnceTheNoticeIsAcknowledged) {
    a.peer->CloseConnection(AddressOrGUID(b.peer->GetMyGUID()), true, 0, HIGH_PRIORITY);
    // The closing side gets the notification in its own queue too, with the remote's GUID.
    Packet* packet = WaitForPacket(a.peer);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(ID_DISCONNECTION_NOTIFICATION, packet->data[0]);
    EXPECT_EQ(b.peer->GetMyGUID(), packet->guid);
    a.peer->DeallocatePacket(packet);
    // The packet is queued just before the record is closed.
    EXPECT_TRUE(peertest::WaitUntil([&] { return a.peer->NumberOfConnections() == 0; }));
    EXPECT_TRUE(a.logger.Contains("Sending ID_DISCONNECTION_NOTIFICATION to "));
}

TEST_F(TwoPeers, RandomAndCutDatagramsAreSurvived) {
    // A fixed seed makes every run produce the same sequence of datagrams.
    std::mt19937 random(20261216);
    const SystemAddress fromA = a.Socket()->GetBoundAddress();
    const SystemAddress stranger("127.0.0.5", 6000);
    // A well-formed data datagram (one unreliable 40-bit message) as the
    // base of the cut and flipped ones.
    std::string valid("\x80\x00\x00\x00\x00\x00\x28", 7);
    // The id and "abcd" make 5 bytes, or 40 bits, matching the 0x28 at the end of the header. The
    // header is built with an explicit length because it contains zero bytes.
    valid += Message(ID_USER_PACKET_ENUM, "abcd");
    BitStream scratch(1492);
    // All 3000 rounds run inside one update cycle, since ProcessNetworkPacket belongs to the
    // update thread.
    b.runner.Run([&] {
        b.peer->UpdateThreadRole().Assert();
        for (int round = 0; round < 3000; ++round) {
            std::string datagram;
            if (round % 3 == 0) {
                // Cuts the 12-byte datagram to any length from 0 to 12, so both the empty and the
                // complete one occur.
                datagram = valid.substr(0, random() % (valid.size() + 1));
            } else if (round % 3 == 1) {
                datagram = valid;
                // Overwrites one byte at a random place; the new value can equal the old one.
                datagram[random() % datagram.size()] = static_cast<char>(random());
            } else {
                datagram.resize(random() % 200);
                for (char& c : datagram) {
                    c = static_cast<char>(random());
                }
            }
            // The sender alternates by twos and the kind of damage by threes, so over six rounds
            // each kind comes from both the connected address and the unknown one.
            b.peer->ProcessNetworkPacket(round % 2 == 0 ? fromA : stranger, datagram.data(),
                                         static_cast<int>(datagram.size()), b.Socket(), GetTimeUS(), scratch);
        }
    });
    // The same through the socket: A's socket sends garbage to B's port,
    // which B's receive thread hands to the update thread.
    const SystemAddress toB = b.Socket()->GetBoundAddress();
    for (int round = 0; round < 300; ++round) {
        // From 1 to 300 bytes, never empty, so &datagram[0] points at real data.
        std::string datagram(1 + random() % 300, '\0');
        for (char& c : datagram) {
            c = static_cast<char>(random());
        }
        RS2_SendParameters parameters;
        parameters.data = &datagram[0];
        parameters.length = static_cast<int>(datagram.size());
        parameters.systemAddress = toB;
        a.Socket()->Send(&parameters, __FILE__, __LINE__);
    }

    // Whatever got through is the application's; the peer still works. A
    // datagram may be taken for an old one after the garbage, so the
    // message goes again until one arrives.
    const std::string message = Message(ID_USER_PACKET_ENUM, "still here");
    int polls = 0;
    bool arrived = peertest::WaitUntil([&] {
        // WaitUntil sleeps about a millisecond between polls, so the message goes out on the first
        // poll and then once every 50.
        if (polls++ % 50 == 0) {
            a.peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, UNRELIABLE, 0,
                         AddressOrGUID(b.peer->GetMyGUID()), false);
        }
        bool match = false;
        while (Packet* packet = b.peer->Receive()) {
            // Keeps draining after a match, so that every packet is deallocated, including garbage
            // that was accepted as a message.
            match = match || PacketBytes(packet) == message;
            b.peer->DeallocatePacket(packet);
        }
        return match;
    });
    EXPECT_TRUE(arrived);
}

TEST(PeerTrafficTest, UnreadNetworkPacketsAreBounded) {
    // Declared outside the block so that it outlives the peer and its hooks are in place before
    // the peer allocates.
    peertest::AllocationTracker tracker;
    {
        StartedPeer started(1);
        started.runner.Run([&] {
            // Ten packets more than the bound. The queue takes ownership of each one passed in,
            // including those it turns away.
            for (unsigned i = 0; i < RudpPeer::MAX_RECEIVED_PACKETS + 10; ++i) {
                started.peer->AddPacketToProducer(started.peer->AllocatePacket(8));
            }
        });
        EXPECT_EQ(RudpPeer::MAX_RECEIVED_PACKETS, started.peer->GetReceiveBufferSize());
        EXPECT_TRUE(started.logger.Contains("Receive queue full"));
    }
    // Covers both the ten refused packets and the queued ones nobody read, which the peer frees as
    // it is destroyed.
    EXPECT_EQ(0u, tracker.Outstanding());
}

// The end of an own connection attempt reaches a full queue.
TEST(PeerTrafficTest, AnAttemptsEndIsQueuedPastTheBound) {
    StartedPeer started(1);
    ASSERT_EQ(STARTUP_OK, started.started);
    // Fills the queue exactly to the bound, so the next ordinary packet would be refused.
    started.runner.Run([&] {
        for (unsigned i = 0; i < RudpPeer::MAX_RECEIVED_PACKETS; ++i) {
            started.peer->AddPacketToProducer(started.peer->AllocatePacket(8));
        }
    });
    testsupport::LoopbackUdpSocket silent;
    // The test never replies from this socket, so the attempt can only end in failure.
    ASSERT_EQ(CAR_STARTED, started.peer->Connect("127.0.0.1", silent.Port(), nullptr, 0, nullptr,
                                                 UNASSIGNED_RUDP_GUID, 0, 1, 50, 0));
    // The size goes one past the bound: the application waits for the outcome of its own attempt,
    // so that notice must not be dropped.
    ASSERT_TRUE(peertest::WaitUntil(
        [&] { return started.peer->GetReceiveBufferSize() == RudpPeer::MAX_RECEIVED_PACKETS + 1; }));
    unsigned count = 0;
    unsigned char last = 0;
    while (Packet* packet = started.peer->Receive()) {
        ++count;
        last = packet->length > 0 ? packet->data[0] : 0;
        started.peer->DeallocatePacket(packet);
    }
    EXPECT_EQ(RudpPeer::MAX_RECEIVED_PACKETS + 1, count);
    // The notice went in last, so it comes out last.
    EXPECT_EQ(ID_FAILED_CONNECTION_ATTEMPT, last);
}

// A reader that stalls: while its queue is full, the layer still takes the
// remote's acknowledgements, so the connection outlives the time-out; once
// the remote is gone, the record closes with its one end notice after
// everything that was queued. On a secured connection the acknowledgements
// are told apart after the transform.
void ExpectStalledReaderKeepsItsConnection(bool secured) {
    SCOPED_TRACE(secured ? "secured" : "plain");
    // Short, so that a stalled connection would visibly time out within the sleep below.
    constexpr uint32_t RESPONDER_TIMEOUT_MS = 2000;
    // Has to be larger than MAX_RECEIVED_PACKETS, or the responder's queue would never fill.
    constexpr unsigned MESSAGES = 6000;
    testsupport::TestSecurityProvider provider;
    peertest::Peer responder(0x5151, 2, 2, [&](RudpPeer* peer) {
        peer->SetTimeoutTime(RESPONDER_TIMEOUT_MS, UNASSIGNED_SYSTEM_ADDRESS);
        if (secured) {
            peertest::Secured(&provider, peertest::ServerKeys(), false)(peer);
        }
    });
    // Held by pointer so that it can be destroyed halfway through while the responder lives on.
    auto initiator = std::make_unique<peertest::Peer>(0x6161, 2, 0, [&](RudpPeer* peer) {
        // Far longer than the test, so the initiator does not give up on the stalled responder and
        // spoil the result.
        peer->SetTimeoutTime(120000, UNASSIGNED_SYSTEM_ADDRESS);
        if (secured) {
            peertest::Secured(&provider, peertest::ClientKeys(), false)(peer);
        }
    });
    ASSERT_EQ(STARTUP_OK, responder.started);
    ASSERT_EQ(STARTUP_OK, initiator->started);
    PublicKey key;
    key.publicKeyMode = PKM_KNOWN_SERVER_KEY;
    // The key field takes a non-const pointer, hence the cast.
    key.remoteServerPublicKey = const_cast<char*>(peertest::ServerKeys().publicKey.data());
    ASSERT_EQ(CAR_STARTED, initiator->ConnectTo(responder.Port(), "", 0, 12, secured ? &key : nullptr));
    ASSERT_TRUE(initiator->WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(peertest::WaitUntil([&] { return responder.peer->NumberOfConnections() == 1; }));
    const AddressOrGUID toResponder(responder.peer->GetMyGUID());
    for (uint32_t i = 0; i < MESSAGES; ++i) {
        // Each message carries its index, id plus four bytes, so that a gap, a repeat or a swap
        // shows up on the other side.
        std::string message = Message(ID_USER_PACKET_ENUM, "");
        message.append(reinterpret_cast<const char*>(&i), sizeof i);
        initiator->peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY,
                              RELIABLE_ORDERED, 0, toResponder, false);
    }
    // Nothing has read from the responder yet, so its queue fills up and stays full.
    ASSERT_TRUE(peertest::WaitUntil(
        [&] { return responder.peer->GetReceiveBufferSize() >= RudpPeer::MAX_RECEIVED_PACKETS; }));
    // Three of its time-outs with nothing read: its keep-alives are
    // acknowledged, so it is still connected.
    RudpSleep(3 * RESPONDER_TIMEOUT_MS);
    EXPECT_EQ(CS_CONNECTED, responder.peer->GetConnectionState(AddressOrGUID(initiator->peer->GetMyGUID())));
    EXPECT_TRUE(responder.logger.Contains("holding back datagrams of connected systems"));

    // The destruction sends no farewell, so the responder can only notice through its time-out.
    initiator.reset();  // gone without a word
    ASSERT_TRUE(peertest::WaitUntil([&] { return responder.peer->NumberOfConnections() == 0; }));
    responder.Drain();
    ASSERT_FALSE(responder.kept.empty());
    EXPECT_EQ(ID_NEW_INCOMING_CONNECTION, responder.kept.front().id);
    // The index expected next; it must run on from 0 without a break.
    uint32_t next = 0;
    unsigned ends = 0;
    for (const peertest::Received& packet : responder.kept) {
        if (packet.id == ID_USER_PACKET_ENUM) {
            uint32_t index = 0;
            ASSERT_EQ(5u, packet.bytes.size());
            std::memcpy(&index, packet.bytes.data() + 1, sizeof index);
            ASSERT_EQ(next, index);
            ++next;
        }
        // Both kinds of end notice are counted, so a second one of either kind would fail the
        // test.
        ends += packet.id == ID_CONNECTION_DROPPED || packet.id == ID_DISCONNECTION_NOTIFICATION ? 1 : 0;
    }
    // One place in the full queue went to ID_NEW_INCOMING_CONNECTION, so one message fewer than
    // the bound was delivered.
    EXPECT_EQ(RudpPeer::MAX_RECEIVED_PACKETS - 1, next);
    EXPECT_EQ(1u, ends);
    EXPECT_EQ(ID_CONNECTION_DROPPED, responder.kept.back().id);
}

TEST(PeerTrafficTest, StalledReaderKeepsItsConnectionAndGetsItsEndNotice) {
    ExpectStalledReaderKeepsItsConnection(false);
    ExpectStalledReaderKeepsItsConnection(true);
}

// Atomic because the filter runs outside the test thread while the test polls the count.
std::atomic<int> refusedDatagrams{0};
// Returning false refuses the datagram, so it must go no further and its buffer must be released.
bool RefuseEverything(RS2RecvStruct*) {
    ++refusedDatagrams;
    return false;
}

TEST(PeerTrafficTest, DatagramsRefusedByTheFilterAreFreed) {
    peertest::AllocationTracker tracker;
    {
        StartedPeer started(1);
        ASSERT_EQ(STARTUP_OK, started.started);
        started.peer->SetIncomingDatagramEventHandler(&RefuseEverything);
        RudpSocket2* socket = started.Socket();
        // The counter is global and keeps its value between runs in one process, so the test
        // compares against a starting value.
        const int before = refusedDatagrams.load();
        char bytes[16] = {};
        for (int i = 0; i < 20; ++i) {
            RS2_SendParameters parameters;
            parameters.data = bytes;
            parameters.length = sizeof bytes;
            // The socket sends to its own address, so the peer's receive path sees all 20
            // datagrams.
            parameters.systemAddress = socket->GetBoundAddress();
            socket->Send(&parameters, __FILE__, __LINE__);
        }
        ASSERT_TRUE(peertest::WaitUntil([&] { return refusedDatagrams.load() - before >= 20; }));
        started.peer->SetIncomingDatagramEventHandler(nullptr);
    }
    // A refused datagram whose buffer was not returned would still be counted here, after the peer
    // is gone.
    EXPECT_EQ(0u, tracker.Outstanding());
}

}  // namespace
}  // namespace MorviaRudp
