// Datagrams of secured connections, with the tests' encrypting provider:
// two peers through a relay that sees, alters and replays what they send,
// and the provider's replay window on its own.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/types/MessageIdentifiers.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"
#include "tests/MorviaRudp/peer/SecuredPeerSupport.h"
#include "tests/support/TestSecurityProvider.h"
#include "tests/support/UdpRelay.h"

namespace MorviaRudp {
namespace {

using peertest::Peer;
using peertest::Received;
using testsupport::TestSecurityProvider;
using testsupport::UdpRelay;

constexpr uint64_t INITIATOR_GUID = 0x0202030304040505ull;
constexpr uint64_t RESPONDER_GUID = 0x0808070706060505ull;

using peertest::ClientKeys;
using peertest::Secured;
using peertest::ServerKeys;

std::string UserMessage(const std::string& text) {
    return std::string(1, static_cast<char>(ID_USER_PACKET_ENUM)) + text;
}

void SendTo(Peer& from, Peer& to, const std::string& message, PacketReliability kind) {
    from.peer->Send(message.data(), static_cast<int>(message.size()), HIGH_PRIORITY, kind, 0,
                    AddressOrGUID(to.peer->GetMyGUID()), false);
}

// How many user messages with exactly these bytes `peer` has kept.
size_t CountKept(Peer& peer, const std::string& message) {
    peer.Drain();
    size_t count = 0;
    for (const Received& packet : peer.kept) {
        count += packet.bytes == message ? 1 : 0;
    }
    return count;
}

bool WaitForMessage(Peer& peer, const std::string& message, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (CountKept(peer, message) > 0) {
            return true;
        }
        RudpSleep(1);
    }
    return CountKept(peer, message) > 0;
}

// The initiator's attempt clock when a test drives it: probes go out only
// as the test moves it. Its reads are counted, so that a test can tell the
// probe step has looked at it.
struct HeldAttemptClock {
    static Time Read() {
        const Time now = nowMs.load();
        ++reads;
        return now;
    }
    static inline std::atomic<Time> nowMs{1000};
    static inline std::atomic<int> reads{0};
};

// Two started peers, optionally secured, connected through a relay with
// `policy`; the relay's datagrams pass `rewrite` when given. With `drive`,
// the initiator's attempt is timed by HeldAttemptClock and `drive` runs
// between the connect call and the wait for the connection.
struct Link {
    Link(bool secured, UdpRelay::Policy policy, const std::function<void(Peer&)>& drive = nullptr)
        : responder(RESPONDER_GUID, 2, 2, secured ? Secured(&provider, ServerKeys(), false) : nullptr),
          initiator(INITIATOR_GUID, 2, 0, [this, secured, &drive](RudpPeer* peer) {
              if (drive) {
                  peer->SetConnectionAttemptClock(&HeldAttemptClock::Read);
              }
              if (secured) {
                  Secured(&provider, ClientKeys(), false)(peer);
              }
          }) {
        EXPECT_EQ(STARTUP_OK, responder.started);
        EXPECT_EQ(STARTUP_OK, initiator.started);
        relay.reset(new UdpRelay(responder.Port(), policy));
        PublicKey key;
        key.publicKeyMode = secured ? PKM_KNOWN_SERVER_KEY : PKM_NO_SECURITY;
        key.remoteServerPublicKey = const_cast<char*>(ServerKeys().publicKey.data());
        EXPECT_EQ(CAR_STARTED, initiator.ConnectTo(relay->Port(), "", 0, 12, &key));
        if (drive) {
            drive(initiator);
        }
        connected = initiator.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED) &&
                    responder.WaitFor(ID_NEW_INCOMING_CONNECTION, &incoming);
    }

    TestSecurityProvider provider;
    Peer responder;
    Peer initiator;
    std::unique_ptr<UdpRelay> relay;
    Received incoming;
    bool connected = false;
};

// The probes `peer` sent, of `mtu` bytes or of any size (0).
size_t ProbesSent(Peer& peer, int mtu = 0) {
    return mtu == 0 ? peer.logger.Count("Sent ID_OPEN_CONNECTION_REQUEST_1")
                    : peer.logger.Count("with MTU size " + std::to_string(mtu) + ",");
}

// A drive for Link: the attempt's clock moves one interval at a time until a
// probe of `mtu` bytes is out, then holds, so that the attempt waits for its
// handshake however long that takes and sends no other probe. Before it
// moves, the probe step has looked at the held clock and sent nothing.
std::function<void(Peer&)> HoldAtTheFirstProbeOf(int mtu) {
    return [mtu](Peer& initiator) {
        const int readsAtConnect = HeldAttemptClock::reads.load();
        ASSERT_TRUE(
            peertest::WaitUntil([&] { return HeldAttemptClock::reads.load() >= readsAtConnect + 20; }));
        EXPECT_EQ(0u, ProbesSent(initiator)) << "a probe went out while the clock held";
        int readsAtLine = -1;
        for (int step = 0; step < 13 && ProbesSent(initiator, mtu) == 0; ++step) {
            if (readsAtLine >= 0) {
                // The last probe's send-time check reads the clock after its
                // line: two more reads and the step is done with it, so this
                // move is not taken for a slow send.
                ASSERT_TRUE(
                    peertest::WaitUntil([&] { return HeldAttemptClock::reads.load() >= readsAtLine + 2; }));
            }
            const size_t sent = ProbesSent(initiator);
            HeldAttemptClock::nowMs += 101;
            ASSERT_TRUE(peertest::WaitUntil([&] { return ProbesSent(initiator) > sent; }));
            readsAtLine = HeldAttemptClock::reads.load();
        }
    };
}

// A capture of everything the relay passes, and one-shot changes to the
// next datagram from the initiator that is at least `minBytes` long.
class Tap {
public:
    enum class Change { None, FlipBit, Replay };

    std::function<std::vector<std::string>(bool, const std::string&)> Rewrite() {
        return [this](bool fromServer, const std::string& datagram) {
            std::lock_guard<std::mutex> hold(mutex);
            captured.push_back(datagram);
            const Change change = armed.load();
            if (fromServer || change == Change::None || datagram.size() < minBytes) {
                return std::vector<std::string>{datagram};
            }
            armed.store(Change::None);
            ++changed;
            if (change == Change::Replay) {
                return std::vector<std::string>{datagram, datagram};
            }
            std::string altered = datagram;
            altered[altered.size() / 2] ^= 0x10;
            return std::vector<std::string>{altered};
        };
    }
    void Arm(Change change, size_t atLeast) {
        minBytes = atLeast;
        armed.store(change);
    }
    int Changed() const { return changed.load(); }
    std::vector<std::string> Captured() {
        std::lock_guard<std::mutex> hold(mutex);
        return captured;
    }

private:
    std::mutex mutex;
    std::vector<std::string> captured;
    std::atomic<Change> armed{Change::None};
    std::atomic<size_t> minBytes{0};
    std::atomic<int> changed{0};
};

// Every kind, 0 to 7.
std::vector<PacketReliability> EveryKind() {
    std::vector<PacketReliability> kinds;
    for (int kind = UNRELIABLE; kind < NUMBER_OF_RELIABILITIES; ++kind) {
        kinds.push_back(static_cast<PacketReliability>(kind));
    }
    return kinds;
}

bool IsReliable(PacketReliability kind) {
    return kind != UNRELIABLE && kind != UNRELIABLE_SEQUENCED && kind != UNRELIABLE_WITH_ACK_RECEIPT;
}

TEST(PeerSecuredDatagramTest, EveryKindArrivesThroughALossyRelayAndNothingLeavesInTheClear) {
    const struct { bool secured; } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secured ? "secured" : "unsecured, the capture's control");
        Tap tap;
        UdpRelay::Policy policy;
        policy.seed = 20261216;
        policy.dropRate = 0.05;
        policy.duplicateRate = 0.05;
        policy.delayRate = 0.05;
        policy.rewrite = tap.Rewrite();
        Link link(c.secured, policy);
        ASSERT_TRUE(link.connected);

        const std::string marker = "plain text that must not be seen on the wire #";
        std::vector<std::string> sent;
        for (int way = 0; way < 2; ++way) {
            Peer& from = way == 0 ? link.initiator : link.responder;
            Peer& to = way == 0 ? link.responder : link.initiator;
            for (PacketReliability kind : EveryKind()) {
                const std::string message =
                    UserMessage(marker + std::to_string(way) + "." + std::to_string(kind));
                sent.push_back(message);
                SendTo(from, to, message, kind);
                // Unreliable kinds may be lost: sent again until one arrives.
                for (int round = 0; !IsReliable(kind) && round < 20; ++round) {
                    if (WaitForMessage(to, message, std::chrono::milliseconds(300))) {
                        break;
                    }
                    SendTo(from, to, message, kind);
                }
            }
            for (PacketReliability kind : EveryKind()) {
                const std::string& message = sent[static_cast<size_t>(way) * 8 + kind];
                SCOPED_TRACE(message);
                ASSERT_TRUE(peertest::WaitUntil([&] { return CountKept(to, message) > 0; }));
                if (IsReliable(kind)) {
                    EXPECT_EQ(1u, CountKept(to, message));
                }
            }
        }

        size_t inTheClear = 0;
        const std::vector<std::string> captured = tap.Captured();
        for (const std::string& datagram : captured) {
            inTheClear += datagram.find(marker) != std::string::npos ? 1 : 0;
        }
        EXPECT_GT(captured.size(), 20u);
        EXPECT_EQ(!c.secured, inTheClear > 0) << inTheClear << " of " << captured.size();
        if (c.secured) {
            EXPECT_GT(link.provider.DatagramsSealed(), 20);
        }
    }
}

TEST(PeerSecuredDatagramTest, AnAlteredDatagramIsNotDeliveredAndTheSenderResendsIt) {
    Tap tap;
    UdpRelay::Policy policy;
    policy.rewrite = tap.Rewrite();
    Link link(true, policy, HoldAtTheFirstProbeOf(1000));
    ASSERT_TRUE(link.connected);
    const int refusedBefore = link.provider.UnauthenticRefused();

    const std::string message = UserMessage(std::string(300, 'r'));
    tap.Arm(Tap::Change::FlipBit, 300);
    SendTo(link.initiator, link.responder, message, RELIABLE_ORDERED);
    ASSERT_TRUE(peertest::WaitUntil([&] { return CountKept(link.responder, message) > 0; }));
    EXPECT_EQ(1, tap.Changed());
    EXPECT_EQ(refusedBefore + 1, link.provider.UnauthenticRefused());
    EXPECT_EQ(1u, CountKept(link.responder, message));

    // The connection carries on both ways.
    const std::string after = UserMessage("after the altered one");
    SendTo(link.initiator, link.responder, after, RELIABLE_ORDERED);
    SendTo(link.responder, link.initiator, after, RELIABLE_ORDERED);
    EXPECT_TRUE(peertest::WaitUntil([&] { return CountKept(link.responder, after) == 1; }));
    EXPECT_TRUE(peertest::WaitUntil([&] { return CountKept(link.initiator, after) == 1; }));
    EXPECT_EQ(1, link.responder.peer->NumberOfConnections());
}

TEST(PeerSecuredDatagramTest, AReplayedDatagramIsRefusedBeforeTheReliabilityLayer) {
    Tap tap;
    UdpRelay::Policy policy;
    policy.rewrite = tap.Rewrite();
    Link link(true, policy, HoldAtTheFirstProbeOf(1000));
    ASSERT_TRUE(link.connected);
    const int replaysBefore = link.provider.ReplaysRefused();

    // An unreliable message: a replay that reached the layer would be
    // delivered twice.
    const std::string message = UserMessage(std::string(300, 'u'));
    tap.Arm(Tap::Change::Replay, 300);
    SendTo(link.initiator, link.responder, message, UNRELIABLE);
    ASSERT_TRUE(peertest::WaitUntil([&] { return link.provider.ReplaysRefused() > replaysBefore; }));
    EXPECT_EQ(1, tap.Changed());
    const std::string after = UserMessage("after the replay");
    SendTo(link.initiator, link.responder, after, RELIABLE_ORDERED);
    ASSERT_TRUE(peertest::WaitUntil([&] { return CountKept(link.responder, after) == 1; }));
    EXPECT_EQ(1u, CountKept(link.responder, message));
    EXPECT_EQ(replaysBefore + 1, link.provider.ReplaysRefused());
}

TEST(PeerSecuredDatagramTest, LargeSplitMessagesArriveWholeWithinTheReducedBudget) {
    // The relay drops anything longer than a 576-byte MTU allows, so the
    // connection settles on 576 and every secured datagram must fit it with
    // the provider's overhead.
    UdpRelay::Policy policy;
    policy.maxDatagramBytes = 576 - 28;
    // The attempt holds at its first 576-byte probe while the secured
    // handshake runs, however slowly.
    Link link(true, policy, HoldAtTheFirstProbeOf(576));
    ASSERT_TRUE(link.connected);
    EXPECT_EQ(576, link.responder.peer->GetMTUSize(link.incoming.address));
    // Twelve attempts: a third at each larger size first.
    EXPECT_EQ(4u, ProbesSent(link.initiator, 1000));
    EXPECT_EQ(4u, ProbesSent(link.initiator, 800));
    EXPECT_EQ(1u, ProbesSent(link.initiator, 576));

    std::string large = UserMessage("");
    for (int i = 0; large.size() < 200000; ++i) {
        large += static_cast<char>(i * 7 + i / 251);
    }
    SendTo(link.initiator, link.responder, large, RELIABLE_ORDERED);
    SendTo(link.responder, link.initiator, large, RELIABLE);
    Received got;
    ASSERT_TRUE(link.responder.WaitFor(ID_USER_PACKET_ENUM, &got));
    EXPECT_TRUE(got.bytes == large);
    ASSERT_TRUE(link.initiator.WaitFor(ID_USER_PACKET_ENUM, &got));
    EXPECT_TRUE(got.bytes == large);
    EXPECT_EQ(0, link.provider.UnauthenticRefused());
}

}  // namespace
}  // namespace MorviaRudp
