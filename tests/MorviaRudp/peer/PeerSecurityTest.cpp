// Connection security with the tests' own provider: two peers, directly and
// through a lossy relay, in each public-key mode and with the refusals;
// then the secured handshake byte by byte from a plain socket: the cookie
// and challenge checks, the secured layouts and every truncation of each
// secured message.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/types/MessageIdentifiers.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"
#include "tests/MorviaRudp/peer/SecuredPeerSupport.h"
#include "tests/support/LoopbackUdpSocket.h"
#include "tests/support/TestSecurityProvider.h"
#include "tests/support/UdpRelay.h"

namespace MorviaRudp {
namespace {

using peertest::Peer;
using peertest::Received;
using testsupport::TestSecurityProvider;
using testsupport::UdpRelay;
using KeyPair = TestSecurityProvider::KeyPair;
using Mode = RudpPeer::RemoteSystemStruct::ConnectMode;

constexpr uint64_t INITIATOR_GUID = 0x0101020203030404ull;
constexpr uint64_t RESPONDER_GUID = 0x0909080807070606ull;
// The guid that the hand-built datagrams carry, whether the plain socket plays the client or the
// server.
constexpr uint64_t RAW_GUID = 0x7777000077770000ull;

using peertest::ClientKeys;
using peertest::ImpostorKeys;
using peertest::Secured;
using peertest::ServerKeys;

// Fills a connect request with raw pointers into the strings of `server` and `own`, copying
// nothing, so both pairs must stay alive for as long as the request is used. All three pointers
// are set whatever the mode; a test that needs one missing sets it to null afterwards.
PublicKey KeyRequest(PublicKeyMode mode, const KeyPair& server, const KeyPair& own = ClientKeys()) {
    PublicKey key;
    key.publicKeyMode = mode;
    key.remoteServerPublicKey = const_cast<char*>(server.publicKey.data());
    key.myPublicKey = const_cast<char*>(own.publicKey.data());
    key.myPrivateKey = const_cast<char*>(own.privateKey.data());
    return key;
}

// One reliable message each way over an established connection.
void ExpectMessagesBothWays(Peer& initiator, Peer& responder) {
    // The leading id byte is what WaitFor looks for, and it stays part of the received bytes, so
    // the comparison below covers the id and the text together.
    const std::string message = std::string(1, static_cast<char>(ID_USER_PACKET_ENUM)) + "secured";
    initiator.peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                         AddressOrGUID(responder.peer->GetMyGUID()), false);
    responder.peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                         AddressOrGUID(initiator.peer->GetMyGUID()), false);
    // Both messages are already on their way before the first wait. A failed ASSERT here leaves
    // only this helper; the calling test carries on.
    Received got;
    ASSERT_TRUE(responder.WaitFor(ID_USER_PACKET_ENUM, &got));
    EXPECT_EQ(message, got.bytes);
    ASSERT_TRUE(initiator.WaitFor(ID_USER_PACKET_ENUM, &got));
    EXPECT_EQ(message, got.bytes);
}

// One row of the mode table: how the two peers are set up, then what each side must report.
// RunModeCase turns the flags into keys and provider settings.
struct ModeCase {
    const char* name;
    PublicKeyMode mode;
    // The initiator is told to expect the impostor's key while the responder still holds the
    // server's. In the mode that accepts any key this must make no difference.
    bool wrongServerKey;
    // Goes to the responder's security setup. The initiator's own setup does not require a client
    // key in any row.
    bool requireClientKey;
    // Switches the shared provider to forged identities for the whole case. A responder that
    // requires no client key still accepts the connection, but then learns no key.
    bool forgedIdentity;
    // What the initiator is told.
    unsigned char outcome;
    // The second byte of ID_SECURITY_REQUIRED.
    unsigned char reason;
    // A security line of the side that refused, or null.
    const char* refusalLog;
    // The responder learns the initiator's key.
    bool clientKeyKnown;
};

// The outcome shows which side refuses. A server key mismatch is found by the initiator, so its
// log is searched; a missing or forged identity is found by the responder, which answers with
// reason 1 or 2. Example: the known-key mode sends no identity, so with a client key required the
// row expects ID_SECURITY_REQUIRED, reason 1. The log texts stop at the bar after the address
// because the port differs from run to run.
const ModeCase MODE_CASES[] = {
    {"any key", PKM_ACCEPT_ANY_PUBLIC_KEY, false, false, false, ID_CONNECTION_REQUEST_ACCEPTED, 0, nullptr,
     false},
    {"any key, another one expected", PKM_ACCEPT_ANY_PUBLIC_KEY, true, false, false,
     ID_CONNECTION_REQUEST_ACCEPTED, 0, nullptr, false},
    {"known key", PKM_KNOWN_SERVER_KEY, false, false, false, ID_CONNECTION_REQUEST_ACCEPTED, 0, nullptr,
     false},
    {"known key, wrong", PKM_KNOWN_SERVER_KEY, true, false, false, ID_SERVER_KEY_MISMATCH, 0,
     "security: Expected public key does not match what was sent by server (from 127.0.0.1|", false},
    {"two-way", PKM_TWO_WAY_IDENTITY, false, false, false, ID_CONNECTION_REQUEST_ACCEPTED, 0, nullptr, true},
    {"two-way, wrong server key", PKM_TWO_WAY_IDENTITY, true, false, false, ID_SERVER_KEY_MISMATCH, 0,
     "security: Expected public key does not match", false},
    {"two-way, forged identity not required", PKM_TWO_WAY_IDENTITY, false, false, true,
     ID_CONNECTION_REQUEST_ACCEPTED, 0, nullptr, false},
    {"client key required, valid identity", PKM_TWO_WAY_IDENTITY, false, true, false,
     ID_CONNECTION_REQUEST_ACCEPTED, 0, nullptr, true},
    {"client key required, none sent", PKM_KNOWN_SERVER_KEY, false, true, false, ID_SECURITY_REQUIRED, 1,
     "security: Client didn't send identity from 127.0.0.1|", false},
    {"client key required, forged identity", PKM_TWO_WAY_IDENTITY, false, true, true, ID_SECURITY_REQUIRED, 2,
     "security: Client sent invalid identity from 127.0.0.1|", false},
};

// Runs one row from connect to outcome. An accepted row goes on to exchange messages and look up
// the client key, then returns; a refused row goes on to show that the responder announced no
// connection and kept none.
void RunModeCase(const ModeCase& c, bool throughRelay) {
    SCOPED_TRACE(std::string(c.name) + (throughRelay ? " through the relay" : " directly"));
    // Declared outside the inner block so that it outlives both peers, which hold objects made by
    // it, and can be asked for its live count after they are gone.
    TestSecurityProvider provider;
    provider.ForgeIdentities(c.forgedIdentity);
    {
        Peer responder(RESPONDER_GUID, 2, 2, Secured(&provider, ServerKeys(), c.requireClientKey));
        Peer initiator(INITIATOR_GUID, 2, 0, Secured(&provider, ClientKeys(), false));
        ASSERT_EQ(STARTUP_OK, responder.started);
        ASSERT_EQ(STARTUP_OK, initiator.started);
        std::unique_ptr<UdpRelay> relay;
        unsigned short port = responder.Port();
        // With the relay in between, the initiator dials the relay's port and the responder's own
        // port is known only to the relay.
        if (throughRelay) {
            UdpRelay::Policy policy;
            policy.seed = 20261216;
            policy.dropRate = 0.05;
            policy.duplicateRate = 0.05;
            policy.delayRate = 0.05;
            relay.reset(new UdpRelay(port, policy));
            port = relay->Port();
        }
        PublicKey key = KeyRequest(c.mode, c.wrongServerKey ? ImpostorKeys() : ServerKeys());
        // Thirty attempts, against twelve in the other handshake tests, leave room for datagrams
        // that the relay drops.
        ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(port, "", 0, 30, &key));
        Received told;
        ASSERT_TRUE(initiator.WaitFor(c.outcome, &told));
        // This holds for a key mismatch too: there the initiator itself refuses, yet the packet it
        // hands to its user names the responder.
        EXPECT_EQ(RESPONDER_GUID, told.guid.value);
        if (c.refusalLog != nullptr) {
            Peer& refusing = c.outcome == ID_SERVER_KEY_MISMATCH ? initiator : responder;
            // The refusing side logs on its own thread, so the line may come after the initiator
            // has been told; hence the polling instead of a single look.
            EXPECT_TRUE(peertest::WaitUntil([&] { return refusing.logger.Contains(c.refusalLog); }));
        }
        if (c.outcome == ID_CONNECTION_REQUEST_ACCEPTED) {
            Received incoming;
            ASSERT_TRUE(responder.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
            EXPECT_EQ(INITIATOR_GUID, incoming.guid.value);
            ExpectMessagesBothWays(initiator, responder);
            // The buffer must hold a full key. It is compared only when a key is expected, since a
            // false return promises nothing about its contents.
            char clientKey[TestSecurityProvider::KEY_BYTES];
            EXPECT_EQ(c.clientKeyKnown,
                      responder.peer->GetClientPublicKeyFromSystemAddress(incoming.address, clientKey));
            if (c.clientKeyKnown) {
                EXPECT_EQ(ClientKeys().publicKey, std::string(clientKey, sizeof clientKey));
            }
            return;
        }
        if (c.outcome == ID_SECURITY_REQUIRED) {
            // The braces build a string of exactly two characters, the id and the reason, so the
            // comparison also fails if the refusal carries anything further.
            const std::string refusal = {static_cast<char>(ID_SECURITY_REQUIRED),
                                         static_cast<char>(c.reason)};
            EXPECT_EQ(refusal, told.bytes);
            // Each side gives up its connection in its own time after the refusal, so both counts
            // are polled until they reach zero together.
            EXPECT_TRUE(peertest::WaitUntil([&] {
                return initiator.peer->NumberOfConnections() == 0 &&
                       responder.peer->NumberOfConnections() == 0;
            }));
        }
        // Moves what the responder has queued into `kept`, so the loop looks at packets that no
        // earlier wait asked for. A refused client must not have been announced to the responder's
        // user at any point.
        responder.Drain();
        for (const Received& packet : responder.kept) {
            EXPECT_NE(ID_NEW_INCOMING_CONNECTION, packet.id);
        }
        EXPECT_EQ(0, responder.peer->NumberOfConnections());
    }
    // Both peers have been destroyed by the end of the inner block, so a handshake or connection
    // object that a refused case failed to give back shows up here.
    EXPECT_EQ(0, provider.LiveObjects());
}

// Every block the library takes through its hooks is handed back, whatever
// the outcome.
TEST(PeerSecurityTest, EachModeDirectly) {
    // Created before the first peer and read after the last one is gone, so blocks that live as
    // long as a peer are already returned when the count is taken.
    peertest::AllocationTracker tracker;
    for (const ModeCase& c : MODE_CASES) {
        RunModeCase(c, false);
    }
    EXPECT_EQ(0u, tracker.Outstanding());
}

TEST(PeerSecurityTest, EachModeThroughALossyRelay) {
    // The table and the expected outcomes are those of the direct run. Loss, duplication and delay
    // may cost resends, but must not change what either side reports or let a duplicated request
    // turn a refusal into a connection.
    for (const ModeCase& c : MODE_CASES) {
        RunModeCase(c, true);
    }
}

// Shut down and started again, a secured responder still advertises its
// key: a client that knows it connects, in both modes that check it.
TEST(PeerSecurityTest, RestartedResponderKeepsItsKey) {
    // The tracker outlives the provider and the peers. The inner block ends before either count is
    // read, so the responder's last run is counted as well.
    peertest::AllocationTracker tracker;
    TestSecurityProvider provider;
    {
        Peer responder(RESPONDER_GUID, 2, 2, Secured(&provider, ServerKeys(), false));
        ASSERT_EQ(STARTUP_OK, responder.started);
        for (PublicKeyMode mode : {PKM_KNOWN_SERVER_KEY, PKM_TWO_WAY_IDENTITY}) {
            SCOPED_TRACE(mode);
            // The first pass also shuts down a running peer, so both modes meet a responder that
            // has been restarted, the second mode one restarted twice.
            responder.peer->Shutdown(0, 0, LOW_PRIORITY);
            // Port 0 lets the system choose, so the port may change with each restart; the
            // initiator asks for it afresh below.
            SocketDescriptor descriptor(0, "127.0.0.1");
            ASSERT_EQ(STARTUP_OK,
                      responder.peer->Startup(2, &descriptor, 1, RudpGUID(), 0, &responder.factory));
            // The incoming limit is set again after the restart, but the keys are not. The
            // connection can therefore succeed only with the keys kept from the setup before the
            // first start.
            responder.peer->SetMaximumIncomingConnections(2);
            // Made anew in each pass and destroyed at its end, so no connection from the first
            // mode is carried into the second.
            Peer initiator(INITIATOR_GUID, 2, 0, Secured(&provider, ClientKeys(), false));
            PublicKey key = KeyRequest(mode, ServerKeys());
            ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(responder.Port(), "", 0, 12, &key));
            ASSERT_TRUE(initiator.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
            ASSERT_TRUE(responder.WaitFor(ID_NEW_INCOMING_CONNECTION));
            ExpectMessagesBothWays(initiator, responder);
        }
    }
    EXPECT_EQ(0, provider.LiveObjects());
    EXPECT_EQ(0u, tracker.Outstanding());
}

TEST(PeerSecurityTest, SecuredInitiatorMeetsAnUnsecuredResponder) {
    const struct {
        const char* name;
        // With a provider, the security ids in the first probe match and the peers get as far as
        // finding that the responder offers no security. Without one the ids differ, and the
        // attempt ends sooner, as a protocol mismatch.
        bool providerSet;
        unsigned char told;
    } cases[] = {
        // Security disabled: the provider stays, so the ids agree.
        {"security disabled", true, ID_REMOTE_LACKS_SECURITY},
        {"no provider", false, ID_PROTOCOL_MISMATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSecurityProvider provider;
        Peer responder(RESPONDER_GUID, 2, 2, [&](RudpPeer* peer) {
            if (c.providerSet) {
                Secured(&provider, ServerKeys(), false)(peer);
                // This works because the setup callback runs before the peer is active; on an
                // active peer the call is ignored, as SecuredPeerTest checks.
                peer->DisableSecurity();
            }
        });
        Peer initiator(INITIATOR_GUID, 2, 0, Secured(&provider, ClientKeys(), false));
        PublicKey key = KeyRequest(PKM_KNOWN_SERVER_KEY, ServerKeys());
        ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(responder.Port(), "", 0, 12, &key));
        Received told;
        ASSERT_TRUE(initiator.WaitFor(c.told, &told));
        EXPECT_EQ(RESPONDER_GUID, told.guid.value);
        EXPECT_EQ(0, responder.peer->NumberOfConnections());
    }
}

TEST(PeerSecurityTest, ExceptionListLetsAnAddressConnectWithoutSecurity) {
    TestSecurityProvider provider;
    Peer responder(RESPONDER_GUID, 2, 2, Secured(&provider, ServerKeys(), true));
    // The responder requires a client key, the strictest setting, and the pattern with its
    // wildcard lifts that for every loopback address of this form, the initiator's among them.
    responder.peer->AddToSecurityExceptionList("127.0.0.*");
    Peer initiator(INITIATOR_GUID, 2, 0, Secured(&provider, ClientKeys(), false));
    // No key is passed, so the attempt asks for no security although the initiator has a provider.
    // The provider is still needed for the security ids to agree.
    ASSERT_EQ(CAR_STARTED, initiator.ConnectTo(responder.Port()));
    ASSERT_TRUE(initiator.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    Received incoming;
    ASSERT_TRUE(responder.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming));
    ExpectMessagesBothWays(initiator, responder);
    char clientKey[TestSecurityProvider::KEY_BYTES];
    // A connection let in through the list has shown no identity, so there is no client key to
    // hand out.
    EXPECT_FALSE(responder.peer->GetClientPublicKeyFromSystemAddress(incoming.address, clientKey));

    // Off the list, the same request gets nothing; the attempt runs out.
    responder.peer->RemoveFromSecurityExceptionList(nullptr);
    // A second peer with a guid of its own, so that it cannot be taken for the client that is
    // still connected.
    Peer other(INITIATOR_GUID + 1, 2, 0, Secured(&provider, ClientKeys(), false));
    // Three attempts are enough: the responder stays silent, and the test has to wait until they
    // are used up.
    ASSERT_EQ(CAR_STARTED, other.ConnectTo(responder.Port(), "", 0, 3));
    ASSERT_TRUE(other.WaitFor(ID_FAILED_CONNECTION_ATTEMPT));
    // Port and guid are part of the expected line, which ties it to this second client and not to
    // the one that connected earlier.
    EXPECT_TRUE(responder.logger.Contains(
        "security: Processing ID_OPEN_CONNECTION_REQUEST_2 - client 127.0.0.1|" +
        std::to_string(other.Port()) + ", ID: " + std::to_string(INITIATOR_GUID + 1) +
        " doesn't support security, and it is required"));
    // The one left is the first client: taking its address off the list does not close a
    // connection that already exists.
    EXPECT_EQ(1, responder.peer->NumberOfConnections());
}

TEST(PeerSecurityTest, SecuredAttemptsThatCannotStartAreRefused) {
    TestSecurityProvider provider;
    // A public key from one pair with the private key of another. These local pairs must live to
    // the end of the test, since the requests below point into them.
    const KeyPair mismatched{ClientKeys().publicKey, ImpostorKeys().privateKey};
    const KeyPair zeroServer{std::string(TestSecurityProvider::KEY_BYTES, '\0'), ""};
    Peer bare(INITIATOR_GUID, 2, 0);
    Peer secured(INITIATOR_GUID + 1, 2, 0, Secured(&provider, ClientKeys(), false));
    // Not zero in general, as the secured peer may hold objects of its own from its setup. Taking
    // the number after both peers exist lets the final check see only what the failed attempts
    // leave.
    const int live = provider.LiveObjects();
    PublicKey noOwnKeys = KeyRequest(PKM_TWO_WAY_IDENTITY, ServerKeys());
    // Each request starts out complete and has one thing removed or replaced, so the error in its
    // row has a single cause.
    noOwnKeys.myPrivateKey = nullptr;
    PublicKey noServerKey = KeyRequest(PKM_KNOWN_SERVER_KEY, ServerKeys());
    noServerKey.remoteServerPublicKey = nullptr;
    PublicKey badIdentity = KeyRequest(PKM_TWO_WAY_IDENTITY, ServerKeys(), mismatched);
    PublicKey zeroKey = KeyRequest(PKM_KNOWN_SERVER_KEY, zeroServer);
    PublicKey anyKey = KeyRequest(PKM_ACCEPT_ANY_PUBLIC_KEY, ServerKeys());
    const struct {
        const char* name;
        Peer* peer;
        PublicKey* key;
        const char* error;
    } cases[] = {
        {"no provider", &bare, &anyKey, "no security provider is set"},
        {"two-way without the own key pair", &secured, &noOwnKeys,
         "the server key and the own key pair are needed"},
        {"known key without a key", &secured, &noServerKey, "the server key is needed"},
        {"own pair that does not match", &secured, &badIdentity,
         "the own public key is not the private key's"},
        {"all-zero server key", &secured, &zeroKey, "no server key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal comes back from the connect call itself, before any exchange with the other
        // side, so nothing has to listen on the port.
        EXPECT_EQ(CAR_SECURITY_FAILED, c.peer->ConnectTo(9, "", 0, 12, c.key));
        // Matched letter for letter against the logged text: a fixed opening, then the reason
        // given in the row.
        EXPECT_TRUE(c.peer->logger.Contains(
            std::string("security: ClientEasyHandshake initalization failed, error desc: ") + c.error));
        // A refused start must not leave a pending attempt behind, which would otherwise block or
        // confuse a later connect to the same address.
        EXPECT_EQ(CS_NOT_CONNECTED,
                  c.peer->peer->GetConnectionState(AddressOrGUID(SystemAddress("127.0.0.1", 9))));
    }
    // No client handshake is left behind.
    EXPECT_EQ(live, provider.LiveObjects());
}

// --- The secured handshake from a plain socket ---

const std::string MARKER(reinterpret_cast<const char*>(OFFLINE_MESSAGE_DATA_ID),
                         OFFLINE_MESSAGE_DATA_ID_LENGTH);

// Copies the stream out as a datagram. A partly used last byte counts as a whole one: the first
// reply has 577 bits and so becomes 73 bytes.
std::string Bytes(const BitStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetNumberOfBytesUsed());
}

// A view into the string, not a copy: it is valid only while that string lives and is not changed.
const unsigned char* U(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Reads a field of up to eight bytes, most significant byte first: 0x02 0x40 gives 2 * 256 + 64 =
// 576. The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended. The
// caller must see to it that the string reaches to `offset + length`.
uint64_t BigEndianAt(const std::string& bytes, size_t offset, int length) {
    uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<size_t>(i)]);
    }
    return value;
}

class RawSocket : public testsupport::LoopbackUdpSocket {
public:
    SystemAddress Address() const { return SystemAddress("127.0.0.1", Port()); }
};

// The client side of a handshake, made from the provider as a peer would.
class ClientSide {
public:
    // The server key goes in before the challenge is made, because the challenge is tied to it:
    // one made for the impostor's key is refused by a responder holding the server's. The steps
    // use EXPECT because a constructor cannot hold the ASSERT forms.
    ClientSide(TestSecurityProvider& chosen, const KeyPair& server)
        : provider(chosen),
          handshake(chosen.CreateClientHandshake()),
          connection(chosen.CreateConnectionSecurity()),
          challenge(chosen.GetChallengeLength(), '\0') {
        EXPECT_TRUE(handshake->Initialize(U(server.publicKey)));
        EXPECT_TRUE(handshake->SetIdentity(ClientKeys().publicKey.data(), ClientKeys().privateKey.data()));
        EXPECT_TRUE(handshake->GenerateChallenge(reinterpret_cast<unsigned char*>(&challenge[0])));
    }
    // Handshake and connection go back to the provider that made them, so the provider must
    // outlive this object. In the fixture it is a member and does.
    ~ClientSide() {
        provider.ReleaseClientHandshake(handshake);
        provider.ReleaseConnectionSecurity(connection);
    }
    // A copy would hand the same two objects back twice.
    ClientSide(const ClientSide&) = delete;
    ClientSide& operator=(const ClientSide&) = delete;

    TestSecurityProvider& provider;
    // Owned through the raw pointer until the destructor. ProcessAnswer and
    // ProcessAnswerWithIdentity also set up `connection`, so one object of this class serves one
    // handshake.
    ClientHandshake* handshake;
    ConnectionSecurity* connection;
    std::string challenge;
};

// The server side, to answer what a peer's attempt sends.
class ServerSide {
public:
    // The provider makes the cookie issuer and the handshake as a pair and takes them back as a
    // pair, so both are kept although the tests use only the handshake.
    explicit ServerSide(TestSecurityProvider& chosen)
        : provider(chosen), connection(chosen.CreateConnectionSecurity()) {
        EXPECT_TRUE(chosen.CreateServerObjects(&issuer, &handshake));
        EXPECT_TRUE(handshake->Initialize(ServerKeys().publicKey.data(), ServerKeys().privateKey.data()));
    }
    ~ServerSide() {
        provider.ReleaseServerObjects(issuer, handshake);
        provider.ReleaseConnectionSecurity(connection);
    }
    ServerSide(const ServerSide&) = delete;
    ServerSide& operator=(const ServerSide&) = delete;

    // The answer to `challenge`, or empty when the challenge is refused.
    std::string Answer(const std::string& challenge) {
        // Sized beforehand because the provider writes straight into it. On success `connection`
        // is keyed for this client as well, which is what later lets the test open the peer's
        // first sealed datagram.
        std::string answer(provider.GetAnswerLength(), '\0');
        if (!handshake->ProcessChallenge(U(challenge), reinterpret_cast<unsigned char*>(&answer[0]),
                                         connection)) {
            return std::string();
        }
        return answer;
    }

    TestSecurityProvider& provider;
    CookieIssuer* issuer = nullptr;
    ServerHandshake* handshake = nullptr;
    ConnectionSecurity* connection;
};

// Secured layouts (field offsets in bytes).
constexpr size_t REPLY1_COOKIE = 26;
// The cookie takes four bytes, 26 to 29, and the key 32, which puts the MTU at 62.
constexpr size_t REPLY1_KEY = 30;
constexpr size_t REPLY1_MTU = 62;
// The MTU ends at byte 64. One bit and a 64-bit number follow without alignment, 65 bits in all,
// which round up to nine bytes: 64 + 9 = 73.
constexpr size_t REPLY1_BYTES = 73;
// One id byte, the 16-byte marker, the cookie at 17 and the challenge flag at 21 come before it.
// With its 64 bytes the challenge ends at 86.
constexpr size_t REQUEST2_CHALLENGE = 22;
constexpr size_t REQUEST2_ADDRESS = 86;
// Seven bytes of address, two of MTU and eight of guid: 86 + 17 = 103. What comes after this point
// may be missing.
constexpr size_t REQUEST2_GUID_END = 103;
constexpr size_t REQUEST2_BYTES = 112;
// The security bit is alone in byte 34; the answer is written aligned and so starts at the next
// whole byte.
constexpr size_t REPLY2_ANSWER = 35;
constexpr size_t REPLY2_ANSWER_END = 131;
// The 96-byte answer ends at 131, and again 65 loose bits take nine bytes.
constexpr size_t REPLY2_BYTES = 140;

// Builds what a secured responder would send first. The peer accepts it without the last bit and
// number, as the truncation test shows when it sends just the first 64 bytes.
std::string SecuredReply1(uint64_t guid, uint32_t cookie, const std::string& key) {
    BitStream reply;
    reply.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REPLY_1));
    reply.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    reply.Write(guid);
    reply.Write(static_cast<uint8_t>(1));
    reply.Write(cookie);
    reply.WriteAlignedBytes(U(key), static_cast<uint32_t>(key.size()));
    reply.Write(static_cast<uint16_t>(576));
    reply.Write1();
    reply.Write(static_cast<uint64_t>(3));
    return Bytes(reply);
}

// With a null challenge the flag is 0 and no challenge bytes are written, so the later fields move
// up by 64 bytes. The REQUEST2 offsets hold only for a request that has a challenge.
std::string SecuredRequest2(uint32_t cookie, const std::string* challenge, const SystemAddress& responder,
                            uint64_t guid) {
    BitStream request;
    request.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REQUEST_2));
    request.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    request.Write(cookie);
    request.Write(static_cast<uint8_t>(challenge != nullptr ? 1 : 0));
    if (challenge != nullptr) {
        request.WriteAlignedBytes(U(*challenge), static_cast<uint32_t>(challenge->size()));
    }
    request.Write(responder);
    request.Write(static_cast<uint16_t>(576));
    RudpGUID value;
    value.value = guid;
    request.Write(value);
    request.Write1();
    // The handshake id. The peer logs it in hexadecimal with eight digits, so 42 is looked for as
    // 0000002a.
    request.Write(static_cast<uint64_t>(42));
    return Bytes(request);
}

std::string SecuredReply2(uint64_t guid, const SystemAddress& initiator, const std::string& answer) {
    BitStream reply;
    reply.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REPLY_2));
    reply.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    reply.Write(guid);
    reply.Write(initiator);
    reply.Write(static_cast<uint16_t>(576));
    // This bit says that an answer follows. The aligned write after it fills the rest of the byte
    // with zeros, so the whole byte reads 0x80.
    reply.Write1();
    reply.WriteAlignedBytes(U(answer), static_cast<uint32_t>(answer.size()));
    reply.Write1();
    reply.Write(static_cast<uint64_t>(3));
    return Bytes(reply);
}

// A started peer with the test provider whose update thread runs test
// code, fed datagrams from plain sockets.
class SecuredPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use `socket`
        // without checking it again.
        ASSERT_EQ(STARTUP_OK, peer.started);
        socket = peer.peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS);
        ASSERT_NE(nullptr, socket);
    }

    // Hands a datagram to the peer's offline handling on its update thread;
    // answers are on the sender's socket when this returns.
    void Process(const std::string& datagram, const SystemAddress& from) {
        // The closure captures by reference and Run returns only when it is done, so the arguments
        // stay valid. The datagram is handed over in memory: `from` is whatever the test claims,
        // and only the peer's answers go through a real socket.
        runner.Run([&] {
            peer.peer->UpdateThreadRole().Assert();
            bool offline = false;
            ProcessOfflineNetworkPacket(from, datagram.data(), static_cast<int>(datagram.size()), peer.peer,
                                        socket, &offline, GetTimeUS());
        });
    }
    // Looks the record up on the update thread and returns a pointer into the peer's own storage,
    // or null when it finds none. The peer keeps ownership, so a pointer from before later traffic
    // may no longer describe the same connection.
    RudpPeer::RemoteSystemStruct* RecordOf(const SystemAddress& address) {
        RudpPeer::RemoteSystemStruct* record = nullptr;
        runner.Run([&] {
            peer.peer->UpdateThreadRole().Assert();
            record = peer.peer->GetRemoteSystemFromSystemAddress(address, true, true);
        });
        return record;
    }
    // The secured first reply the peer gives `from`.
    std::string Reply1To(RawSocket& from) {
        BitStream probe;
        probe.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REQUEST_1));
        probe.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
        probe.Write(static_cast<uint8_t>(RUDP_PROTOCOL_VERSION));
        probe.Write1();
        // The id field has a fixed 64 bytes. The array starts as zeros and the copy stops one
        // short of the end, so a shorter id is padded and a long one still ends in zero.
        unsigned char id[64] = {};
        std::strncpy(reinterpret_cast<char*>(id), provider.GetSecurityId(), sizeof id - 1);
        probe.WriteAlignedBytes(id, sizeof id);
        // The size of the probe is what it asks for: 548 bytes plus 28 for the IP and UDP headers
        // make the MTU of 576 that the reply must name.
        probe.PadWithZeroToByteLength(548);
        Process(Bytes(probe), from.Address());
        std::string reply;
        // EXPECT, because a function that returns a value cannot hold an ASSERT. If no reply came,
        // the string is returned empty.
        EXPECT_TRUE(from.Receive(&reply));
        return reply;
    }
    SystemAddress Self() const { return socket->GetBoundAddress(); }

    TestSecurityProvider provider;
    // Order matters here: the peer's setup callback uses the provider and this runner, so both are
    // declared before the peer. Destruction runs the other way round and takes the peer down
    // first.
    peertest::UpdateThreadRunner runner;
    // The runner is installed before the peer starts, so its update thread can take test code from
    // the beginning. The responder requires a client key, so a complete connection request has to
    // carry an identity.
    Peer peer{RESPONDER_GUID, 2, 2, [this](RudpPeer* started) {
                  runner.Install(started);
                  Secured(&provider, ServerKeys(), true)(started);
              }};
    RudpSocket2* socket = nullptr;
    RawSocket remote;
};

// Gets a genuine cookie, spends it on four requests with one thing wrong in each, then sends the
// good request. The refusals come first on purpose: they must neither use up the cookie nor leave
// a state that stops the valid client.
TEST_F(SecuredPeerTest, SecondRequestsNeedTheCookieOfTheirAddressAndAChallengeForTheKey) {
    // The update thread uses the server-side objects: they stay.
    peer.peer->DisableSecurity();
    // The proof that the call had no effect is the first reply below, which still carries a cookie
    // and the server's key.
    EXPECT_TRUE(peer.logger.Contains("security: DisableSecurity() ignored: the peer is active"));
    const std::string reply1 = Reply1To(remote);
    ASSERT_EQ(REPLY1_BYTES, reply1.size());
    EXPECT_EQ(ID_OPEN_CONNECTION_REPLY_1, static_cast<unsigned char>(reply1[0]));
    EXPECT_EQ(MARKER, reply1.substr(1, 16));
    EXPECT_EQ(RESPONDER_GUID, BigEndianAt(reply1, 17, 8));
    EXPECT_EQ(1, reply1[25]);
    EXPECT_EQ(ServerKeys().publicKey, reply1.substr(REPLY1_KEY, TestSecurityProvider::KEY_BYTES));
    EXPECT_EQ(576u, BigEndianAt(reply1, REPLY1_MTU, 2));
    // Compared with nothing, since its value is the peer's own choice; it counts only when it is
    // sent back from the same address.
    const uint32_t cookie = static_cast<uint32_t>(BigEndianAt(reply1, REPLY1_COOKIE, 4));

    ClientSide client(provider, ServerKeys());
    // A well-formed challenge from a valid handshake, only for another server key, so it passes
    // the length and cookie checks and fails at the challenge itself.
    ClientSide impostor(provider, ImpostorKeys());
    // Same IP address, different port. Its refusal shows that the cookie covers the port as well.
    RawSocket other;
    const struct {
        const char* name;
        RawSocket* from;
        // Flipping a single bit is enough to make the cookie a forgery.
        uint32_t cookie;
        const std::string* challenge;
        const char* log;
    } refused[] = {
        {"forged cookie", &remote, cookie ^ 0x00010000u, &client.challenge,
         "Processing ID_OPEN_CONNECTION_REQUEST_2 - bad cookie from 127.0.0.1|"},
        {"cookie of another address", &other, cookie, &client.challenge,
         "Processing ID_OPEN_CONNECTION_REQUEST_2 - bad cookie from 127.0.0.1|"},
        {"no challenge", &remote, cookie, nullptr,
         "Processing ID_OPEN_CONNECTION_REQUEST_2 - client 127.0.0.1|"},
        {"challenge for another key", &remote, cookie, &impostor.challenge, "127.0.0.1|"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Process(SecuredRequest2(c.cookie, c.challenge, Self(), RAW_GUID), c.from->Address());
        // A refusal must be silent as well as leave no record: the sender gets no answer, and the
        // peer sets nothing aside for it.
        EXPECT_TRUE(c.from->NothingWaiting());
        EXPECT_EQ(nullptr, RecordOf(c.from->Address()));
        EXPECT_TRUE(peer.logger.Contains(std::string("security: ") + c.log));
    }
    EXPECT_TRUE(peer.logger.Contains("doesn't support security, and it is required"));
    // The last row's log text is very loose, so the full line is checked here, with guid,
    // handshake id and the provider's reason.
    EXPECT_TRUE(
        peer.logger.Contains(" sent bad challenge - connection dropped, ID: " + std::to_string(RAW_GUID) +
                             ", handshakeId: 0000002a, error desc: the challenge was not made for this "
                             "server key"));
    EXPECT_EQ(CS_DISCONNECTED, peer.peer->GetConnectionState(AddressOrGUID(remote.Address())));

    Process(SecuredRequest2(cookie, &client.challenge, Self(), RAW_GUID), remote.Address());
    std::string reply2;
    ASSERT_TRUE(remote.Receive(&reply2));
    ASSERT_EQ(REPLY2_BYTES, reply2.size());
    EXPECT_EQ(ID_OPEN_CONNECTION_REPLY_2, static_cast<unsigned char>(reply2[0]));
    EXPECT_EQ(RESPONDER_GUID, BigEndianAt(reply2, 17, 8));
    BitStream address;
    address.Write(remote.Address());
    // The reply tells the client the address it was seen from. Both sides are compared in stream
    // form, seven bytes long.
    EXPECT_EQ(Bytes(address), reply2.substr(25, 7));
    EXPECT_EQ(576u, BigEndianAt(reply2, 32, 2));
    EXPECT_EQ(0x80, static_cast<unsigned char>(reply2[34]));
    const std::string answer = reply2.substr(REPLY2_ANSWER, REPLY2_ANSWER_END - REPLY2_ANSWER);
    // Only an answer made with the key the client expects passes, so this checks the 96 bytes
    // without the test knowing their layout.
    EXPECT_TRUE(client.handshake->ProcessAnswer(U(answer), client.connection));
    RudpPeer::RemoteSystemStruct* record = RecordOf(remote.Address());
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(record->reliabilityLayer->IsSecured());

    // A repeated request gets the same answer.
    Process(SecuredRequest2(cookie, &client.challenge, Self(), RAW_GUID), remote.Address());
    std::string again;
    ASSERT_TRUE(remote.Receive(&again));
    // The whole datagram is compared, the answer included. A client repeats its request when the
    // reply was lost, and a fresh answer would leave the two sides with different handshakes.
    EXPECT_EQ(reply2, again);
}

TEST_F(SecuredPeerTest, EveryTruncationOfASecondRequestLeavesNoRecord) {
    const uint32_t cookie = static_cast<uint32_t>(BigEndianAt(Reply1To(remote), REPLY1_COOKIE, 4));
    ClientSide client(provider, ServerKeys());
    const std::string request = SecuredRequest2(cookie, &client.challenge, Self(), RAW_GUID);
    ASSERT_EQ(REQUEST2_BYTES, request.size());
    // The cookie and, from 86 bytes on, the challenge are valid, so the cuts show that the peer
    // reads the request to the end of the guid before it makes a record. A cut at 86, for example,
    // has the whole challenge but no address.
    for (size_t length = 1; length < REQUEST2_GUID_END; ++length) {
        SCOPED_TRACE(length);
        Process(request.substr(0, length), remote.Address());
        EXPECT_TRUE(remote.NothingWaiting());
        EXPECT_EQ(nullptr, RecordOf(remote.Address()));
    }
    // Without the handshake id the request is whole.
    Process(request.substr(0, REQUEST2_GUID_END), remote.Address());
    std::string reply2;
    ASSERT_TRUE(remote.Receive(&reply2));
    EXPECT_EQ(ID_OPEN_CONNECTION_REPLY_2, static_cast<unsigned char>(reply2[0]));
    // The same address that was refused at every shorter length is accepted now, so the cut
    // requests have left nothing behind that gets in the way.
    EXPECT_NE(nullptr, RecordOf(remote.Address()));
}

// Completes the cookie and challenge exchange first, because a connection request is judged
// against the connection that exchange set up. Then it feeds the request to the parser at every
// length, once with an altered proof and once whole.
TEST_F(SecuredPeerTest, EveryTruncationOfAConnectionRequestIsRefusedCleanly) {
    const uint32_t cookie = static_cast<uint32_t>(BigEndianAt(Reply1To(remote), REPLY1_COOKIE, 4));
    ClientSide client(provider, ServerKeys());
    Process(SecuredRequest2(cookie, &client.challenge, Self(), RAW_GUID), remote.Address());
    std::string reply2;
    ASSERT_TRUE(remote.Receive(&reply2));
    const std::string answer = reply2.substr(REPLY2_ANSWER, REPLY2_ANSWER_END - REPLY2_ANSWER);
    std::string identity(provider.GetIdentityLength(), '\0');
    // Checks the answer, writes the client's identity and keys `connection` in one step. The proof
    // must come after it, as it is drawn from that connection.
    ASSERT_TRUE(client.handshake->ProcessAnswerWithIdentity(
        U(answer), reinterpret_cast<unsigned char*>(&identity[0]), client.connection));
    std::string proof(provider.GetProofLength(), '\0');
    ASSERT_TRUE(client.connection->GenerateProof(reinterpret_cast<unsigned char*>(&proof[0])));

    // Id, guid and time take 17 bytes, which puts the security byte at 17, the proof at 18 to 49,
    // the identity flag at 50 and the identity from 51 on.
    BitStream built;
    built.Write(static_cast<uint8_t>(ID_CONNECTION_REQUEST));
    built.Write(static_cast<uint64_t>(RAW_GUID));
    built.Write(static_cast<uint64_t>(GetTime()));
    built.Write(static_cast<uint8_t>(1));
    built.WriteAlignedBytes(U(proof), static_cast<uint32_t>(proof.size()));
    built.Write(static_cast<uint8_t>(1));
    built.WriteAlignedBytes(U(identity), static_cast<uint32_t>(identity.size()));
    const std::string request = Bytes(built);
    constexpr size_t PROOF_END = 50;
    ASSERT_EQ(PROOF_END + 1 + identity.size(), request.size());
    std::string wrongProof = request;
    // Offset 20 lies inside the proof, so the request keeps its full length and fails on the
    // proof's value and not on its size.
    wrongProof[20] ^= 1;

    RudpPeer::RemoteSystemStruct* record = RecordOf(remote.Address());
    ASSERT_NE(nullptr, record);
    // All on the update thread in one go, so no update cycle closes the
    // record between two requests.
    std::vector<Mode> modes;
    runner.Run([&] {
        auto parse = [&](const std::string& bytes) {
            peer.peer->UpdateThreadRole().Assert();
            // Set back before each request, because the one before may have marked the record for
            // closing; the mode noted afterwards is then the result of this request alone.
            record->connectMode = Mode::CM_UNVERIFIED;
            peer.peer->ParseConnectionRequestPacket(record, remote.Address(), bytes.data(),
                                                    static_cast<int>(bytes.size()));
            modes.push_back(record->connectMode);
        };
        for (size_t length = 0; length < request.size(); ++length) {
            parse(request.substr(0, length));
        }
        // Noted after all the cuts: the altered request lands at index `request.size()`, the whole
        // one right after it. The whole one goes last to show that none of the refusals has
        // spoiled the connection for the valid client.
        parse(wrongProof);
        parse(request);
    });
    ASSERT_EQ(request.size() + 2, modes.size());
    for (size_t length = 0; length < request.size(); ++length) {
        SCOPED_TRACE(length);
        // Without the security byte the request is ignored; a cut proof or
        // identity (or none) closes the record.
        EXPECT_EQ(length < 18 ? Mode::CM_UNVERIFIED : Mode::CM_DISCONNECT_SILENTLY, modes[length]);
    }
    EXPECT_EQ(Mode::CM_DISCONNECT_SILENTLY, modes[request.size()]);
    EXPECT_EQ(Mode::CM_ACCEPTING, modes[request.size() + 1]);
    EXPECT_TRUE(peer.logger.Contains("security: Invalid proof from 127.0.0.1|"));
    EXPECT_TRUE(peer.logger.Contains(", length invalid"));
    EXPECT_TRUE(peer.logger.Contains("security: Client didn't send identity from 127.0.0.1|"));
    EXPECT_TRUE(peer.logger.Contains("security: Client sent invalid identity from 127.0.0.1|"));
    // The altered proof is logged with a valid length, unlike the cut ones above, so the two
    // failures can be told apart in the log.
    EXPECT_TRUE(peer.logger.Contains("error desc: the proof is not this connection's, length valid"));
    char clientKey[TestSecurityProvider::KEY_BYTES];
    // The key comes from the identity in the whole request, and is known as soon as that request
    // has been accepted.
    ASSERT_TRUE(peer.peer->GetClientPublicKeyFromSystemAddress(remote.Address(), clientKey));
    EXPECT_EQ(ClientKeys().publicKey, std::string(clientKey, sizeof clientKey));
}

// The initiator's side: replies from a plain socket to a secured attempt.
TEST_F(SecuredPeerTest, EveryTruncationOfASecuredReplyStopsTheAttemptCleanly) {
    PublicKey key = KeyRequest(PKM_KNOWN_SERVER_KEY, ServerKeys());
    // The huge interval between attempts keeps a second probe from reaching the socket while the
    // loops below expect silence.
    ASSERT_EQ(CAR_STARTED, peer.peer->Connect("127.0.0.1", remote.Port(), nullptr, 0, &key,
                                              UNASSIGNED_RUDP_GUID, 0, 12, 100000, 0));
    // The first probe went out at once; later ones are an interval away.
    ASSERT_TRUE(peertest::WaitUntil([&] {
        std::string probe;
        return remote.Receive(&probe, 0) && probe[0] == ID_OPEN_CONNECTION_REQUEST_1;
    }));

    // The cookie means nothing to the initiator; it only has to come back unchanged in the second
    // request, at offset 17.
    const std::string reply1 = SecuredReply1(RAW_GUID, 0xC0DEC0DE, ServerKeys().publicKey);
    // Lengths 1 to 63. The peer may not answer until the MTU is complete, and the attempt must
    // survive all of them, since the 64-byte reply after the loop has to work.
    for (size_t length = 1; length < REPLY1_MTU + 2; ++length) {
        SCOPED_TRACE(length);
        Process(reply1.substr(0, length), remote.Address());
        EXPECT_TRUE(remote.NothingWaiting());
    }
    EXPECT_TRUE(peer.logger.Contains("Received invalid ID_OPEN_CONNECTION_REPLY_1 from 127.0.0.1|"));
    Process(reply1.substr(0, REPLY1_MTU + 2), remote.Address());
    std::string request2;
    ASSERT_TRUE(remote.Receive(&request2));
    ASSERT_EQ(REQUEST2_BYTES, request2.size());
    EXPECT_EQ(ID_OPEN_CONNECTION_REQUEST_2, static_cast<unsigned char>(request2[0]));
    EXPECT_EQ(0xC0DEC0DEu, BigEndianAt(request2, 17, 4));
    EXPECT_EQ(1, request2[21]);
    BitStream address;
    address.Write(remote.Address());
    // Each side names the other's address in this exchange: the request carries the one the
    // initiator dialled, here the plain socket's.
    EXPECT_EQ(Bytes(address), request2.substr(REQUEST2_ADDRESS, 7));
    EXPECT_EQ(peer.peer->GetMyGUID().value, BigEndianAt(request2, REQUEST2_GUID_END - 8, 8));
    ServerSide server(provider);
    const std::string answer =
        server.Answer(request2.substr(REQUEST2_CHALLENGE, provider.GetChallengeLength()));
    ASSERT_FALSE(answer.empty());

    const std::string reply2 = SecuredReply2(RAW_GUID, Self(), answer);
    ASSERT_EQ(REPLY2_BYTES, reply2.size());
    // Lengths 1 to 130, the last one a single byte short of the full answer. A cut reply may leave
    // an unverified record but must not end the attempt, so that a good reply can still complete
    // it.
    for (size_t length = 1; length < REPLY2_ANSWER_END; ++length) {
        SCOPED_TRACE(length);
        Process(reply2.substr(0, length), remote.Address());
        RudpPeer::RemoteSystemStruct* record = RecordOf(remote.Address());
        EXPECT_TRUE(record == nullptr || record->connectMode == Mode::CM_UNVERIFIED);
        EXPECT_EQ(CS_PENDING, peer.peer->GetConnectionState(AddressOrGUID(remote.Address())));
    }
    EXPECT_TRUE(
        peer.logger.Contains("security: Processing ID_OPEN_CONNECTION_REPLY_2 - invalid answer from "
                             "127.0.0.1|"));
    std::string forged = reply2;
    // Byte 75 is inside the answer, which runs from 35 to 130. The length stays right, so the
    // reply gets past the size check and fails on the signature.
    forged[REPLY2_ANSWER + 40] ^= 1;
    Process(forged, remote.Address());
    EXPECT_TRUE(peer.logger.Contains("error desc: the answer is not signed with the server key"));
    EXPECT_EQ(CS_PENDING, peer.peer->GetConnectionState(AddressOrGUID(remote.Address())));

    // The bit and number after the answer are left out, and the reply still completes the attempt.
    Process(reply2.substr(0, REPLY2_ANSWER_END), remote.Address());
    RudpPeer::RemoteSystemStruct* record = RecordOf(remote.Address());
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(Mode::CM_CONNECTING, record->connectMode);
    EXPECT_TRUE(peer.logger.Contains("Sent ID_CONNECTION_REQUEST to 127.0.0.1|"));
    // The record the cut replies left (made without security, as they could
    // not say otherwise) now carries the connection secured: the connection
    // request reaches the responder sealed for the answered handshake.
    bool secured = false;
    // Read on the update thread, which by now is working with this record.
    runner.Run([&] { secured = record->reliabilityLayer->IsSecured(); });
    EXPECT_TRUE(secured);
    std::string sealed;
    ASSERT_TRUE(remote.Receive(&sealed));
    // TransformIncoming opens the datagram in place and uses the length both ways: the sealed size
    // goes in, the size of the contents comes out, smaller by the provider's overhead.
    unsigned int length = static_cast<unsigned int>(sealed.size());
    ASSERT_TRUE(server.connection->TransformIncoming(reinterpret_cast<unsigned char*>(&sealed[0]), &length));
    EXPECT_EQ(sealed.size() - provider.GetOverheadBytes(), length);
    // Only the top two bits are fixed, the first set and the second clear; the mask leaves the
    // other six open.
    EXPECT_EQ(0x80, static_cast<unsigned char>(sealed[0]) & 0xC0);
    // The attempt is done, and so is its client handshake.
    EXPECT_EQ(CS_CONNECTING, peer.peer->GetConnectionState(AddressOrGUID(remote.Address())));
}

TEST_F(SecuredPeerTest, RepliesThatDoNotFitTheAttemptAreReported) {
    // A first reply with another key than the one the first gave: accepting
    // any key takes only the first.
    PublicKey anyKey = KeyRequest(PKM_ACCEPT_ANY_PUBLIC_KEY, ServerKeys());
    ASSERT_EQ(CAR_STARTED, peer.peer->Connect("127.0.0.1", remote.Port(), nullptr, 0, &anyKey,
                                              UNASSIGNED_RUDP_GUID, 0, 12, 100000, 0));
    std::string datagram;
    // Takes the first probe off the socket, so that the checks below see only what the hand-made
    // replies cause.
    ASSERT_TRUE(remote.Receive(&datagram));
    // A key the client handshake refuses is not taken.
    Process(SecuredReply1(RAW_GUID, 1, std::string(TestSecurityProvider::KEY_BYTES, '\0')), remote.Address());
    EXPECT_TRUE(remote.NothingWaiting());
    EXPECT_TRUE(peer.logger.Contains(
        "security: ClientEasyHandshake initalization failed, error desc: no server key"));
    // The refused key has not ended the attempt, nor has it been remembered as the first key: this
    // valid one is taken in its place.
    Process(SecuredReply1(RAW_GUID, 1, ServerKeys().publicKey), remote.Address());
    std::string first;
    ASSERT_TRUE(remote.Receive(&first));
    Process(SecuredReply1(RAW_GUID, 1, ServerKeys().publicKey), remote.Address());
    std::string second;
    ASSERT_TRUE(remote.Receive(&second));
    // One challenge for the attempt, so the responder's first answer fits.
    EXPECT_EQ(first, second);
    // By now the attempt is bound to the first accepted key, so another one is reported as a
    // mismatch even in the mode that accepts any key.
    Process(SecuredReply1(RAW_GUID, 1, ImpostorKeys().publicKey), remote.Address());
    EXPECT_TRUE(remote.NothingWaiting());

    // A secured second reply to an attempt without security.
    RawSocket plain;
    // The null key makes this attempt unsecured. It goes to a socket of its own, so the two
    // attempts do not share an address.
    ASSERT_EQ(CAR_STARTED, peer.peer->Connect("127.0.0.1", plain.Port(), nullptr, 0, nullptr,
                                              UNASSIGNED_RUDP_GUID, 0, 12, 100000, 0));
    // The answer is filler. The attempt has no client handshake to check it with, so the security
    // bit alone decides the result.
    Process(SecuredReply2(RAW_GUID, Self(), std::string(provider.GetAnswerLength(), 'a')), plain.Address());

    std::vector<std::string> told;
    // The result is not looked at: if fewer than two packets come in time, the comparison at the
    // end fails and shows which ones did.
    peertest::WaitUntil([&] {
        peer.Drain();
        return peer.kept.size() >= 2;
    });
    for (const Received& packet : peer.kept) {
        told.push_back(packet.bytes);
    }
    // In the order the replies were handed in. The second byte is 0 here, where a responder's
    // refusal carries 1 or 2. The braces are needed to keep it: they make a two-character string
    // that includes the zero.
    const std::vector<std::string> expected = {
        std::string(1, static_cast<char>(ID_SERVER_KEY_MISMATCH)),
        std::string{static_cast<char>(ID_SECURITY_REQUIRED), 0},
    };
    EXPECT_EQ(expected, told);
}

}  // namespace
}  // namespace MorviaRudp
