#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"

namespace MorviaRudp {
namespace {

using peertest::AllocationTracker;
using peertest::CapturingLogger;
using peertest::Peer;
using peertest::TestThreadFactory;
using peertest::WaitForPacket;
using peertest::WaitUntil;

constexpr uint64_t RESPONDER_GUID = 0x5151;
constexpr uint64_t INITIATOR_GUID = 0x6161;

RudpPeer* StartLoopbackPeer(TestThreadFactory& factory) {
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    SocketDescriptor descriptor(0, "127.0.0.1");
    EXPECT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    return peer;
}

std::string Message(int index) {
    return std::string(1, static_cast<char>(ID_USER_PACKET_ENUM)) + "held " + std::to_string(index) +
           std::string(static_cast<size_t>(index) * 40, static_cast<char>('a' + index));
}

// Packets the application holds when the peer shuts down stay readable and
// are handed back afterwards; the pool's pages go with the last of them.
TEST(PeerPacketLifetimeTest, HeldPacketsOutliveShutdownAndTheirPagesGoWithTheLast) {
    AllocationTracker tracker;
    TestThreadFactory factory;
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    SocketDescriptor descriptor(0, "127.0.0.1");
    // What a stopped peer keeps after a run in which no packet was held and
    // a datagram came in (a ping to itself, answered): the receive path's
    // queues keep their room, so a stray datagram in a later run adds none.
    ASSERT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    const std::string first = Message(5);
    peer->SendLoopback(first.data(), static_cast<int>(first.size()));
    peer->DeallocatePacket(WaitForPacket(peer));
    ASSERT_TRUE(peer->Ping("127.0.0.1", peer->GetMyBoundAddress().GetPort(), false));
    // The ping is handed out too, then the pong.
    for (unsigned char id = 0; id != ID_OFFLINE_PONG;) {
        Packet* packet = WaitForPacket(peer);
        ASSERT_NE(nullptr, packet);
        id = packet->data[0];
        peer->DeallocatePacket(packet);
    }
    peer->Shutdown(0, 0, LOW_PRIORITY);
    const size_t idle = tracker.Outstanding();

    ASSERT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    constexpr int HELD = 3;
    std::vector<Packet*> held;
    for (int i = 0; i < HELD; ++i) {
        const std::string message = Message(i);
        peer->SendLoopback(message.data(), static_cast<int>(message.size()));
        held.push_back(WaitForPacket(peer));
        ASSERT_NE(nullptr, held.back());
    }
    peer->Shutdown(0, 0, LOW_PRIORITY);
    EXPECT_GT(tracker.Outstanding(), idle);
    for (int i = 0; i < HELD; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Message(i), peertest::PacketBytes(held[static_cast<size_t>(i)]));
        peer->DeallocatePacket(held[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(idle, tracker.Outstanding());

    // The pool serves the next run as before.
    ASSERT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    const std::string again = Message(4);
    peer->SendLoopback(again.data(), static_cast<int>(again.size()));
    Packet* packet = WaitForPacket(peer);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(again, peertest::PacketBytes(packet));
    peer->DeallocatePacket(packet);
    RudpPeerInterface::DestroyInstance(peer);
}

// A plugin that shuts the peer down from OnReceive: Receive still hands the
// packet out, whole, and it is deallocated afterwards.
class ShutdownOnReceive : public PluginInterface2 {
public:
    explicit ShutdownOnReceive(RudpPeerInterface* peer) : peer(peer) {}
    PluginReceiveResult OnReceive(Packet*) override {
        peer->Shutdown(0, 0, LOW_PRIORITY);
        return RR_CONTINUE_PROCESSING;
    }

private:
    RudpPeerInterface* peer;
};

TEST(PeerPacketLifetimeTest, PluginShutsDownFromOnReceive) {
    AllocationTracker tracker;
    TestThreadFactory factory;
    RudpPeer* peer = StartLoopbackPeer(factory);
    ShutdownOnReceive plugin(peer);
    peer->AttachPlugin(&plugin);
    const std::string message = Message(7);
    peer->SendLoopback(message.data(), static_cast<int>(message.size()));
    Packet* packet = WaitForPacket(peer);
    ASSERT_NE(nullptr, packet);
    EXPECT_FALSE(peer->IsActive());
    EXPECT_EQ(message, peertest::PacketBytes(packet));
    peer->DeallocatePacket(packet);
    peer->DetachPlugin(&plugin);
    RudpPeerInterface::DestroyInstance(peer);
    EXPECT_EQ(0u, tracker.Outstanding());
}

// Each line it is given after it was retired is counted: a call that
// reached it after the SetLogger that replaced it had returned.
class RetiringLogger : public LoggerInterface {
public:
    void Log(LogLevel, const char* text) override {
        Check();
        lines.fetch_add(1);
        if (std::strncmp(text, "reliability[", 12) == 0) {
            layerLines.fetch_add(1);
        }
    }
    bool ShouldLog(LogLevel) override {
        Check();
        return true;
    }
    void Check() {
        if (retired.load()) {
            lateCalls.fetch_add(1);
        }
    }

    std::atomic<bool> retired{false};
    std::atomic<unsigned> lines{0};
    std::atomic<unsigned> layerLines{0};
    std::atomic<unsigned> lateCalls{0};
};

// Two connected peers with a stream of reliable messages from the initiator,
// so that the responder's update thread and layer log all along. The sender
// drains the initiator, unless the test reads what it receives.
class LoggedTraffic {
public:
    explicit LoggedTraffic(bool drainInitiator = true) {
        EXPECT_EQ(STARTUP_OK, initiator.started);
        EXPECT_EQ(STARTUP_OK, responder.started);
        EXPECT_EQ(CAR_STARTED, initiator.ConnectTo(responder.Port()));
        EXPECT_TRUE(initiator.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
        EXPECT_TRUE(responder.WaitFor(ID_NEW_INCOMING_CONNECTION));
        sender = std::thread([this, drainInitiator] {
            const AddressOrGUID target(responder.peer->GetMyGUID());
            const char message[] = {static_cast<char>(ID_USER_PACKET_ENUM), 1, 2, 3};
            while (!stop.load()) {
                initiator.peer->Send(message, sizeof message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target,
                                     false);
                if (drainInitiator) {
                    initiator.Drain();
                }
                RudpSleep(1);
            }
        });
    }
    ~LoggedTraffic() {
        stop = true;
        sender.join();
    }
    void DrainResponder() {
        while (Packet* packet = responder.peer->Receive()) {
            responder.peer->DeallocatePacket(packet);
        }
    }

    Peer initiator{INITIATOR_GUID, 2, 0};
    Peer responder{RESPONDER_GUID, 2, 2};
    std::atomic<bool> stop{false};
    std::thread sender;
};

// SetLogger on a running peer, between two loggers and none: once it has
// returned, no call reaches the logger it replaced, and the layers already
// built log to the new one.
TEST(PeerLoggerChangeTest, NoCallReachesTheReplacedLoggerAndTheLayersFollow) {
    LoggedTraffic traffic;
    RudpPeer* peer = traffic.responder.peer;
    RetiringLogger loggers[2];
    RetiringLogger* installed = nullptr;
    constexpr int ROUNDS = 60;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        // Every third round turns logging off.
        RetiringLogger* next = round % 3 == 2 ? nullptr : &loggers[round % 2];
        if (next != nullptr) {
            next->retired = false;
        }
        const unsigned layerLinesBefore = next != nullptr ? next->layerLines.load() : 0;
        peer->SetLogger(next);
        if (installed != nullptr) {
            installed->retired = true;
        }
        installed = next;
        if (next != nullptr) {
            // The layer of the connection, built before this change, logs to it.
            ASSERT_TRUE(WaitUntil([&] {
                traffic.DrainResponder();
                return next->layerLines.load() > layerLinesBefore;
            }));
        }
    }
    peer->SetLogger(nullptr);
    for (RetiringLogger& logger : loggers) {
        logger.retired = true;
        EXPECT_GT(logger.lines.load(), 0u);
    }
    traffic.DrainResponder();
    EXPECT_EQ(0u, loggers[0].lateCalls.load());
    EXPECT_EQ(0u, loggers[1].lateCalls.load());
}

// SetLoggerInterfaceForReliabilityLayers reaches the layers already built,
// and only them.
TEST(PeerLoggerChangeTest, LayersLoggerAloneReachesTheBuiltLayers) {
    LoggedTraffic traffic;
    RudpPeer* peer = traffic.responder.peer;
    RetiringLogger layers;
    peer->SetLoggerInterfaceForReliabilityLayers(&layers);
    ASSERT_TRUE(WaitUntil([&] {
        traffic.DrainResponder();
        return layers.layerLines.load() > 0;
    }));
    peer->SetLoggerInterfaceForReliabilityLayers(nullptr);
    layers.retired = true;
    EXPECT_EQ(layers.lines.load(), layers.layerLines.load());
    // The peer's own logger stayed.
    EXPECT_EQ(&traffic.responder.logger, peer->logger.GetLoggerInterface());
    traffic.DrainResponder();
    EXPECT_EQ(0u, layers.lateCalls.load());
}

// A log call that stays inside the old logger until SetLogger on another
// thread waits for it: SetLogger returns only after that call has left.
class LeavingLogger : public CapturingLogger {
public:
    void Log(LogLevel level, const char* text) override {
        CapturingLogger::Log(level, text);
        if (hook != nullptr && !entered.exchange(true)) {
            sawWaitingChange = WaitUntil([this] { return hook->ChangesWaiting() > 0; });
            left = true;
        }
    }

    LoggerHook* hook = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    bool sawWaitingChange = false;
};

TEST(PeerLoggerChangeTest, SetLoggerWaitsForACallInsideTheOldLogger) {
    Peer peer(RESPONDER_GUID, 2, 0);
    ASSERT_EQ(STARTUP_OK, peer.started);
    LeavingLogger old;
    peer.peer->SetLogger(&old);
    old.hook = &peer.peer->logger.Hook();
    std::thread caller([&] { peer.peer->logger.Info("inside the old logger"); });
    ASSERT_TRUE(WaitUntil([&] { return old.entered.load(); }));
    CapturingLogger next;
    peer.peer->SetLogger(&next);
    const bool leftBeforeReturn = old.left.load();
    caller.join();
    EXPECT_TRUE(old.sawWaitingChange);
    EXPECT_TRUE(leftBeforeReturn);
    peer.peer->SetLogger(nullptr);
}

// A logger whose Log changes the logger: refused, with one Warning.
class ChangingLogger : public CapturingLogger {
public:
    void Log(LogLevel level, const char* text) override {
        CapturingLogger::Log(level, text);
        if (!tried.exchange(true)) {
            peer->SetLogger(&other);
        }
    }

    RudpPeerInterface* peer = nullptr;
    std::atomic<bool> tried{false};
    CapturingLogger other;
};

TEST(PeerLoggerChangeTest, SetLoggerFromInsideALogCallIsRefused) {
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    ChangingLogger logger;
    logger.peer = peer;
    peer->SetLogger(&logger);
    peer->logger.Info("first line");
    EXPECT_EQ(1u, logger.Count("SetLogger() refused: called from inside a log call"));
    EXPECT_EQ(&logger, peer->logger.GetLoggerInterface());
    EXPECT_FALSE(logger.other.Contains(""));
    RudpPeerInterface::DestroyInstance(peer);
}

// Blocks its first Log until released: a call that stays inside the logger.
class BlockingLogger : public CapturingLogger {
public:
    void Log(LogLevel level, const char* text) override {
        CapturingLogger::Log(level, text);
        std::unique_lock<std::mutex> lock(mutex);
        if (!entered) {
            entered = true;
            changed.notify_all();
            released = changed.wait_for(lock, std::chrono::seconds(60), [this] { return release; });
        }
    }
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    bool released = false;
};

struct UpdateCallChange {
    RudpPeer* peer;
    CapturingLogger* next;
    BlockingLogger* blocking;
    std::atomic<bool> done{false};
};

void ChangeLoggerOnUpdateThread(RudpPeerInterface*, void* data) {
    UpdateCallChange* change = static_cast<UpdateCallChange*>(data);
    if (change->done.load()) {
        return;
    }
    change->peer->SetLogger(change->next);
    change->peer->logger.Info("after the change");
    // Done before the release: the test reads it once the caller's log call
    // has left.
    change->done = true;
    // Lets the caller's log call leave only once the change is made.
    change->blocking->Release();
}

// SetLogger from the user update call applies at once: it does not wait for
// a caller's thread that is inside the old logger (which here waits for it).
TEST(PeerLoggerChangeTest, SetLoggerFromTheUpdateCallAppliesAtOnce) {
    TestThreadFactory factory;
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    BlockingLogger blocking;
    CapturingLogger next;
    peer->SetLogger(&blocking);
    UpdateCallChange change{peer, &next, &blocking};
    std::thread caller([&] { peer->logger.Info("inside the old logger"); });
    ASSERT_TRUE(blocking.WaitEntered());
    SocketDescriptor descriptor(0, "127.0.0.1");
    ASSERT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    peer->SetUserUpdateThread(&ChangeLoggerOnUpdateThread, &change);
    caller.join();
    EXPECT_TRUE(blocking.released);
    EXPECT_TRUE(change.done.load());
    EXPECT_TRUE(next.Contains("after the change"));
    EXPECT_FALSE(blocking.Contains("after the change"));
    peer->SetUserUpdateThread(nullptr, nullptr);
    RudpPeerInterface::DestroyInstance(peer);
}

// The user update call and its data change together: each function is
// only ever called with its own data.
struct PairCheck {
    std::atomic<unsigned> calls{0};
    std::atomic<unsigned> mismatches{0};
};
PairCheck pairChecks[2];

template <int WHICH>
void CheckPair(RudpPeerInterface*, void* data) {
    pairChecks[WHICH].calls.fetch_add(1);
    if (data != &pairChecks[WHICH]) {
        pairChecks[WHICH].mismatches.fetch_add(1);
    }
}

TEST(PeerUpdateThreadCallTest, UserUpdateCallChangesAsOnePair) {
    TestThreadFactory factory;
    RudpPeer* peer = StartLoopbackPeer(factory);
    RudpPeerInterface::UserUpdateThread functions[2] = {&CheckPair<0>, &CheckPair<1>};
    constexpr int ROUNDS = 40;
    for (int round = 0; round < ROUNDS; ++round) {
        const int which = round % 2;
        const unsigned before = pairChecks[which].calls.load();
        peer->SetUserUpdateThread(functions[which], &pairChecks[which]);
        ASSERT_TRUE(WaitUntil([&] { return pairChecks[which].calls.load() > before; }));
    }
    peer->SetUserUpdateThread(nullptr, nullptr);
    RudpPeerInterface::DestroyInstance(peer);
    EXPECT_EQ(0u, pairChecks[0].mismatches.load());
    EXPECT_EQ(0u, pairChecks[1].mismatches.load());
}

void ShutdownOnUpdateThread(RudpPeerInterface* peer, void* calls) {
    static_cast<std::atomic<unsigned>*>(calls)->fetch_add(1);
    peer->Shutdown(100, 0, LOW_PRIORITY);
}

// Shutdown on the update thread asks it to stop and returns, with one
// Warning; the owner's next Shutdown finishes and the peer starts again.
TEST(PeerUpdateThreadCallTest, ShutdownOnTheUpdateThreadStopsItAndTheOwnerFinishes) {
    TestThreadFactory factory;
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    CapturingLogger logger;
    peer->SetLogger(&logger);
    std::atomic<unsigned> calls{0};
    peer->SetUserUpdateThread(&ShutdownOnUpdateThread, &calls);
    SocketDescriptor descriptor(0, "127.0.0.1");
    ASSERT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    ASSERT_TRUE(WaitUntil([&] { return !peer->IsActive(); }));
    ASSERT_TRUE(WaitUntil([&] { return logger.Contains("Shutdown() called on the update thread"); }));
    peer->Shutdown(0, 0, LOW_PRIORITY);
    EXPECT_EQ(1u, calls.load());
    EXPECT_EQ(1u, logger.Count("Shutdown() called on the update thread"));

    peer->SetUserUpdateThread(nullptr, nullptr);
    ASSERT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    const std::string message = Message(2);
    peer->SendLoopback(message.data(), static_cast<int>(message.size()));
    Packet* packet = WaitForPacket(peer);
    ASSERT_NE(nullptr, packet);
    peer->DeallocatePacket(packet);
    RudpPeerInterface::DestroyInstance(peer);
}

// Where a test makes its call on the peer's own threads: the user update
// call (the update thread) or the datagram handler (a receive thread). The
// handler has no data of its own, so the armed call is a global.
struct PeerThreadCall {
    RudpPeer* peer = nullptr;
    // Shutdown(500) while set; else one Startup, its result kept.
    std::atomic<bool> stopping{false};
    std::atomic<bool> starting{false};
    std::atomic<unsigned> returned{0};
    std::atomic<int> startResult{-1};
    SocketDescriptor descriptor{0, "127.0.0.1"};
    TestThreadFactory* factory = nullptr;

    void Make() {
        if (stopping.load()) {
            peer->Shutdown(500, 0, LOW_PRIORITY);
            returned.fetch_add(1);
        } else if (starting.exchange(false)) {
            startResult = peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0, factory);
            returned.fetch_add(1);
        }
    }
};
PeerThreadCall peerThreadCall;

void CallFromUpdateThread(RudpPeerInterface*, void*) {
    peerThreadCall.Make();
}

bool CallFromDatagramHandler(RS2RecvStruct*) {
    peerThreadCall.Make();
    return true;
}

enum class PeerThread { UPDATE, RECEIVE };

// A responder connected to an initiator that keeps sending to it, with the
// armed call installed on the responder's `where` thread.
class ConnectedResponder : public LoggedTraffic {
public:
    explicit ConnectedResponder(PeerThread where) : LoggedTraffic(false) {
        peerThreadCall.peer = responder.peer;
        peerThreadCall.factory = &responder.factory;
        peerThreadCall.returned = 0;
        peerThreadCall.startResult = -1;
        if (where == PeerThread::UPDATE) {
            responder.peer->SetUserUpdateThread(&CallFromUpdateThread, nullptr);
        } else {
            responder.peer->SetIncomingDatagramEventHandler(&CallFromDatagramHandler);
        }
    }
    ~ConnectedResponder() { Disarm(); }
    void Disarm() {
        peerThreadCall.stopping = false;
        peerThreadCall.starting = false;
        responder.peer->SetUserUpdateThread(nullptr, nullptr);
        responder.peer->SetIncomingDatagramEventHandler(nullptr);
    }
};

constexpr const char* STOP_ASKED = "Shutdown() called on the update thread or a receive thread";

// Shutdown(500) on the peer's own thread returns at once with one Warning;
// the owner's next Shutdown(0) or Startup finishes the stop: the remote is
// told (not left to its time-out), and a Startup begins with a fresh table.
TEST(PeerUpdateThreadCallTest, AStopOnThePeersThreadsIsFinishedByTheOwnersNextCall) {
    const struct {
        const char* name;
        PeerThread where;
        bool restart;
    } cases[] = {
        {"update thread, then Shutdown", PeerThread::UPDATE, false},
        {"update thread, then Startup", PeerThread::UPDATE, true},
        {"datagram handler, then Shutdown", PeerThread::RECEIVE, false},
        {"datagram handler, then Startup", PeerThread::RECEIVE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedResponder connected(c.where);
        RudpPeer* peer = connected.responder.peer;
        peerThreadCall.stopping = true;
        ASSERT_TRUE(WaitUntil([&] { return peerThreadCall.returned.load() > 0; }));
        EXPECT_FALSE(peer->IsActive());
        // Repeated on the receive thread meanwhile: still one Warning.
        RudpSleep(50);
        connected.Disarm();
        EXPECT_EQ(1u, connected.responder.logger.Count(STOP_ASKED));
        if (c.restart) {
            SocketDescriptor descriptor(0, "127.0.0.1");
            ASSERT_EQ(STARTUP_OK, peer->Startup(2, &descriptor, 1, UNASSIGNED_RUDP_GUID, 0,
                                                &connected.responder.factory));
            EXPECT_TRUE(peer->IsActive());
            EXPECT_EQ(0, peer->NumberOfConnections());
            EXPECT_EQ(CS_NOT_CONNECTED, peer->GetConnectionState(AddressOrGUID(connected.initiator.peer->GetMyGUID())));
        } else {
            peer->Shutdown(0, 0, LOW_PRIORITY);
            EXPECT_FALSE(peer->IsActive());
            EXPECT_EQ(0u, peer->GetMaximumNumberOfPeers());
        }
        // Told, or else left to its time-out.
        unsigned char end = 0;
        ASSERT_TRUE(WaitUntil([&] {
            connected.initiator.Drain();
            for (const peertest::Received& kept : connected.initiator.kept) {
                if (kept.id == ID_DISCONNECTION_NOTIFICATION || kept.id == ID_CONNECTION_DROPPED) {
                    end = kept.id;
                    return true;
                }
            }
            return false;
        }));
        EXPECT_EQ(ID_DISCONNECTION_NOTIFICATION, end);
    }
}

// Startup on the peer's own threads is refused with one Warning, and the
// running peer keeps its connection.
TEST(PeerUpdateThreadCallTest, StartupOnThePeersThreadsIsRefused) {
    for (PeerThread where : {PeerThread::UPDATE, PeerThread::RECEIVE}) {
        SCOPED_TRACE(where == PeerThread::UPDATE ? "update thread" : "datagram handler");
        ConnectedResponder connected(where);
        peerThreadCall.starting = true;
        ASSERT_TRUE(WaitUntil([&] { return peerThreadCall.returned.load() > 0; }));
        EXPECT_EQ(STARTUP_ON_PEER_THREAD, peerThreadCall.startResult.load());
        EXPECT_EQ(1u, connected.responder.logger.Count("Startup() refused: called on the update thread"));
        EXPECT_TRUE(connected.responder.peer->IsActive());
        EXPECT_EQ(1, connected.responder.peer->NumberOfConnections());
    }
}

// A user update call that is still running when the test asks for the pair
// to change: it lingers a while once the change has begun.
struct LingeringCall {
    std::atomic<bool> entered{false};
    std::atomic<bool> changing{false};
    std::atomic<bool> left{false};
};

void Linger(RudpPeerInterface*, void* data) {
    LingeringCall* call = static_cast<LingeringCall*>(data);
    if (call->entered.exchange(true)) {
        return;
    }
    WaitUntil([call] { return call->changing.load(); });
    RudpSleep(50);
    call->left = true;
}

// SetUserUpdateThread returns only once the call into the old pair has
// returned, so the old data may then be freed.
TEST(PeerUpdateThreadCallTest, ChangingTheUserCallWaitsForTheRunningCall) {
    TestThreadFactory factory;
    RudpPeer* peer = StartLoopbackPeer(factory);
    LingeringCall* call = new LingeringCall;
    peer->SetUserUpdateThread(&Linger, call);
    ASSERT_TRUE(WaitUntil([&] { return call->entered.load(); }));
    call->changing = true;
    peer->SetUserUpdateThread(nullptr, nullptr);
    EXPECT_TRUE(call->left.load());
    delete call;
    RudpPeerInterface::DestroyInstance(peer);
}

}  // namespace
}  // namespace MorviaRudp
