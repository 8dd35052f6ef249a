// Datagrams outside a connection, fed to a started peer from a plain UDP
// socket of the test: recognition, answers, queued packets, bans, the
// responder's side of the handshake, floods and damaged datagrams.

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
#include "tests/support/ByteMutator.h"
#include "tests/support/LoopbackUdpSocket.h"

namespace MorviaRudp {
namespace {

using peertest::StartedPeer;
using Record = RudpPeer::RemoteSystemStruct;

// The length is passed explicitly because the marker is binary data, not text that ends at a zero
// byte. It is 16 bytes long, which the offsets used further down rely on.
const std::string MARKER(reinterpret_cast<const char*>(OFFLINE_MESSAGE_DATA_ID),
                         OFFLINE_MESSAGE_DATA_ID_LENGTH);

// Datagrams here are built by joining strings. Going through a char with a count of 1 keeps a zero
// value as a real byte.
std::string Byte(unsigned char value) {
    return std::string(1, static_cast<char>(value));
}

// Writes the low `bytes` bytes of the value, highest first: BigEndian(0xEEFF0011, 4) gives EE FF
// 00 11. Higher bytes are dropped silently, and `bytes` must not exceed 8, as a shift by 64 or
// more is undefined.
std::string BigEndian(uint64_t value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; --i) {
        text += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return text;
}

// The remote side, with the address the peer sees for it.
class RawSocket : public testsupport::LoopbackUdpSocket {
public:
    SystemAddress Address() const { return SystemAddress("127.0.0.1", Port()); }
};

// Counts the raw datagrams the peer sends to one address. The update thread
// may send elsewhere meanwhile (to the peer itself, when it bans loopback and
// its own socket's test datagram comes in late).
class SendCounter : public PluginInterface2 {
public:
    explicit SendCounter(const SystemAddress& to) : m_to(to) {}
    bool UsesReliabilityLayer() const override { return true; }
    void OnDirectSocketSend(const char*, const uint32_t, SystemAddress address) override {
        // Sends to other destinations are left out, so a test can compare the count with an exact
        // number.
        if (address == m_to) {
            ++sends;
        }
    }
    // Atomic because the peer's update thread counts here while the test thread reads.
    std::atomic<int> sends{0};

private:
    const SystemAddress m_to;
};

// Layout: identifier (1), time (8), marker (16), so 25 bytes without a GUID and 33 with one. The
// marker therefore starts at offset 9.
std::string Ping(unsigned char id, uint64_t time, bool withGuid, uint64_t guid = 0x0102030405060708ull) {
    std::string ping = Byte(id) + BigEndian(time, 8) + MARKER;
    if (withGuid) {
        ping += BigEndian(guid, 8);
    }
    return ping;
}

// The header is 1 + 8 + 8 + 16 = 33 bytes: identifier, echoed time, GUID, marker. Letters fill the
// rest, starting with 'h' because 33 % 26 is 7. A length below 33 still gives 33 bytes, so a
// shorter pong has to be cut by the caller.
std::string Pong(size_t length) {
    std::string pong =
        Byte(ID_OFFLINE_PONG) + BigEndian(0xAABBCCDDEEFF0011ull, 8) + BigEndian(77, 8) + MARKER;
    while (pong.size() < length) {
        pong += static_cast<char>('a' + pong.size() % 26);
    }
    return pong;
}

// The payload starts at offset 25, after identifier, an 8-byte number and the marker.
std::string OutOfBand(const std::string& payload) {
    return Byte(ID_OUT_OF_BAND) + BigEndian(99, 8) + MARKER + payload;
}

// Unlike in a ping or pong, the marker comes directly after the identifier here, with the 8-byte
// number behind it: 25 bytes in all.
std::string Refusal(unsigned char id) {
    return Byte(id) + MARKER + BigEndian(55, 8);
}

// The probe of an initiator: version, security id and handshake id, padded.
std::string Probe(size_t length, unsigned char version = RUDP_PROTOCOL_VERSION, unsigned char lastIdByte = 0,
                  bool withHandshakeId = true) {
    BitStream probe;
    probe.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REQUEST_1));
    probe.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    probe.Write(static_cast<uint8_t>(version));
    probe.Write1();
    unsigned char id[64] = {};
    // A difference in the last of the 64 bytes alone must be noticed, so a comparison that stops
    // early would fail the mismatch case.
    id[63] = lastIdByte;
    probe.WriteAlignedBytes(id, sizeof id);
    if (withHandshakeId) {
        probe.Write1();
        probe.Write(static_cast<uint64_t>(0x1234567890ABCDEFull));
    }
    // The padded size matters in itself: the responder derives the MTU it answers with from the
    // length of the datagram. With no handshake id written, the zero padding follows the security
    // id directly.
    probe.PadWithZeroToByteLength(static_cast<uint32_t>(length));
    return std::string(reinterpret_cast<const char*>(probe.GetData()), probe.GetNumberOfBytesUsed());
}

// `responder` is the address the request is aimed at, and `guid` is the identity the sender
// claims. Tests vary the GUID and the sending address separately to reach the different outcomes.
std::string Request2(const SystemAddress& responder, uint64_t guid) {
    BitStream request;
    request.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REQUEST_2));
    request.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    request.Write(responder);
    request.Write(static_cast<uint16_t>(1000));
    RudpGUID value;
    value.value = guid;
    request.Write(value);
    request.Write1();
    request.Write(static_cast<uint64_t>(42));
    return std::string(reinterpret_cast<const char*>(request.GetData()), request.GetNumberOfBytesUsed());
}

// Reads the MTU and handshake id of a first reply from an unsecured responder.
void ReadReply1(const std::string& reply, uint16_t* mtu, uint64_t* handshakeId) {
    BitStream in(reinterpret_cast<unsigned char*>(const_cast<char*>(reply.data())),
                 static_cast<uint32_t>(reply.size()), false);
    // Skips 26 bytes: identifier, marker, an 8-byte field and one more byte. That last byte is
    // zero in the reply built by hand in the damaged-datagram test, and a reply with security data
    // would not fit this fixed offset.
    in.IgnoreBytes(1 + 16 + 8 + 1);
    in.Read(*mtu);
    bool present = false;
    // The presence bit is read only to move past it. The handshake id starts one bit later and so
    // is not aligned to a byte.
    in.Read(present);
    in.Read(*handshakeId);
}

// Datagrams are handed straight to the peer's processing on its update thread, with a chosen
// sender address, while the answers travel over real UDP to the raw socket that owns that address.
// What the application would get is read with Queued().
class OfflineTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test works on a peer that
    // did not start.
    void SetUp() override { ASSERT_EQ(STARTUP_OK, started.started); }

    // Hands datagrams to the peer's packet processing on its update thread.
    std::vector<std::pair<bool, bool>> Process(const std::vector<std::string>& datagrams,
                                               const SystemAddress& from) {
        // One pair per datagram, in order: first tells whether the call consumed it, second
        // whether it was recognised as an offline message.
        std::vector<std::pair<bool, bool>> results;
        RudpSocket2* socket = started.Socket();
        // The lambda captures locals by reference and fills `results`, so this relies on Run
        // returning after the lambda has finished.
        started.runner.Run([&] {
            started.peer->UpdateThreadRole().Assert();
            for (const std::string& datagram : datagrams) {
                // Declared inside the loop so that a flag set for one datagram cannot carry over
                // to the next.
                bool offline = false;
                const bool consumed =
                    ProcessOfflineNetworkPacket(from, datagram.data(), static_cast<int>(datagram.size()),
                                                started.peer, socket, &offline, GetTimeUS());
                results.emplace_back(consumed, offline);
            }
        });
        return results;
    }
    // Sends from `remote`, whose socket then gets any answer. The list has one element, so index 0
    // exists.
    std::pair<bool, bool> Process(const std::string& datagram) {
        return Process({datagram}, remote.Address())[0];
    }
    // Empties the receive queue until Receive returns null. The bytes are copied before the packet
    // is handed back, since its data must not be read after that.
    std::vector<std::string> Queued() {
        std::vector<std::string> packets;
        while (Packet* packet = started.peer->Receive()) {
            packets.push_back(peertest::PacketBytes(packet));
            started.peer->DeallocatePacket(packet);
        }
        return packets;
    }

    // Two connection slots, which the second-request test fills to reach the full table.
    StartedPeer started{2};
    RawSocket remote;
};

TEST_F(OfflineTest, RecognitionFollowsIdentifierLengthAndMarker) {
    std::string wrongMarker = Ping(ID_OFFLINE_PING, 1, true);
    // The marker of a ping starts at offset 9, so index 12 flips one bit in its fourth byte and
    // leaves identifier and length valid.
    wrongMarker[12] ^= 1;
    // The lengths lie on both sides of the limits. A ping needs 25 bytes, so 24 fail; a pong needs
    // 33, so 32 fail; a protocol mismatch must have exactly 1 + 1 + 16 + 8 = 26, so 27 fail too.
    const struct {
        const char* name;
        std::string datagram;
        bool offline;
    } cases[] = {
        {"ping without guid", Ping(ID_OFFLINE_PING, 1, false), true},
        {"ping one byte short", Ping(ID_OFFLINE_PING, 1, false).substr(0, 24), false},
        {"ping with a damaged marker", wrongMarker, false},
        {"pong of 32 bytes", Pong(33).substr(0, 32), false},
        {"pong of 33 bytes", Pong(33), true},
        {"pong of 433 bytes", Pong(433), true},
        {"protocol mismatch of 26 bytes", Byte(ID_PROTOCOL_MISMATCH) + Byte(6) + MARKER + BigEndian(1, 8),
         true},
        {"protocol mismatch of 27 bytes",
         Byte(ID_PROTOCOL_MISMATCH) + Byte(6) + MARKER + BigEndian(1, 8) + Byte(0), false},
        {"out-of-band header only", OutOfBand(""), true},
        {"refusal", Refusal(ID_NO_FREE_INCOMING_CONNECTIONS), true},
        {"one byte 0x01", Byte(1), true},
        {"one byte 0x07", Byte(7), true},
        {"connected datagram", std::string("\x84\x00\x00\x00\x40\x00\x08\x21", 8), false},
        {"application id with a marker", Byte(ID_USER_PACKET_ENUM) + MARKER + BigEndian(1, 8), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<bool, bool> result = Process(c.datagram);
        // In these cases both results agree: what is recognised as offline is also consumed, and
        // the rest is left for connection processing.
        EXPECT_EQ(c.offline, result.first);
        EXPECT_EQ(c.offline, result.second);
    }
    // Recognition does not mean the content is valid: a lone identifier byte passes as offline,
    // and its handler then rejects it with this line.
    EXPECT_TRUE(started.logger.Contains("Received invalid ID_OPEN_CONNECTION_REQUEST_2 from 127.0.0.1|"));
}

TEST_F(OfflineTest, PingsAreAnsweredAndQueuedPongsAndOutOfBandBecomePackets) {
    started.peer->SetOfflinePingResponse("hello", 5);
    Process(Ping(ID_OFFLINE_PING, 0x0102030405060708ull, false));
    std::string pong;
    ASSERT_TRUE(remote.Receive(&pong));
    // The pong repeats the time of the ping unchanged, followed by the peer's own GUID, the marker
    // and the response data set above.
    EXPECT_EQ(Byte(ID_OFFLINE_PONG) + BigEndian(0x0102030405060708ull, 8) +
                  BigEndian(started.peer->GetMyGUID().value, 8) + MARKER + "hello",
              pong);
    // The peer admits no incoming connection, so this one is not answered.
    Process(Ping(ID_OFFLINE_PING_IF_ACCEPTING, 5, true));
    started.peer->SetOfflinePingResponse(nullptr, 0);
    Process(Ping(ID_OFFLINE_PING, 6, true));
    ASSERT_TRUE(remote.Receive(&pong));
    // 33 bytes is a pong with no response data. It also shows that the conditional ping got no
    // answer: that one would have arrived first, with "hello" attached and 38 bytes long.
    EXPECT_EQ(33u, pong.size());

    Process(Pong(33));
    Process(Pong(40));
    Process(Pong(433));
    Process(OutOfBand(Byte(ID_ADVERTISE_SYSTEM)));
    Process(OutOfBand(Byte(ID_ADVERTISE_SYSTEM) + "ad"));
    Process(OutOfBand("raw"));
    Process(OutOfBand(std::string(400, 'x')));
    // A queued pong keeps the low 32 bits of its echoed time, so 0xAABBCCDDEEFF0011 is handed out
    // as EE FF 00 11.
    const std::string low32 = BigEndian(0xEEFF0011u, 4);
    // Three pings leave two packets. The pong of 433 bytes and the out-of-band message of 400 both
    // carry 400 bytes of data and are missing, although such a pong is recognised as offline. A
    // payload that starts with ID_ADVERTISE_SYSTEM is handed out as it is; "raw" gets
    // ID_OUT_OF_BAND put in front.
    const std::vector<std::string> expected = {
        Byte(ID_OFFLINE_PING),         Byte(ID_OFFLINE_PING),
        Byte(ID_OFFLINE_PONG) + low32, Byte(ID_OFFLINE_PONG) + low32 + Pong(40).substr(33),
        Byte(ID_ADVERTISE_SYSTEM),     Byte(ID_ADVERTISE_SYSTEM) + "ad",
        Byte(ID_OUT_OF_BAND) + "raw",
    };
    EXPECT_EQ(expected, Queued());
    // Pongs and out-of-band messages must not cause answers, or two peers could keep each other
    // busy.
    EXPECT_TRUE(remote.NothingWaiting());
}

TEST_F(OfflineTest, BannedSendersGetOneNoticeAndNoticesAreNeverAnswered) {
    // Counting at the sending side shows that a notice caused no answer, without waiting on the
    // socket for something that should not come.
    SendCounter counter(remote.Address());
    started.peer->AttachPlugin(&counter);
    started.peer->AddToBanList("127.0.0.1");
    const std::vector<std::pair<bool, bool>> results =
        Process({Refusal(ID_BANNED), Refusal(ID_NO_FREE_INCOMING_CONNECTIONS), Byte(ID_PROTOCOL_MISMATCH),
                 std::string("\x84\x00\x00\x00", 4), Ping(ID_OFFLINE_PING, 1, true)},
                remote.Address());
    for (const std::pair<bool, bool>& result : results) {
        // A banned sender's datagram is consumed whatever it holds, even the connected one, which
        // is not an offline message.
        EXPECT_TRUE(result.first);
    }
    // The connected datagram and the ping are answered; the notices not.
    EXPECT_EQ(2, counter.sends.load());
    std::string notice;
    ASSERT_TRUE(remote.Receive(&notice));
    EXPECT_EQ(Byte(ID_BANNED) + MARKER + BigEndian(started.peer->GetMyGUID().value, 8), notice);
    EXPECT_TRUE(Queued().empty());
    // The counter is local while the peer belongs to the fixture and lives longer, so it is
    // detached before it goes out of scope.
    started.peer->DetachPlugin(&counter);
}

TEST_F(OfflineTest, ProbesAreAnsweredWithTheMtuOrAProtocolMismatch) {
    // The MTU is the datagram's length plus 28 bytes of IPv4 and UDP headers: 972 + 28 = 1000 and
    // 548 + 28 = 576. For 1100 bytes the sum would be 1128, and the answer stays at 1000.
    const struct {
        const char* name;
        std::string probe;
        unsigned char answer;
        uint16_t mtu;
        uint64_t handshakeId;
    } cases[] = {
        {"972 bytes", Probe(972), ID_OPEN_CONNECTION_REPLY_1, 1000, 0x1234567890ABCDEFull},
        {"548 bytes", Probe(548), ID_OPEN_CONNECTION_REPLY_1, 576, 0x1234567890ABCDEFull},
        {"1100 bytes", Probe(1100), ID_OPEN_CONNECTION_REPLY_1, 1000, 0x1234567890ABCDEFull},
        {"no handshake id", Probe(548, RUDP_PROTOCOL_VERSION, 0, false), ID_OPEN_CONNECTION_REPLY_1, 576, 0},
        {"other version", Probe(548, 7), ID_PROTOCOL_MISMATCH, 0, 0},
        {"other security id", Probe(548, RUDP_PROTOCOL_VERSION, 1), ID_PROTOCOL_MISMATCH, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Process(c.probe);
        std::string answer;
        ASSERT_TRUE(remote.Receive(&answer));
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(c.answer, static_cast<unsigned char>(answer[0]));
        if (c.answer == ID_PROTOCOL_MISMATCH) {
            EXPECT_EQ(
                Byte(ID_PROTOCOL_MISMATCH) + Byte(6) + MARKER + BigEndian(started.peer->GetMyGUID().value, 8),
                answer);
            // A mismatch answer carries no MTU or handshake id, so the parsing below does not
            // apply to it.
            continue;
        }
        EXPECT_EQ(MARKER, answer.substr(1, 16));
        uint16_t mtu = 0;
        // Starts at 1 so that the 0 expected for a probe without a handshake id cannot simply be
        // the initial value.
        uint64_t handshakeId = 1;
        ReadReply1(answer, &mtu, &handshakeId);
        EXPECT_EQ(c.mtu, mtu);
        EXPECT_EQ(c.handshakeId, handshakeId);
    }
    EXPECT_TRUE(Queued().empty());
}

TEST_F(OfflineTest, SecondRequestsGetRepliesOrTheRightRefusal) {
    const SystemAddress self = started.Socket()->GetBoundAddress();
    std::string answer;
    // No incoming connections allowed: the system's own configuration.
    Process(Request2(self, 501));
    ASSERT_TRUE(remote.Receive(&answer));
    EXPECT_EQ(Byte(ID_NO_FREE_INCOMING_CONNECTIONS) + MARKER + BigEndian(started.peer->GetMyGUID().value, 8),
              answer);
    // A refused request must not leave a record behind.
    EXPECT_EQ(0, started.peer->NumberOfConnections());

    // From here on requests can be admitted, up to the two slots the fixture's peer has.
    started.peer->SetMaximumIncomingConnections(2);
    Process(Request2(self, 501));
    ASSERT_TRUE(remote.Receive(&answer));
    ASSERT_EQ(ID_OPEN_CONNECTION_REPLY_2, static_cast<unsigned char>(answer[0]));
    const std::string first = answer;
    // Repeated while the record is unverified: the same reply again.
    Process(Request2(self, 501));
    ASSERT_TRUE(remote.Receive(&answer));
    // UDP may lose the reply, and the initiator then repeats its request. It has to get the same
    // bytes again, not a refusal caused by its own record.
    EXPECT_EQ(first, answer);
    EXPECT_TRUE(started.logger.Contains("Sent duplicated ID_OPEN_CONNECTION_REPLY_2"));

    // The same GUID from another address.
    RawSocket other;
    // GUID 501 already belongs to the record of `remote`, so the same identity from a second port
    // is turned away and takes no slot.
    Process({Request2(self, 501)}, other.Address());
    ASSERT_TRUE(other.Receive(&answer));
    EXPECT_EQ(ID_ALREADY_CONNECTED, static_cast<unsigned char>(answer[0]));
    EXPECT_TRUE(started.logger.Contains("outcome=3"));

    // Both slots taken by unverified records: the table is full, so no reply
    // promises a record.
    RawSocket third;
    // GUID 502 is new and takes the second and last slot, which leaves none for 503 below.
    Process({Request2(self, 502)}, third.Address());
    ASSERT_TRUE(third.Receive(&answer));
    EXPECT_EQ(ID_OPEN_CONNECTION_REPLY_2, static_cast<unsigned char>(answer[0]));
    RawSocket fourth;
    Process({Request2(self, 503)}, fourth.Address());
    ASSERT_TRUE(fourth.Receive(&answer));
    EXPECT_EQ(ID_NO_FREE_INCOMING_CONNECTIONS, static_cast<unsigned char>(answer[0]));
}

TEST_F(OfflineTest, UnverifiedRecordSendingAnythingButARequestIsClosedAndBanned) {
    started.peer->SetMaximumIncomingConnections(2);
    Process(Request2(started.Socket()->GetBoundAddress(), 601));
    std::string answer;
    ASSERT_TRUE(remote.Receive(&answer));
    ASSERT_EQ(ID_OPEN_CONNECTION_REPLY_2, static_cast<unsigned char>(answer[0]));
    // One datagram holding an unreliable connected ping of 72 bits.
    const std::string ping = Byte(ID_CONNECTED_PING) + BigEndian(1, 8);
    // The ping is 1 + 8 = 9 bytes, or 72 bits, which is the 0x48 that ends the header. The header
    // holds zero bytes, so its length of 7 is given explicitly.
    const std::string datagram = std::string("\x80\x00\x00\x00\x00\x00\x48", 7) + ping;
    // Sent through the real socket because this is a connected datagram, which the offline step
    // used by Process() does not take.
    remote.SendTo(started.Socket()->GetBoundAddress().GetPort(), datagram);
    // The datagram is handled on the peer's own threads, so the test has to wait for the ban to
    // show.
    ASSERT_TRUE(peertest::WaitUntil([&] { return started.peer->IsBanned("127.0.0.1"); }));
    EXPECT_TRUE(started.logger.Contains("Received unexpeceted packet from 127.0.0.1|"));
    EXPECT_EQ(0, started.peer->NumberOfConnections());
}

// Nobody reads the peer's packets, as in the system itself.
TEST(OfflineFloodTest, HundredThousandPingsKeepMemoryBounded) {
    peertest::AllocationTracker tracker;
    peertest::TestThreadFactory factory;
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    SocketDescriptor descriptor(0, "127.0.0.1");
    ASSERT_EQ(STARTUP_OK, peer->Startup(1, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    const unsigned short port = peer->GetMyBoundAddress().GetPort();
    RawSocket remote;
    std::string answer;
    for (uint64_t i = 0; i < 100000; ++i) {
        remote.SendTo(port, Ping(ID_OFFLINE_PING, i, true));
        // Answers are taken out now and then without waiting, so that they do not pile up in the
        // test's own socket.
        if (i % 64 == 0) {
            while (remote.Receive(&answer, 0)) {
            }
        }
    }
    // The flood has been worked through once a last marked ping is answered.
    const uint64_t last = 0xFFFFFFFFull;
    bool answered = false;
    for (int round = 0; round < 6000 && !answered; ++round) {
        // Sent again each round, since a single ping could be dropped while the flood is still
        // being worked through.
        remote.SendTo(port, Ping(ID_OFFLINE_PING, last, true));
        while (!answered && remote.Receive(&answer, 10)) {
            // Bytes 1 to 8 of a pong are the echoed time. The size check comes first so that a
            // short answer is not compared.
            answered = answer.size() >= 9 && answer.substr(1, 8) == BigEndian(last, 8);
        }
    }
    ASSERT_TRUE(answered);
    // With no reader the queue is exactly at its limit: it filled up, and the pings beyond that
    // added nothing.
    EXPECT_EQ(RudpPeer::MAX_RECEIVED_PACKETS, peer->GetReceiveBufferSize());
    // Queued packets, their data and spare receive records, far below one
    // block per ping.
    EXPECT_LT(tracker.Outstanding(), 3 * RudpPeer::MAX_RECEIVED_PACKETS + RudpPeer::MAX_BUFFERED_DATAGRAMS);
    RudpPeerInterface::DestroyInstance(peer);
    // Destroying the peer also frees the packets that were queued and never received.
    EXPECT_EQ(0u, tracker.Outstanding());
}

TEST_F(OfflineTest, DamagedOfflineAndHandshakeDatagramsAreSurvived) {
    started.peer->SetMaximumIncomingConnections(1);
    // An attempt of our own, so that replies find something to match.
    ASSERT_EQ(CAR_STARTED, started.peer->Connect("127.0.0.1", remote.Port(), nullptr, 0, nullptr,
                                                 UNASSIGNED_RUDP_GUID, 0, 12, 100000, 0));
    // Follows the layout that ReadReply1 expects: 26 bytes up to and including the zero byte, then
    // the MTU, a presence bit and the handshake id.
    BitStream reply1;
    reply1.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REPLY_1));
    reply1.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    reply1.Write(static_cast<uint64_t>(77));
    reply1.Write(static_cast<uint8_t>(0));
    reply1.Write(static_cast<uint16_t>(576));
    reply1.Write1();
    reply1.Write(static_cast<uint64_t>(3));
    BitStream reply2;
    reply2.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REPLY_2));
    reply2.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    reply2.Write(static_cast<uint64_t>(77));
    reply2.Write(started.Socket()->GetBoundAddress());
    reply2.Write(static_cast<uint16_t>(576));
    reply2.Write0();
    reply2.Write1();
    reply2.Write(static_cast<uint64_t>(3));
    auto bytes = [](const BitStream& stream) {
        return std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetNumberOfBytesUsed());
    };
    const std::vector<std::string> seeds = {
        Ping(ID_OFFLINE_PING, 1, true),
        Ping(ID_OFFLINE_PING_IF_ACCEPTING, 1, true),
        Pong(60),
        OutOfBand(Byte(ID_ADVERTISE_SYSTEM) + "x"),
        Probe(548),
        bytes(reply1),
        Request2(started.Socket()->GetBoundAddress(), 700),
        bytes(reply2),
        Refusal(ID_ALREADY_CONNECTED),
        Byte(ID_PROTOCOL_MISMATCH) + Byte(6) + MARKER + BigEndian(1, 8),
    };
    // A fixed seed gives the same sequence in every run, so a failure can be repeated.
    std::mt19937 random(20261216);
    std::vector<std::string> datagrams;
    for (int round = 0; round < 4000; ++round) {
        const std::string& seed = seeds[random() % seeds.size()];
        // Every fourth datagram is a seed cut to a random length from zero to its full size; the
        // others have their bytes mutated.
        std::string datagram = round % 4 == 0 ? seed.substr(0, random() % (seed.size() + 1))
                                              : testsupport::MutateBytes(seed, random);
        // Keep the marker mostly intact, so the handlers are reached.
        if (round % 2 == 0 && datagram.size() > 17 && seed.size() > 17) {
            // For requests, replies and refusals, bytes 1 to 16 are the whole marker. In pings and
            // pongs it starts at offset 9, so just its first 8 bytes are restored and the rest may
            // stay damaged.
            datagram.replace(1, 16, seed.substr(1, 16));
        }
        // A cut to length zero leaves nothing to process, so the list can end up shorter than
        // 4000.
        if (!datagram.empty()) {
            datagrams.push_back(datagram);
        }
    }
    // Through the whole packet processing: records the replies create get
    // the damaged datagrams too.
    RawSocket stranger;
    BitStream scratch(1492);
    for (size_t start = 0; start < datagrams.size(); start += 500) {
        // Batches alternate: those starting at 0, 1000, 2000 come from `remote`, the address the
        // Connect above is trying to reach, and those at 500, 1500 from an address with no attempt
        // of ours.
        const SystemAddress from = start % 1000 == 0 ? remote.Address() : stranger.Address();
        started.runner.Run([&] {
            started.peer->UpdateThreadRole().Assert();
            // The upper bound is clamped because the last batch may hold fewer than 500.
            for (size_t i = start; i < std::min(datagrams.size(), start + 500); ++i) {
                started.peer->ProcessNetworkPacket(from, datagrams[i].data(),
                                                   static_cast<int>(datagrams[i].size()), started.Socket(),
                                                   GetTimeUS(), scratch);
            }
        });
    }
    // The result is not needed; this empties the queue of whatever the damaged datagrams put
    // there.
    Queued();
    // Still answering.
    started.peer->ClearBanList();
    // A new socket has no earlier answers waiting, so the pong read below belongs to this ping.
    // Bans go by IP and would cover this port too, which is why the list is cleared first.
    RawSocket fresh;
    Process({Ping(ID_OFFLINE_PING, 123456, true)}, fresh.Address());
    std::string pong;
    ASSERT_TRUE(fresh.Receive(&pong));
    EXPECT_EQ(Byte(ID_OFFLINE_PONG) + BigEndian(123456, 8), pong.substr(0, 9));
}

// Requests still buffered when Shutdown starts are taken by the update
// thread's last cycle; the stopped peer must answer every query empty.
std::atomic<unsigned> arrivedDatagrams{0};
// The test thread sets this flag to ask for the hold, and the update thread sets the next one to
// confirm it. They are globals, so the test resets them before it starts the peer.
std::atomic<bool> holdUpdateThread{false};
std::atomic<bool> updateThreadHeld{false};

bool CountArrival(RS2RecvStruct*) {
    // Counts before the datagram is handed on to the update thread's buffer, so the count can run
    // slightly ahead of that buffer. Returning true lets the datagram through.
    ++arrivedDatagrams;
    return true;
}

// Parks the update thread, once asked, until Shutdown has begun.
void HoldUntilStopped(RudpPeerInterface* peer, void*) {
    // Until the test asks for the hold, the update thread runs its normal cycles.
    if (!holdUpdateThread.load()) {
        return;
    }
    updateThreadHeld = true;
    // Shutdown makes IsActive() false and so ends the wait. Requests that arrived meanwhile are
    // still buffered then and fall to the last cycle.
    while (peer->IsActive()) {
        RudpSleep(1);
    }
}

TEST(PeerShutdownTest, StoppedUnderArrivingHandshakesAnswersEveryQueryEmpty) {
    // More slots than senders, so no request is refused because the table is full.
    constexpr unsigned SLOTS = 4096;
    constexpr unsigned SENDERS = 3000;
    arrivedDatagrams = 0;
    holdUpdateThread = false;
    updateThreadHeld = false;
    peertest::TestThreadFactory factory;
    peertest::CapturingLogger logger;
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    peer->SetLogger(&logger);
    peer->SetUserUpdateThread(&HoldUntilStopped, nullptr);
    peer->SetIncomingDatagramEventHandler(&CountArrival);
    SocketDescriptor descriptor(0, "127.0.0.1");
    ASSERT_EQ(STARTUP_OK, peer->Startup(SLOTS, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    peer->SetMaximumIncomingConnections(SLOTS);
    const SystemAddress self = peer->GetMyBoundAddress();
    holdUpdateThread = true;
    // Sending starts only after the hold is confirmed; otherwise some requests would be handled in
    // ordinary cycles before the shutdown.
    ASSERT_TRUE(peertest::WaitUntil([] { return updateThreadHeld.load(); }));

    // The socket's own test datagram may come in among them.
    const unsigned before = arrivedDatagrams.load();
    // Each sender needs a port of its own, as a second GUID from the same address would not count
    // as a new remote. The sockets stay open until the test ends.
    std::vector<std::unique_ptr<RawSocket>> senders;
    for (unsigned i = 0; i < SENDERS; ++i) {
        senders.push_back(std::make_unique<RawSocket>());
        senders.back()->SendTo(self.GetPort(), Request2(self, 10000 + i));
        // Waits after every hundredth request: at i = 99 at least 100 more arrivals than `before`
        // must have been counted.
        if (i % 100 == 99) {
            // Within what the socket's buffer holds.
            ASSERT_TRUE(peertest::WaitUntil([&] { return arrivedDatagrams.load() >= before + i + 1; }));
        }
    }
    ASSERT_TRUE(peertest::WaitUntil([&] { return arrivedDatagrams.load() >= before + SENDERS; }));
    RudpSleep(50);  // the last one's hand-over to the update thread's buffer

    peer->Shutdown(0, 0, LOW_PRIORITY);
    // Shows that requests really were handled during the shutdown; without this the empty answers
    // below could pass with nothing having happened.
    EXPECT_TRUE(logger.Contains("Received ID_OPEN_CONNECTION_REQUEST_2"));
    RudpGUID firstGuid;
    firstGuid.value = 10000;
    // Asks with the address and GUID of the first sender, a remote whose request was waiting when
    // the peer stopped.
    peertest::ExpectEmptyTableAnswers(peer, senders[0]->Address(), firstGuid);
    RudpPeerInterface::DestroyInstance(peer);
}

}  // namespace
}  // namespace MorviaRudp
