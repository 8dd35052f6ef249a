// Two real peers on 127.0.0.1 connecting, directly and through a lossy
// relay, then exchanging messages, closing and losing the connection.

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/types/MessageIdentifiers.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"
#include "tests/support/LoopbackUdpSocket.h"
#include "tests/support/UdpRelay.h"

namespace MorviaRudp {
namespace {

using testsupport::UdpRelay;

using peertest::Peer;
using peertest::Received;

constexpr uint64_t INITIATOR_GUID = 0x1111222233334444ull;
constexpr uint64_t RESPONDER_GUID = 0x5555666677778888ull;

struct Connected {
    std::unique_ptr<Peer> initiator;
    std::unique_ptr<Peer> responder;
};

// An initiator that admits nobody and a responder with two incoming slots.
class PeerConnectionTest : public ::testing::Test {
protected:
    // The results are checked here because a fatal failure in SetUp makes gtest skip the test
    // body, so no test runs on a peer that did not start.
    void SetUp() override {
        ASSERT_EQ(STARTUP_OK, initiator.started);
        ASSERT_EQ(STARTUP_OK, responder.started);
    }

    Peer initiator{INITIATOR_GUID, 2, 0};
    Peer responder{RESPONDER_GUID, 2, 2};
};

// Connects the initiator to `port` (the responder's or a relay's) and checks
// what both sides are told.
void ExpectConnection(Peer& initiator, Peer& responder, unsigned short port, const std::string& password = "",
                      unsigned timeoutMs = 0, unsigned attempts = 12) {
    // A failed ASSERT in this function ends only the function; the calling test goes on.
    ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(port, password, timeoutMs, attempts));
    // The same call is made three times and its answer follows the state: started, in progress
    // while the handshake runs, and already connected at the end.
    EXPECT_EQ(CAR_ALREADY_IN_PROGRESS, initiator.ConnectTo(port, password, timeoutMs));
    Received accepted;
    ASSERT_TRUE(initiator.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED, &accepted));
    EXPECT_EQ(RESPONDER_GUID, accepted.guid.value);
    Received incoming;
    ASSERT_TRUE(responder.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
    EXPECT_EQ(INITIATOR_GUID, incoming.guid.value);
    EXPECT_EQ(CS_CONNECTED, initiator.peer->GetConnectionState(AddressOrGUID(accepted.guid)));
    // The responder's state is polled and not read once, because its notice may reach the
    // application before the state has become CS_CONNECTED.
    EXPECT_TRUE(peertest::WaitUntil(
        [&] { return responder.peer->GetConnectionState(AddressOrGUID(incoming.guid)) == CS_CONNECTED; }));
    EXPECT_EQ(CAR_ALREADY_CONNECTED, initiator.ConnectTo(port, password, timeoutMs));
}

// Message layout: id, kind, channel, u32 sequence, then filler bytes that
// follow from the sequence.
std::string Body(unsigned char kind, unsigned char channel, uint32_t sequence) {
    std::string message(1, static_cast<char>(ID_USER_PACKET_ENUM));
    message += static_cast<char>(kind);
    message += static_cast<char>(channel);
    // The sequence is copied in the host's byte order, which is enough because the reader is in
    // the same process.
    message.append(reinterpret_cast<const char*>(&sequence), sizeof sequence);
    // Some messages are split into several datagrams.
    const size_t filler = sequence % 17 == 0 ? 1500 + sequence : sequence % 200;
    // Sequence 34 is a multiple of 17 and gets 1534 filler bytes, more than fit into the MTU of
    // 1000 that the direct test sees; sequence 35 gets just 35. Sequence 0 counts as a multiple
    // too and gets 1500.
    for (size_t i = 0; i < filler; ++i) {
        // The bytes depend on both sequence and position: sequence 1 starts with 31, 32, 33. A
        // fragment that is misplaced or taken from another message therefore shows up in the
        // comparison.
        message += static_cast<char>((sequence * 31 + i) & 0xFF);
    }
    return message;
}

// One kind of traffic: count messages numbered from 0 to count - 1. The position in STREAMS is the
// kind byte in the message, so the receiver can find the entry again.
struct Stream {
    PacketReliability reliability;
    unsigned char channel;
    uint32_t count;
};

// Two channels are shared on purpose between different reliabilities: channel 1 by entries 1 and
// 4, channel 2 by entries 2 and 3. Each entry must still keep its own promise.
const Stream STREAMS[] = {
    {RELIABLE_ORDERED, 0, 200},  {RELIABLE_ORDERED, 1, 100},    {RELIABLE, 2, 100},
    {RELIABLE_SEQUENCED, 2, 50}, {UNRELIABLE_SEQUENCED, 1, 50},
};

// Sends every stream interleaved and checks, per stream, what the receiver
// gets: ordered streams whole and in order, reliable ones whole, sequenced
// ones rising and (when reliable) ending with the last message.
void ExpectMessagesCross(Peer& sender, Peer& receiver) {
    const AddressOrGUID target(receiver.peer->GetMyGUID());
    uint32_t largest = 0;
    for (const Stream& stream : STREAMS) {
        largest = std::max(largest, stream.count);
    }
    // Each round sends one message of every stream that still has some: all five until sequence
    // 49, three until 99, and from 100 on only the first.
    for (uint32_t sequence = 0; sequence < largest; ++sequence) {
        for (size_t s = 0; s < sizeof STREAMS / sizeof STREAMS[0]; ++s) {
            const Stream& stream = STREAMS[s];
            if (sequence < stream.count) {
                const std::string body = Body(static_cast<unsigned char>(s), stream.channel, sequence);
                // A message that was refused here would otherwise show up only much later, as a
                // wait that runs out.
                ASSERT_NE(0u, sender.peer->Send(body.data(), static_cast<int>(body.size()), HIGH_PRIORITY,
                                                stream.reliability, static_cast<char>(stream.channel), target,
                                                false));
            }
        }
    }

    std::map<size_t, std::vector<uint32_t>> got;
    // Tells whether waiting longer is pointless. Unreliable messages may be lost, so they are not
    // waited for; reliable sequenced ones may skip numbers, so only the last one counts. Indexing
    // got creates an empty list for a stream that has not been heard of yet.
    auto complete = [&] {
        for (size_t s = 0; s < sizeof STREAMS / sizeof STREAMS[0]; ++s) {
            const Stream& stream = STREAMS[s];
            const std::vector<uint32_t>& seen = got[s];
            if (stream.reliability == RELIABLE_ORDERED || stream.reliability == RELIABLE) {
                // Extra copies also satisfy this test; the checks after the wait catch them.
                if (seen.size() < stream.count) {
                    return false;
                }
            } else if (stream.reliability == RELIABLE_SEQUENCED) {
                if (seen.empty() || seen.back() != stream.count - 1) {
                    return false;
                }
            }
        }
        return true;
    };
    const bool done = peertest::WaitUntil([&] {
        while (Packet* packet = receiver.peer->Receive()) {
            // The bytes are copied out first, since the packet must not be used after
            // DeallocatePacket.
            const std::string bytes = peertest::PacketBytes(packet);
            receiver.peer->DeallocatePacket(packet);
            // Seven bytes are the id, kind, channel and four sequence bytes. Anything shorter has
            // to be skipped before the memcpy below reads bytes 3 to 6.
            if (bytes.size() < 7 || static_cast<unsigned char>(bytes[0]) != ID_USER_PACKET_ENUM) {
                continue;
            }
            const size_t s = static_cast<unsigned char>(bytes[1]);
            uint32_t sequence;
            std::memcpy(&sequence, bytes.data() + 3, sizeof sequence);
            EXPECT_LT(s, sizeof STREAMS / sizeof STREAMS[0]);
            // EXPECT reports the bad index but carries on, so this test is needed to keep it from
            // reaching STREAMS.
            if (s >= sizeof STREAMS / sizeof STREAMS[0]) {
                continue;
            }
            // The whole message is built again from its kind and sequence, which checks the
            // channel byte, the length and each filler byte in one comparison.
            EXPECT_EQ(Body(static_cast<unsigned char>(s), STREAMS[s].channel, sequence), bytes);
            got[s].push_back(sequence);
        }
        return complete();
    });
    ASSERT_TRUE(done);
    for (size_t s = 0; s < sizeof STREAMS / sizeof STREAMS[0]; ++s) {
        const Stream& stream = STREAMS[s];
        const std::vector<uint32_t>& seen = got[s];
        SCOPED_TRACE("stream " + std::to_string(s));
        if (stream.reliability == RELIABLE_ORDERED) {
            std::vector<uint32_t> expected(stream.count);
            for (uint32_t i = 0; i < stream.count; ++i) {
                expected[i] = i;
            }
            EXPECT_EQ(expected, seen);
        } else if (stream.reliability == RELIABLE) {
            EXPECT_EQ(stream.count, seen.size());
            // Reliable messages may arrive in any order. As many distinct numbers as messages
            // means that none came twice, and with the size check that none is absent.
            EXPECT_EQ(stream.count, std::set<uint32_t>(seen.begin(), seen.end()).size());
        } else {
            // Gaps are allowed but a number may not repeat or fall back. An empty or single-entry
            // list passes, which matters for the unreliable stream.
            for (size_t i = 1; i < seen.size(); ++i) {
                EXPECT_LT(seen[i - 1], seen[i]);
            }
        }
    }
}

TEST_F(PeerConnectionTest, DirectConnectionCarriesEveryKindAndClosesWithNotice) {
    // The length is passed separately: "open sesame" has 11 characters.
    responder.peer->SetIncomingPassword("open sesame", 11);

    ExpectConnection(initiator, responder, responder.Port(), "open sesame");
    ExpectMessagesCross(initiator, responder);
    ExpectMessagesCross(responder, initiator);
    // The searched text stops at the delimiter because the initiator's port differs from run to
    // run.
    EXPECT_TRUE(responder.logger.Contains("ID_CONNECTION_REQUEST accepted from 127.0.0.1|"));
    EXPECT_EQ(1000, initiator.peer->GetMTUSize(
                        initiator.peer->GetSystemAddressFromGuid(responder.peer->GetMyGUID())));
    EXPECT_GE(initiator.peer->GetAveragePing(AddressOrGUID(responder.peer->GetMyGUID())), 0);

    initiator.peer->CloseConnection(AddressOrGUID(responder.peer->GetMyGUID()), true, 0, HIGH_PRIORITY);
    Received notice;
    ASSERT_TRUE(responder.WaitFor(ID_DISCONNECTION_NOTIFICATION, &notice));
    EXPECT_EQ(INITIATOR_GUID, notice.guid.value);
    // The notice can be received before the connection has left the responder's table, so the
    // count is polled.
    EXPECT_TRUE(peertest::WaitUntil([&] { return responder.peer->NumberOfConnections() == 0; }));
}

// Both sides send every kind at once, each from a thread of its own, while
// this thread reads both tables: everything arrives, and the table queries
// keep seeing the connection.
TEST_F(PeerConnectionTest, BothSidesSendAtOnceWhileTheirTablesAreRead) {
    ExpectConnection(initiator, responder, responder.Port());
    std::atomic<int> finished{0};
    // Each thread receives from one peer only: this one empties the responder's queue, the other
    // the initiator's. Two readers on one queue would take each other's messages.
    std::thread forth([&] {
        ExpectMessagesCross(initiator, responder);
        // Reached even when an ASSERT ends the helper early, because that returns only from the
        // helper; the loop below therefore cannot wait forever for a failed thread.
        ++finished;
    });
    std::thread back([&] {
        ExpectMessagesCross(responder, initiator);
        ++finished;
    });
    const AddressOrGUID toResponder(responder.peer->GetMyGUID());
    const AddressOrGUID toInitiator(initiator.peer->GetMyGUID());
    while (finished.load() < 2) {
        EXPECT_EQ(1, initiator.peer->NumberOfConnections());
        EXPECT_EQ(CS_CONNECTED, responder.peer->GetConnectionState(toInitiator));
        // Goes from index to address to GUID, so the lookups must agree with each other while
        // traffic is running.
        EXPECT_EQ(responder.peer->GetMyGUID(),
                  initiator.peer->GetGuidFromSystemAddress(initiator.peer->GetSystemAddressFromIndex(0)));
        // The results do not matter here; the calls are made so that they run alongside the
        // updates.
        initiator.peer->GetLastPing(toResponder);
        responder.peer->GetAveragePing(toInitiator);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    forth.join();
    back.join();
}

// One thread changes the responder's settings and reads its table while
// remotes connect and close: the settings reach the update thread as
// atomics, and no query touches what the update thread changes unsafely.
TEST(PeerConcurrencyTest, SettersAndQueriesRunWhileRemotesConnectAndClose) {
    constexpr unsigned SLOTS = 12;
    constexpr int REMOTES = 10;
    Peer responder(RESPONDER_GUID, SLOTS, SLOTS);
    ASSERT_EQ(STARTUP_OK, responder.started);
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        RudpPeer* peer = responder.peer;
        // A ring of the last 11 addresses. The inner loop queries the current one and the one from
        // 10 rounds before: in round 10 these are entries 10 and 0. This way addresses of
        // connections that have since closed are looked up too.
        SystemAddress seen[REMOTES + 1];
        for (unsigned round = 0; !stop.load(); ++round) {
            // The values change from round to round, but the settings that could turn a remote
            // away stay harmless: 12 slots, no password and no limit on connection frequency.
            peer->SetTimeoutTime(10000 + round % 7, UNASSIGNED_SYSTEM_ADDRESS);
            peer->SetUnreliableTimeout(1000 + round % 5);
            peer->SetSplitMessageProgressInterval(static_cast<int>(round % 3));
            peer->SetMaximumIncomingConnections(SLOTS);
            peer->SetOccasionalPing(round % 2 == 0);
            peer->SetIncomingPassword(nullptr, 0);
            peer->SetLimitIPConnectionFrequency(false);
            peer->SetPerConnectionOutgoingBandwidthLimit(0);
            peer->AllowConnectionResponseIPMigration(round % 2 == 0);
            peer->SetLoggerInterfaceForReliabilityLayers(&responder.logger);

            DataStructures::List<SystemAddress> addresses;
            DataStructures::List<RudpGUID> guids;
            DataStructures::List<RudpStatistics> statistics;
            peer->GetSystemList(addresses, guids);
            peer->GetStatisticsList(addresses, guids, statistics);
            peer->NumberOfConnections();
            // Walks through all 12 slots, unused ones included, so the queries also meet entries
            // without a connection.
            const unsigned index = round % SLOTS;
            const SystemAddress address = peer->GetSystemAddressFromIndex(index);
            const RudpGUID guid = peer->GetGUIDFromIndex(index);
            seen[round % (REMOTES + 1)] = address;
            for (const SystemAddress& target : {address, seen[(round + 1) % (REMOTES + 1)]}) {
                peer->GetIndexFromSystemAddress(target);
                peer->GetGuidFromSystemAddress(target);
                peer->GetConnectionState(AddressOrGUID(target));
                peer->GetInternalID(target, 1);
                peer->GetExternalID(target);
                peer->GetTimeoutTime(target);
                peer->GetMTUSize(target);
                peer->GetStatistics(target, nullptr);
                peer->SetTimeoutTime(10000, target);
                char key[64];
                peer->GetClientPublicKeyFromSystemAddress(target, key);
            }
            peer->GetSystemAddressFromGuid(guid);
            peer->GetConnectionState(AddressOrGUID(guid));
            peer->GetAveragePing(AddressOrGUID(guid));
            peer->GetLastPing(AddressOrGUID(guid));
            peer->GetLowestPing(AddressOrGUID(guid));
            peer->GetClockDifferential(AddressOrGUID(guid));
            RudpStatistics one;
            peer->GetStatistics(index, &one);
            peer->GetStatistics(UNASSIGNED_SYSTEM_ADDRESS, &one);
        }
    });
    for (int remote = 0; remote < REMOTES; ++remote) {
        SCOPED_TRACE(remote);
        // Each remote has a GUID of its own, so the responder cannot take a new remote for an
        // earlier one.
        Peer initiator(INITIATOR_GUID + static_cast<uint64_t>(remote), 2, 0);
        ASSERT_EQ(STARTUP_OK, initiator.started);
        ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(responder.Port()));
        ASSERT_TRUE(initiator.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
        ASSERT_TRUE(responder.WaitFor(ID_NEW_INCOMING_CONNECTION));
        // Closed from either side in turn.
        if (remote % 2 == 0) {
            initiator.peer->CloseConnection(AddressOrGUID(responder.peer->GetMyGUID()), true);
            ASSERT_TRUE(responder.WaitFor(ID_DISCONNECTION_NOTIFICATION));
        } else {
            responder.peer->CloseConnection(AddressOrGUID(initiator.peer->GetMyGUID()), true);
            ASSERT_TRUE(initiator.WaitFor(ID_DISCONNECTION_NOTIFICATION));
        }
        // The table must be empty before the next remote starts, which also keeps this remote
        // alive until the responder has let go of it.
        ASSERT_TRUE(peertest::WaitUntil([&] { return responder.peer->NumberOfConnections() == 0; }));
    }
    // The caller finishes its current round and then sees the flag. It must be joined here,
    // because it uses the responder and the flag by reference.
    stop = true;
    caller.join();
}

TEST_F(PeerConnectionTest, LossyRelayWithSmallPathStillConnectsAndDelivers) {
    UdpRelay::Policy policy;
    policy.seed = 20261216;
    policy.dropRate = 0.05;
    policy.duplicateRate = 0.03;
    policy.delayRate = 0.05;
    // Of the probe payloads of 972, 772 and 548 bytes only the last stays below this limit.
    policy.maxDatagramBytes = 600;
    policy.dropFirstServerId = ID_OPEN_CONNECTION_REPLY_1;
    UdpRelay relay(responder.Port(), policy);

    // More probes than usual: the larger ones cannot pass, and some of the
    // rest are lost.
    ExpectConnection(initiator, responder, relay.Port(), "", 0, 30);
    // Only the smallest probe fits through the relay.
    EXPECT_TRUE(initiator.logger.Contains("Sent ID_OPEN_CONNECTION_REQUEST_1 to 127.0.0.1|" +
                                          std::to_string(relay.Port()) + " with MTU size 1000"));
    // 548 bytes of payload plus 28 bytes of IPv4 and UDP headers give 576.
    EXPECT_EQ(576, initiator.peer->GetMTUSize(
                       initiator.peer->GetSystemAddressFromGuid(responder.peer->GetMyGUID())));
    ExpectMessagesCross(initiator, responder);
    ExpectMessagesCross(responder, initiator);
    // Without a lost datagram the run would have shown nothing about recovery.
    EXPECT_GT(relay.Dropped(), 0u);
}

TEST_F(PeerConnectionTest, SlowApplicationWithAFullQueueLosesNoReliableMessage) {
    UdpRelay::Policy policy;
    policy.seed = 49;
    policy.dropRate = 0.05;
    policy.delayRate = 0.05;
    UdpRelay relay(responder.Port(), policy);
    ExpectConnection(initiator, responder, relay.Port(), "", 0, 30);

    // Far more than the responder's queue holds, before it reads any.
    const uint32_t count = RudpPeer::MAX_RECEIVED_PACKETS + 1500;
    const AddressOrGUID target(responder.peer->GetMyGUID());
    for (uint32_t sequence = 0; sequence < count; ++sequence) {
        // Five bytes: the id and the sequence, without the kind and channel bytes that Body
        // writes.
        std::string message(1, static_cast<char>(ID_USER_PACKET_ENUM));
        message.append(reinterpret_cast<const char*>(&sequence), sizeof sequence);
        ASSERT_NE(0u, initiator.peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY,
                                           RELIABLE_ORDERED, 0, target, false));
    }
    const char* warning = "holding back datagrams of connected systems";
    ASSERT_TRUE(peertest::WaitUntil([&] { return responder.logger.Contains(warning); }));
    // Held back a while, as a busy application would.
    RudpSleep(200);
    // The queue has to stand exactly at its limit: full, but not a packet beyond it, although 1500
    // more are on their way.
    EXPECT_EQ(RudpPeer::MAX_RECEIVED_PACKETS, responder.peer->GetReceiveBufferSize());

    uint32_t next = 0;
    ASSERT_TRUE(peertest::WaitUntil([&] {
        while (Packet* packet = responder.peer->Receive()) {
            const std::string bytes = peertest::PacketBytes(packet);
            responder.peer->DeallocatePacket(packet);
            if (bytes.size() == 5 && static_cast<unsigned char>(bytes[0]) == ID_USER_PACKET_ENUM) {
                uint32_t sequence;
                std::memcpy(&sequence, bytes.data() + 1, sizeof sequence);
                EXPECT_EQ(next, sequence);
                // After a mismatch the expectation continues from the number that came, so one gap
                // is reported once and not again for every later message.
                next = sequence + 1;
            }
        }
        return next == count;
    }));
    // The warning appears once for the whole episode, however many datagrams were held back.
    EXPECT_EQ(1u, responder.logger.Count(warning));
    EXPECT_EQ(1u, responder.peer->NumberOfConnections());
}

TEST_F(PeerConnectionTest, BlackHoledRelayEndsInALostConnection) {
    UdpRelay relay(responder.Port(), UdpRelay::Policy{});
    // A timeout of 1000 is set so that the loss is noticed soon after the relay goes silent.
    ExpectConnection(initiator, responder, relay.Port(), "", 1000);

    relay.BlackHole(true);
    const std::string body = Body(0, 0, 1);
    // A reliable message needs an acknowledgement, and none can come back through the silent
    // relay.
    initiator.peer->Send(body.data(), static_cast<int>(body.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                         AddressOrGUID(responder.peer->GetMyGUID()), false);
    Received lost;
    ASSERT_TRUE(initiator.WaitFor(ID_CONNECTION_DROPPED, &lost));
    EXPECT_EQ(RESPONDER_GUID, lost.guid.value);
    // The notice is queued before the record is closed, in the same pass.
    EXPECT_TRUE(peertest::WaitUntil([&] { return initiator.peer->NumberOfConnections() == 0; }));
}

TEST_F(PeerConnectionTest, WrongPasswordIsRejected) {
    responder.peer->SetIncomingPassword("right", 5);

    // The wrong password is the right one without its last letter, so a comparison over the
    // shorter length would accept it.
    ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(responder.Port(), "righ"));
    Received rejected;
    ASSERT_TRUE(initiator.WaitFor(ID_PASSWORD_REJECTED, &rejected));
    EXPECT_EQ(RESPONDER_GUID, rejected.guid.value);
    // The initiator must also give up its own record of the attempt, not just report the
    // rejection.
    EXPECT_TRUE(peertest::WaitUntil([&] { return initiator.peer->NumberOfConnections() == 0; }));
    EXPECT_TRUE(responder.logger.Contains("Client sent invalid password from 127.0.0.1|"));
    responder.Drain();
    // The responder's application must not hear of a remote that was turned away. Drain has put
    // everything still queued into kept.
    for (const Received& packet : responder.kept) {
        EXPECT_NE(ID_NEW_INCOMING_CONNECTION, packet.id);
    }
}

// The system's own configuration: incoming connections stay at 0.
TEST_F(PeerConnectionTest, ResponderWithoutIncomingSlotsRefusesButAnswersPings) {
    responder.peer->SetMaximumIncomingConnections(0);
    responder.peer->SetOfflinePingResponse("busy", 4);

    ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(responder.Port()));
    Received refused;
    ASSERT_TRUE(initiator.WaitFor(ID_NO_FREE_INCOMING_CONNECTIONS, &refused));
    EXPECT_EQ(RESPONDER_GUID, refused.guid.value);
    EXPECT_EQ(0, responder.peer->NumberOfConnections());

    ASSERT_TRUE(initiator.peer->Ping("127.0.0.1", responder.Port(), false));
    Received pong;
    ASSERT_TRUE(initiator.WaitFor(ID_OFFLINE_PONG, &pong));
    EXPECT_EQ(RESPONDER_GUID, pong.guid.value);
    ASSERT_EQ(9u, pong.bytes.size());
    // The response text follows five leading bytes: 5 + 4 makes the 9 checked above.
    EXPECT_EQ("busy", pong.bytes.substr(5));
    Received ping;
    ASSERT_TRUE(responder.WaitFor(ID_OFFLINE_PING, &ping));
    EXPECT_EQ(INITIATOR_GUID, ping.guid.value);

    // Out-of-band traffic needs no connection either.
    ASSERT_TRUE(initiator.peer->AdvertiseSystem("127.0.0.1", responder.Port(), "ad", 2));
    ASSERT_TRUE(initiator.peer->SendOutOfBand("127.0.0.1", responder.Port(), "zz", 2));
    // An empty host is refused at once through the return value, so there is no packet to wait
    // for; the same goes for the Ping below.
    EXPECT_FALSE(initiator.peer->SendOutOfBand("", responder.Port(), "zz", 2));
    EXPECT_FALSE(initiator.peer->Ping("127.0.0.1", responder.Port(), false, 7));
    Received advertised;
    ASSERT_TRUE(responder.WaitFor(ID_ADVERTISE_SYSTEM, &advertised));
    // The received bytes begin with the identifier. The literal is in two parts because a hex
    // escape takes every hex digit that follows, and 'a' and 'd' would become part of it.
    EXPECT_EQ(std::string("\x1d") + "ad", advertised.bytes);
    EXPECT_EQ(INITIATOR_GUID, advertised.guid.value);
    Received outOfBand;
    ASSERT_TRUE(responder.WaitFor(ID_OUT_OF_BAND, &outOfBand));
    EXPECT_EQ(std::string("\x0d") + "zz", outOfBand.bytes);
}

// Over a connection only the application's identifiers reach the
// application; the library's own, receipts included, never do.
TEST_F(PeerConnectionTest, InternalIdentifiersSentOverAConnectionAreDropped) {
    ExpectConnection(initiator, responder, responder.Port());
    // Draining and then clearing removes leftovers of the connection, so kept later holds only
    // what this test sent.
    responder.Drain();
    responder.kept.clear();

    const AddressOrGUID target(responder.peer->GetMyGUID());
    const unsigned char ids[] = {ID_NULL_PROBE,        ID_OUT_OF_BAND,        ID_SEND_RECEIPT_ACKED,
                                 ID_SEND_RECEIPT_LOST, ID_CONNECTION_DROPPED, ID_OFFLINE_PONG,
                                 ID_USER_PACKET_ENUM};
    for (unsigned char id : ids) {
        const std::string message = std::string(1, static_cast<char>(id)) + "1234";
        initiator.peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY,
                             RELIABLE_ORDERED, 0, target, false);
    }
    // All the messages share one ordered channel and this id was sent last, so its arrival shows
    // that those before it were delivered or dropped. No waiting time has to be guessed.
    ASSERT_TRUE(responder.WaitFor(ID_USER_PACKET_ENUM));
    std::vector<unsigned char> seen;
    for (const Received& packet : responder.kept) {
        seen.push_back(packet.id);
    }
    // Of the six ids sent before the last, only ID_OFFLINE_PONG is handed on. The awaited message
    // is not in kept.
    EXPECT_EQ(std::vector<unsigned char>{ID_OFFLINE_PONG}, seen);
}

// The sizes of the probes a silent far end has received.
std::vector<size_t> ProbeSizes(testsupport::LoopbackUdpSocket& far) {
    std::vector<size_t> sizes;
    std::string datagram;
    // A wait of 0 takes only what has already arrived, so this has to be called after the attempt
    // has ended.
    while (far.Receive(&datagram, 0)) {
        if (!datagram.empty() && static_cast<unsigned char>(datagram[0]) == ID_OPEN_CONNECTION_REQUEST_1) {
            sizes.push_back(datagram.size());
        }
    }
    return sizes;
}

TEST(PeerAttemptTest, UnansweredAttemptsProbeFallingSizesThenFail) {
    // There is one probe more than the count. Count 12 gives four of each size and a fifth of the
    // smallest, 13 in all; count 2 is too small for three sizes and gives three of the smallest.
    // With 28 header bytes the payloads stand for datagrams of 1000, 800 and 576 bytes.
    const struct {
        unsigned count;
        std::vector<size_t> probes;
    } cases[] = {
        {2, {548, 548, 548}},
        {12, {972, 972, 972, 972, 772, 772, 772, 772, 548, 548, 548, 548, 548}},
        // Counts past the attempt counter's range are capped, so the attempt
        // still ends.
        {1000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Peer initiator(INITIATOR_GUID, 2, 0);
        ASSERT_EQ(STARTUP_OK, initiator.started);
        // This socket receives but never answers, so the attempt can end only by using up its
        // probes.
        testsupport::LoopbackUdpSocket far;
        ASSERT_EQ(CAR_STARTED, initiator.peer->Connect("127.0.0.1", far.Port(), nullptr, 0, nullptr,
                                                       UNASSIGNED_RUDP_GUID, 0, c.count, 1, 0));
        Received failed;
        ASSERT_TRUE(initiator.WaitFor(ID_FAILED_CONNECTION_ATTEMPT, &failed));
        // The far end never answered and so never told its GUID; the address is what identifies
        // the failed attempt.
        EXPECT_EQ(SystemAddress("127.0.0.1", far.Port()), failed.address);
        const std::vector<size_t> probes = ProbeSizes(far);
        if (!c.probes.empty()) {
            EXPECT_EQ(c.probes, probes);
        } else {
            // An empty list in the table means that only the bound is checked: 255, the highest
            // value of an 8-bit counter.
            EXPECT_LE(probes.size(), 255u);
        }
        // The warning is expected for counts below 3, the number of probe sizes, and must be
        // absent otherwise.
        EXPECT_EQ(c.count < 3, initiator.logger.Contains("Bad sendConnectionAttemptCount"));
    }
}

// Samples of connected pongs: the round trip (0 for a ping time in the
// future), the clock differential, the lowest ping and the ring of five.
TEST(PeerPingSampleTest, PongsLeaveRoundTripAndClockDifferential) {
    peertest::StartedPeer started(1);
    ASSERT_EQ(STARTUP_OK, started.started);
    RudpPeer::RemoteSystemStruct* record =
        started.Add(SystemAddress("127.0.0.9", 4000), RudpPeer::RemoteSystemStruct::CM_CONNECTED);
    ASSERT_NE(nullptr, record);
    started.runner.Run([&] {
        const Time before = GetTime();
        // The remote clock is set to the midpoint between sending and receiving, plus 1000. With
        // before = 10030 the ping left at 10000, the midpoint is 10015 and the pong says 5015 +
        // 5000 + 1000 = 11015, so the differential is 1000. Halving before adding keeps the sum
        // from overflowing.
        started.peer->OnConnectedPong(before - 30, before / 2 + (before - 30) / 2 + 1000, record);
        const Time after = GetTime();
        EXPECT_GE(record->pingHistory[0].pingTime, 30);
        // The pong is handled somewhere between before and after, so the round trip may exceed 30
        // by at most that span.
        EXPECT_LE(record->pingHistory[0].pingTime, 30 + after - before);
        EXPECT_LE(record->pingHistory[0].clockDifferential, 1000);
        // Time passing during the call moves the midpoint by half as much and lowers the result;
        // the further 1 allows for rounding in the halves. The cast keeps the subtraction signed.
        EXPECT_GE(record->pingHistory[0].clockDifferential,
                  1000 - static_cast<int64_t>(after - before) / 2 - 1);
        EXPECT_EQ(record->pingHistory[0].pingTime, record->lowestPing);

        // A ping time ahead of the clock would wrap around in an unsigned subtraction; the sample
        // has to be 0 instead.
        started.peer->OnConnectedPong(after + 100000, after, record);
        EXPECT_EQ(0, record->pingHistory[1].pingTime);
        EXPECT_EQ(0, record->lowestPing);
        for (int i = 0; i < 3; ++i) {
            started.peer->OnConnectedPong(GetTime() - 50, GetTime(), record);
        }
        // Two samples above and three here fill the five places, so the write position is back at
        // the start.
        EXPECT_EQ(0u, record->pingHistoryWriteIndex);
        // The later round trips of about 50 do not raise the lowest ping again.
        EXPECT_EQ(0, record->lowestPing);
    });
}

}  // namespace
}  // namespace MorviaRudp
