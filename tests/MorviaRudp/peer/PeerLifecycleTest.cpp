/*
 * Follows a peer from Startup through use to Shutdown and destruction, checking results, leftovers
 * and restarts. The memory tests declare the tracker first, measure a started peer against a
 * baseline, and compare the counts once background work has settled. Others provoke refused
 * startups, abandoned socket queries and reads that race with closing records. A recording plugin
 * checks the order of the host's callbacks.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"
#include "tests/support/OpenDescriptors.h"

namespace MorviaRudp {
namespace {

using peertest::AllocationTracker;
using peertest::TestThreadFactory;

// A plain UDP receiver on 127.0.0.1, independent of the library.
class PlainReceiver {
public:
    // Binds to a port the system chooses and reads it back, so a test can address the receiver
    // through `port` at once.
    PlainReceiver() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        // Zeroing the structure leaves the port at 0, which asks bind for a free one.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        // getsockname reads this as the buffer size and overwrites it with the size used, so it
        // must be set beforehand.
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        // A lost datagram ends the wait after 60 seconds instead of hanging the test run.
        timeval timeout{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~PlainReceiver() { close(fd); }
    // Returns one datagram, since each recv on a UDP socket takes exactly one. A timeout or an
    // error gives an empty string, and anything beyond 2048 bytes would be cut off.
    std::string ReceiveOne() {
        char buffer[2048];
        const ssize_t bytes = recv(fd, buffer, sizeof buffer, 0);
        return bytes > 0 ? std::string(buffer, static_cast<size_t>(bytes)) : std::string();
    }

    int fd;
    unsigned short port = 0;
};

// Uses the peer only as the owner of a socket: raw sends, no connection. The inner scope ends
// before the final count, so the list and the peer are gone by then.
TEST(PeerLifecycleTest, SyslogCallSequenceLeavesNoAllocationBehind) {
    AllocationTracker tracker;
    TestThreadFactory factory;
    PlainReceiver receiver;
    {
        RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
        ASSERT_NE(nullptr, peer);
        SocketDescriptor descriptor(0, "0.0.0.0");
        ASSERT_EQ(STARTUP_OK, peer->Startup(1, &descriptor, 1, UNASSIGNED_RUDP_GUID, -99999, &factory));
        // The priority passed in was -99999, yet the factory must be asked for 1000; an ordinary
        // value such as 5 arrives unchanged, as a later test shows.
        for (int priority : factory.Priorities()) {
            EXPECT_EQ(1000, priority);  // the receive thread and the update thread
        }
        // The loop above would also pass on an empty list, so the count is pinned separately.
        EXPECT_EQ(2u, factory.Priorities().size());

        RudpSocket2* socket = peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS);
        ASSERT_NE(nullptr, socket);
        EXPECT_NE(0, socket->GetBoundAddress().GetPort());

        // 24 characters of header and 900 of filler make 924 bytes, well within the receiver's
        // buffer.
        std::string line = "<134>1 - host app - - - " + std::string(900, 'x');
        RS2_SendParameters parameters;
        // Points into `line`, which must stay unchanged and alive until the last Send below.
        parameters.data = &line[0];
        parameters.length = static_cast<int>(line.size());
        parameters.systemAddress = SystemAddress("127.0.0.1", receiver.port);
        EXPECT_EQ(static_cast<int>(line.size()), socket->Send(&parameters, __FILE__, __LINE__));
        EXPECT_EQ(line, receiver.ReceiveOne());

        // ReleaseSockets must both empty the list and give back its storage, hence the two checks
        // on size and allocation.
        DataStructures::List<RudpSocket2*> sockets;
        sockets.Push(socket, __FILE__, __LINE__);
        peer->ReleaseSockets(sockets);
        EXPECT_EQ(0u, sockets.Size());
        EXPECT_EQ(0u, sockets.AllocationSize());
        // Released from the list, still the peer's until Shutdown.
        EXPECT_EQ(static_cast<int>(line.size()), socket->Send(&parameters, __FILE__, __LINE__));

        peer->Shutdown(100, 0, LOW_PRIORITY);
        EXPECT_FALSE(peer->IsActive());
        RudpPeerInterface::DestroyInstance(peer);
    }
    EXPECT_EQ(0u, tracker.Outstanding());
}

// A slot's reliability layer is built at its first use: a table of 1 000
// idle slots holds no more blocks than a table of one (a layer is at least
// one block), and the first record builds one.
TEST(PeerLifecycleTest, IdleSlotsHoldNoReliabilityLayer) {
    AllocationTracker tracker;
    // Starts a peer, counts its blocks and destroys it on return, so each measurement begins
    // without the previous peer. The result is taken before any record is added.
    auto blocksOfStartedPeer = [&](unsigned slots, size_t* afterFirstRecord) {
        const size_t before = tracker.Outstanding();
        peertest::StartedPeer started(slots);
        EXPECT_EQ(STARTUP_OK, started.started);
        // Startup work still running on the update thread could allocate during the count, so it
        // is allowed to finish first.
        started.Settle();
        const size_t held = tracker.Outstanding() - before;
        if (afterFirstRecord != nullptr) {
            EXPECT_NE(nullptr, started.Add(SystemAddress("127.0.0.5", 6000), peertest::Mode::CM_UNVERIFIED));
            *afterFirstRecord = tracker.Outstanding() - before;
        }
        return held;
    };
    const size_t one = blocksOfStartedPeer(1, nullptr);
    size_t withRecord = 0;
    const size_t thousand = blocksOfStartedPeer(1000, &withRecord);
    // If every idle slot had a layer, the larger table would hold at least 999 blocks more. A
    // margin of 100 leaves room for incidental blocks and still catches that.
    EXPECT_LT(thousand, one + 100);
    EXPECT_GT(withRecord, thousand);
    EXPECT_EQ(0u, tracker.Outstanding());
}

// What an idle slot keeps: at most 1 KiB of the library's memory each, the
// bytes of a started table of 1 000 slots over those of a table of one.
TEST(PeerLifecycleTest, AnIdleSlotHoldsAtMostOneKibibyte) {
    AllocationTracker tracker;
    // Like the block count above, but in bytes, since a few large blocks per slot would go
    // unnoticed in a count.
    auto bytesOfStartedPeer = [&](unsigned slots) {
        const size_t before = tracker.OutstandingBytes();
        peertest::StartedPeer started(slots);
        EXPECT_EQ(STARTUP_OK, started.started);
        started.Settle();
        return tracker.OutstandingBytes() - before;
    };
    const size_t one = bytesOfStartedPeer(1);
    const size_t thousand = bytesOfStartedPeer(1000);
    // Must be fatal: the sizes are unsigned, so a smaller second value would wrap around in the
    // subtraction below.
    ASSERT_GT(thousand, one);
    // The two tables differ by 999 slots, and the subtraction cancels what a peer needs whatever
    // its size. A difference of 999000 bytes, for instance, gives 1000 per slot and passes.
    EXPECT_LE((thousand - one) / 999, 1024u);
    std::printf("started peer: %zu B with one slot, %zu B per further idle slot\n", one, (thousand - one) / 999);
}

// A slot whose record closed holds at most 1 KiB again: its layer goes with
// the record, and the next record of the slot builds one anew.
TEST(PeerLifecycleTest, AClosedSlotHoldsAtMostOneKibibyte) {
    AllocationTracker tracker;
    constexpr unsigned SLOTS = 200;
    peertest::StartedPeer started(SLOTS);
    ASSERT_EQ(STARTUP_OK, started.started);
    started.Settle();
    // The baseline already includes the idle slots, so the later figures show only what use adds
    // to them.
    const size_t idle = tracker.OutstandingBytes();
    // One port per index keeps the remotes distinct: 6000 to 6199 fill the table, and 6200 is the
    // newcomer at the end.
    auto address = [](unsigned i) { return SystemAddress("127.0.0.5", static_cast<unsigned short>(6000 + i)); };
    for (unsigned i = 0; i < SLOTS; ++i) {
        ASSERT_NE(nullptr, started.Add(address(i), peertest::Mode::CM_CONNECTED));
    }
    const size_t used = tracker.OutstandingBytes();
    // Closing changes the table, so the whole batch is done on the update thread.
    started.runner.Run([&] {
        started.peer->UpdateThreadRole().Assert();
        for (unsigned i = 0; i < SLOTS; ++i) {
            started.peer->CloseConnectionInternal(AddressOrGUID(address(i)), false, true, 0, LOW_PRIORITY);
        }
    });
    // Gives the update thread time to finish with the closed records before the memory is
    // measured.
    started.Settle();
    const size_t closed = tracker.OutstandingBytes();
    // Guards the unsigned subtraction below, as a value under the baseline would wrap.
    ASSERT_GE(closed, idle);
    // For 200 slots the limit allows about 200 KiB above the idle table in total.
    EXPECT_LE((closed - idle) / SLOTS, 1024u);
    std::printf("%zu B per slot in use, %zu B per closed slot\n", (used - idle) / SLOTS, (closed - idle) / SLOTS);
    // A closed slot serves the next record.
    EXPECT_NE(nullptr, started.Add(address(SLOTS), peertest::Mode::CM_CONNECTED));
    // Exactly one: the 200 closed records no longer count, and the new one does.
    EXPECT_EQ(1, started.peer->NumberOfConnections());
}

// The caller's-thread reads of a record's layer while records come and go on
// the update thread: none reaches a freed layer.
TEST(PeerLifecycleTest, LayerQueriesWhileRemotesComeAndGo) {
    peertest::StartedPeer started(4);
    ASSERT_EQ(STARTUP_OK, started.started);
    // Far more remotes than the 4 slots, so slots have to be reused while the other thread is
    // reading.
    constexpr unsigned REMOTES = 100;
    auto address = [](unsigned i) { return SystemAddress("127.0.0.6", static_cast<unsigned short>(7000 + i)); };
    // Tells the reading thread which remote to ask about, so its queries aim at the record that is
    // changing just then.
    std::atomic<unsigned> current{0};
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (unsigned i = 0; i < REMOTES; ++i) {
            // Published before the record exists, so queries can arrive before it is added, during
            // its life and after it is closed.
            current = i;
            started.Add(address(i), peertest::Mode::CM_CONNECTED);
            started.runner.Run([&] {
                started.peer->UpdateThreadRole().Assert();
                started.peer->CloseConnectionInternal(AddressOrGUID(address(i)), false, true, 0,
                                                      LOW_PRIORITY);
            });
        }
        done = true;
    });
    unsigned reads = 0;
    while (!done.load()) {
        const SystemAddress remote = address(current.load());
        RudpStatistics statistics;
        // The results are ignored on purpose: the remote may or may not exist at this moment, so
        // either answer is right. What counts is that the calls don't touch freed memory.
        started.peer->GetStatistics(remote, &statistics);
        started.peer->GetStatistics(UNASSIGNED_SYSTEM_ADDRESS, &statistics);
        started.peer->GetStatistics(0u, &statistics);
        started.peer->GetTimeoutTime(remote);
        // A write through the same lookup, so changing a record's setting races with closing too.
        started.peer->SetTimeoutTime(10000, remote);
        ++reads;
    }
    // Joined before the fixture goes out of scope, because the thread uses it by reference.
    churn.join();
    // Without at least one round of queries before the churn ended, the test would have shown
    // nothing about the race.
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(0, started.peer->NumberOfConnections());
}

// One peer takes all the refusals in turn, so anything a refused Startup left behind could upset
// the next case.
TEST(PeerLifecycleTest, StartupRefusesBadRequestsAndKeepsNothing) {
    TestThreadFactory factory;
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    SocketDescriptor good(0, "127.0.0.1");
    SocketDescriptor ipv6(0, "127.0.0.1");
    // The host text stays a valid IPv4 address, so the family alone must cause the refusal.
    ipv6.socketFamily = AF_INET6;
    // 300 doesn't fit in an IPv4 octet, so this text is no usable address.
    SocketDescriptor badHost(0, "300.1.1.1");
    RudpGUID zero;
    zero.value = 0;

    struct Case {
        const char* name;
        unsigned maxConnections;
        SocketDescriptor* descriptors;
        unsigned count;
        RudpGUID guid;
        StartupResult expected;
    };
    // The first case breaks two rules at once, null descriptors and 0 connections, and so fixes
    // which check wins: the descriptors.
    const Case cases[] = {
        {"null descriptors, no connections", 0, nullptr, 1, UNASSIGNED_RUDP_GUID, STARTUP_NO_DESCRIPTORS},
        {"no descriptor", 1, &good, 0, UNASSIGNED_RUDP_GUID, STARTUP_NO_DESCRIPTORS},
        {"no connections", 0, &good, 1, UNASSIGNED_RUDP_GUID, STARTUP_NO_CONNECTIONS},
        {"IPv6", 1, &ipv6, 1, UNASSIGNED_RUDP_GUID, STARTUP_FAMILY_UNSUPPORTED},
        {"unbindable host", 1, &badHost, 1, UNASSIGNED_RUDP_GUID, STARTUP_BIND_FAILED},
        {"identifier 0", 1, &good, 1, zero, STARTUP_GUID_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, peer->Startup(c.maxConnections, c.descriptors, c.count, c.guid, 0, &factory));
        EXPECT_FALSE(peer->IsActive());
        EXPECT_EQ(nullptr, peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS));
    }
    // No refusal got as far as asking the factory for a thread.
    EXPECT_TRUE(factory.Priorities().empty());
    // The refused identifier 0 must not have replaced the peer's own.
    EXPECT_NE(0u, peer->GetMyGUID().value);
    RudpPeerInterface::DestroyInstance(peer);
    // Destroying null must be harmless.
    RudpPeerInterface::DestroyInstance(nullptr);
}

TEST(PeerLifecycleTest, PortInUseFailsTheBind) {
    TestThreadFactory factory;
    RudpPeerInterface* first = RudpPeerInterface::GetInstance();
    RudpPeerInterface* second = RudpPeerInterface::GetInstance();
    SocketDescriptor any(0, "127.0.0.1");
    ASSERT_EQ(STARTUP_OK, first->Startup(1, &any, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    // Reads back the port the first peer was given, so the second asks for one that is surely
    // taken.
    SocketDescriptor taken(first->GetMyBoundAddress(0).GetPort(), "127.0.0.1");
    EXPECT_EQ(STARTUP_BIND_FAILED, second->Startup(1, &taken, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    // Port 0 could be bound again, so this refusal comes from the peer being active, not from the
    // address.
    EXPECT_EQ(STARTUP_ALREADY_ACTIVE, first->Startup(1, &any, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    RudpPeerInterface::DestroyInstance(second);
    RudpPeerInterface::DestroyInstance(first);
}

// Each case puts two usable descriptors before the failing one, so two sockets are there to be
// cleaned up when Startup gives up.
TEST(PeerLifecycleTest, ALaterFailingDescriptorClosesTheSocketsBoundBeforeIt) {
    SocketDescriptor good(0, "127.0.0.1");
    SocketDescriptor badHost(0, "300.1.1.1");
    SocketDescriptor ipv6(0, "127.0.0.1");
    ipv6.socketFamily = AF_INET6;
    const struct {
        SocketDescriptor last;
        StartupResult expected;
    } cases[] = {{badHost, STARTUP_BIND_FAILED}, {ipv6, STARTUP_FAMILY_UNSUPPORTED}};
    TestThreadFactory factory;
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    for (const auto& c : cases) {
        SocketDescriptor descriptors[] = {good, good, c.last};
        // Counted after the peer was created, so an equal count afterwards means that the failed
        // Startup itself left no descriptor open.
        const int before = testsupport::OpenDescriptorCount();
        EXPECT_EQ(c.expected, peer->Startup(2, descriptors, 3, UNASSIGNED_RUDP_GUID, 0, &factory));
        EXPECT_EQ(before, testsupport::OpenDescriptorCount());
        EXPECT_EQ(nullptr, peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS));
        EXPECT_FALSE(peer->IsActive());
    }
    // Nothing was left half started: the next Startup binds as usual.
    EXPECT_EQ(STARTUP_OK, peer->Startup(2, &good, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    RudpPeerInterface::DestroyInstance(peer);
}

TEST(PeerLifecycleTest, IdentifierPrioritiesAndRestart) {
    TestThreadFactory factory;
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    // The identifier exists before Startup; passing the unassigned GUID must keep it.
    const RudpGUID made = peer->GetMyGUID();
    SocketDescriptor any(0, "127.0.0.1");

    ASSERT_EQ(STARTUP_OK, peer->Startup(2, &any, 1, UNASSIGNED_RUDP_GUID, 5, &factory));
    EXPECT_EQ(made, peer->GetMyGUID());
    // The extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<int>{5, 5}), factory.Priorities());
    EXPECT_EQ(&factory, peer->GetThreadFactory());
    EXPECT_EQ(2u, peer->GetMaximumNumberOfPeers());
    EXPECT_EQ(1u, peer->GetNextSendReceipt());
    // Returns the value before the increment, so the next receipt is now 2. That makes the 1 after
    // Shutdown proof of a reset.
    EXPECT_EQ(1u, peer->IncrementNextSendReceipt());
    // No remote system has this address: the answer is empty, and quick.
    EXPECT_EQ(nullptr, peer->GetSocket(SystemAddress("127.0.0.1", 9)));
    EXPECT_NE(0, peer->GetMyBoundAddress(0).GetPort());
    // Only one socket was bound, so index 1 is past the end and gives the unassigned address.
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, peer->GetMyBoundAddress(1));

    peer->Shutdown(0, 0, LOW_PRIORITY);
    EXPECT_FALSE(peer->IsActive());
    EXPECT_EQ(0u, peer->GetMaximumNumberOfPeers());
    EXPECT_EQ(1u, peer->GetNextSendReceipt());
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, peer->GetMyBoundAddress(0));

    RudpGUID chosen;
    chosen.value = 0x1234567890ull;
    chosen.systemIndex = 7;
    // Starts the same peer again after Shutdown, this time with a chosen identifier, whose system
    // index must be kept as well.
    ASSERT_EQ(STARTUP_OK, peer->Startup(1, &any, 1, chosen, 0, &factory));
    EXPECT_EQ(chosen.value, peer->GetMyGUID().value);
    EXPECT_EQ(7, peer->GetMyGUID().systemIndex);
    EXPECT_NE(UNASSIGNED_SYSTEM_ADDRESS, peer->GetMyBoundAddress(0));
    RudpPeerInterface::DestroyInstance(peer);
}

// A socket query given up before its answer: the late answer is dropped, so
// the next query gets its own answer (none for an unknown remote system),
// not the stale one.
TEST(PeerLifecycleTest, AbandonedSocketQueryLeavesNoAnswerBehind) {
    TestThreadFactory factory;
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    SocketDescriptor any(0, "127.0.0.1");
    ASSERT_EQ(STARTUP_OK, peer->Startup(1, &any, 1, UNASSIGNED_RUDP_GUID, 0, &factory));

    // With no time to wait, the query gives up at once, although a bound socket exists.
    RudpPeer::SetSocketWaitForTesting(0);
    EXPECT_EQ(nullptr, peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS));  // would be the bound socket
    // The setting belongs to the class, not to this peer, so it must be restored or later tests
    // would inherit the zero wait.
    RudpPeer::SetSocketWaitForTesting(RudpPeer::GET_SOCKET_WAIT_MS);
    // This remote is unknown, so a socket here could only be the late answer to the query before.
    EXPECT_EQ(nullptr, peer->GetSocket(SystemAddress("127.0.0.1", 9)));
    EXPECT_NE(nullptr, peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS));
    RudpPeerInterface::DestroyInstance(peer);
}

TEST(PeerLifecycleTest, RefusedThreadsEndInAnInactivePeer) {
    AllocationTracker tracker;
    TestThreadFactory factory;
    // The factory turns down the thread requests, so Startup fails late and has to undo what it
    // had already set up.
    factory.refuse = true;
    {
        RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
        SocketDescriptor any(0, "127.0.0.1");
        EXPECT_EQ(STARTUP_THREAD_FAILED, peer->Startup(1, &any, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
        EXPECT_FALSE(peer->IsActive());
        // A maximum of 0 shows that the connection table was given up again.
        EXPECT_EQ(0u, peer->GetMaximumNumberOfPeers());
        RudpPeerInterface::DestroyInstance(peer);
    }
    EXPECT_EQ(0u, tracker.Outstanding());
}

// No Startup is needed for these queries. Empty and null names count as not local.
TEST(PeerLifecycleTest, LocalAddresses) {
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    EXPECT_LE(peer->GetNumberOfAddresses(), 10u);
    EXPECT_TRUE(peer->IsLocalIP("localhost"));
    EXPECT_TRUE(peer->IsLocalIP("127.0.0.1"));
    EXPECT_FALSE(peer->IsLocalIP(""));
    EXPECT_FALSE(peer->IsLocalIP(nullptr));
    // Each address the peer lists must also be recognised as local.
    for (unsigned i = 0; i < peer->GetNumberOfAddresses(); ++i) {
        EXPECT_TRUE(peer->IsLocalIP(peer->GetLocalIP(i)));
    }
    RudpPeerInterface::DestroyInstance(peer);
}

// Records the host's calls in order.
class JournalPlugin : public PluginInterface2 {
public:
    void OnAttach() override { journal.push_back("attach"); }
    void OnDetach() override { journal.push_back("detach"); }
    // Consecutive updates are written down once, so the journal doesn't depend on how often the
    // host calls this.
    void Update() override {
        if (journal.empty() || journal.back() != "update") {
            journal.push_back("update");
        }
    }
    void OnRudpPeerStartup() override { journal.push_back("startup"); }
    void OnRudpPeerShutdown() override { journal.push_back("shutdown"); }
    // Exposes the base class's host pointer, so a test can see it set on attaching and cleared on
    // detaching.
    RudpPeerInterface* Host() const { return rudpPeerInterface; }

    std::vector<std::string> journal;
};

// Runs one plugin through a full life of the peer and compares the whole journal, so a missing,
// doubled or misplaced call shows up.
TEST(PeerLifecycleTest, PluginSeesAttachUpdateAndDetachInOrder) {
    TestThreadFactory factory;
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    JournalPlugin plugin;
    peer->AttachPlugin(&plugin);
    peer->AttachPlugin(&plugin);  // once only
    EXPECT_EQ(peer, plugin.Host());

    SocketDescriptor any(0, "127.0.0.1");
    ASSERT_EQ(STARTUP_OK, peer->Startup(1, &any, 1, UNASSIGNED_RUDP_GUID, 0, &factory));
    EXPECT_EQ(nullptr, peer->Receive());
    EXPECT_EQ(nullptr, peer->Receive());
    peer->Shutdown(0, 0, LOW_PRIORITY);
    peer->DetachPlugin(&plugin);
    EXPECT_EQ(nullptr, plugin.Host());
    EXPECT_EQ((std::vector<std::string>{"attach", "startup", "update", "shutdown", "detach"}),
              plugin.journal);

    // Detaching a plugin that is not attached still tells it.
    peer->DetachPlugin(&plugin);
    EXPECT_EQ("detach", plugin.journal.back());
    // The five entries compared above plus the extra detach make six.
    EXPECT_EQ(6u, plugin.journal.size());
    RudpPeerInterface::DestroyInstance(peer);
}

}  // namespace
}  // namespace MorviaRudp
