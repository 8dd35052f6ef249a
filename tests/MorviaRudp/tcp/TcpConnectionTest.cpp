/*
 * Runs real interfaces against each other over loopback sockets. An interface moves bytes and
 * records events on a thread of its own, so a test calls Connect, Send or CloseConnection and then
 * polls with WaitFor, WaitUntil or Drain until the effect shows. A connection is named by the
 * SystemAddress that its own interface returned. The later tests bring about the hard cases:
 * attempts that stay pending, descriptors that are scarce, high or zero, a port already in use,
 * and a peer that stops reading. Some of them change descriptor limits or descriptor 0 for the
 * whole process and put them back at the end.
 */
#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MorviaRudp/tcp/TcpTestSupport.h"
#include "tests/support/OpenDescriptors.h"

namespace MorviaRudp {
namespace {

using tcptest::Drain;
using tcptest::Interface;
using tcptest::WaitFor;
using tcptest::WaitUntil;

// A listening interface and a client connected to it, both directions known.
struct ConnectedPair {
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed setup goes on and
    // shows as an unassigned address, which a test checks first. The blocking Connect gives
    // toServer on return, but the server learns of the connection on its own thread, hence the
    // wait for toClient.
    explicit ConnectedPair(unsigned short serverSlots = 4) {
        port = tcptest::FreePort();
        EXPECT_TRUE(server->Start(port, serverSlots, 0, -99999, AF_INET, "127.0.0.1"));
        EXPECT_TRUE(client->Start(0, 0, 1));
        toServer = client->Connect("127.0.0.1", port, true);
        toClient = WaitFor(&TCPInterface::HasNewIncomingConnection, server.tcp);
    }

    Interface server;
    Interface client;
    unsigned short port = 0;
    SystemAddress toServer;
    SystemAddress toClient;
};

// Gives bytes whose order can be checked. i * 131 alone repeats after 256 bytes, so a block moved
// by a multiple of 256 would go unnoticed; i / 977 shifts the sequence every 977 bytes. Byte 0 is
// 0, but byte 1024 is 0 + 1 = 1.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
    }
    return bytes;
}

TEST(TcpConnectionTest, BytesFlowBothWaysWholeAndInOrder) {
    ConnectedPair pair;
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, pair.toServer);
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, pair.toClient);
    EXPECT_EQ(0, pair.toServer.systemIndex);
    EXPECT_EQ(pair.port, pair.toServer.GetPort());
    EXPECT_EQ(pair.toServer, WaitFor(&TCPInterface::HasCompletedConnectionAttempt, pair.client.tcp));
    EXPECT_EQ(1, pair.server->GetConnectionCount());

    // A small message arrives as packets of exactly the received bytes, each
    // followed by a 0 byte.
    ASSERT_TRUE(pair.client->Send("hello", 5, pair.toServer, false));
    std::string received;
    // TCP keeps no message borders, so "hello" may come in several packets. The loop collects
    // until 5 bytes are there and gives each packet back to the interface that delivered it.
    ASSERT_TRUE(WaitUntil([&] {
        while (Packet* packet = pair.server->Receive()) {
            EXPECT_EQ(packet->length * 8, packet->bitSize);
            EXPECT_EQ(0, packet->data[packet->length]);
            EXPECT_EQ(pair.toClient, packet->systemAddress);
            received.append(reinterpret_cast<const char*>(packet->data), packet->length);
            pair.server->DeallocatePacket(packet);
        }
        return received.size() >= 5;
    }));
    EXPECT_EQ("hello", received);

    // Several MiB in pieces of odd sizes cross the send queue's wrap and the
    // 1-MiB send and receive limits; the other side sees them in order.
    const std::string big = Pattern(3 * 1048576 + 12345);
    // 3158073 bytes make ten pieces of 300007 and a last one of 158003, which min cuts to size.
    for (size_t offset = 0; offset < big.size(); offset += 300007) {
        const size_t piece = std::min<size_t>(300007, big.size() - offset);
        const char* parts[] = {big.data() + offset};
        const unsigned lengths[] = {static_cast<unsigned>(piece)};
        ASSERT_TRUE(pair.server->SendList(parts, lengths, 1, pair.toClient, false));
    }
    std::string back;
    ASSERT_TRUE(WaitUntil([&] {
        Drain(pair.client.tcp, back);
        return back.size() >= big.size();
    }));
    EXPECT_TRUE(back == big);
    // Polled, because the client can hold the last byte before the server's thread has updated its
    // count.
    EXPECT_TRUE(WaitUntil([&] { return pair.server->GetOutgoingDataBufferSize(pair.toClient) == 0; }));
}

TEST(TcpConnectionTest, ManyClientsAndBroadcastAndAFullTable) {
    constexpr int CLIENTS = 6;
    const unsigned short port = tcptest::FreePort();
    Interface server;
    ASSERT_TRUE(server->Start(port, CLIENTS, 0, -99999, AF_INET, "127.0.0.1"));
    std::vector<std::unique_ptr<Interface>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<Interface>());
        ASSERT_TRUE((*clients.back())->Start(0, 0, 1));
        // Without blocking, Connect returns no address even when the attempt goes well, so this
        // value does not tell success from refusal. The address comes later from
        // HasCompletedConnectionAttempt.
        EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, (*clients.back())->Connect("127.0.0.1", port, false));
    }
    std::vector<SystemAddress> toServer;
    for (auto& client : clients) {
        toServer.push_back(WaitFor(&TCPInterface::HasCompletedConnectionAttempt, client->tcp));
        ASSERT_EQ(port, toServer.back().GetPort());
    }
    for (int i = 0; i < CLIENTS; ++i) {
        ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, WaitFor(&TCPInterface::HasNewIncomingConnection, server.tcp));
    }
    SystemAddress listed[CLIENTS + 2];
    unsigned short count = 2;
    server->GetConnectionList(listed, &count);
    EXPECT_EQ(CLIENTS, count);

    for (int i = 0; i < CLIENTS; ++i) {
        const std::string id = "client" + std::to_string(i) + ";";
        ASSERT_TRUE((*clients[i])->Send(id.data(), static_cast<unsigned>(id.size()), toServer[i], false));
    }
    std::string all;
    // Each id has 8 characters, so 48 bytes mean that all have arrived. Which client comes first
    // is not fixed, so each id is searched for.
    ASSERT_TRUE(WaitUntil([&] {
        Drain(server.tcp, all);
        return all.size() >= CLIENTS * 8u;
    }));
    for (int i = 0; i < CLIENTS; ++i) {
        EXPECT_NE(std::string::npos, all.find("client" + std::to_string(i) + ";")) << all;
    }

    ASSERT_TRUE(server->Send("to all", 6, UNASSIGNED_SYSTEM_ADDRESS, true));
    for (auto& client : clients) {
        std::string text;
        ASSERT_TRUE(WaitUntil([&] {
            Drain(client->tcp, text);
            return text.size() >= 6;
        }));
        EXPECT_EQ("to all", text);
    }

    // One more is accepted by the kernel, then closed for want of a slot.
    Interface extra;
    ASSERT_TRUE(extra->Start(0, 0, 1));
    // The connect succeeds because the kernel finishes the handshake before the server looks at
    // its slots. The refusal therefore reaches the client as a lost connection, not as a failed
    // attempt.
    const SystemAddress refused = extra->Connect("127.0.0.1", port, true);
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, refused);
    EXPECT_EQ(refused, WaitFor(&TCPInterface::HasLostConnection, extra.tcp));
    EXPECT_EQ(CLIENTS, server->GetConnectionCount());
}

TEST(TcpConnectionTest, AFailedAttemptIsReportedAndFreesItsSlot) {
    Interface client;
    ASSERT_TRUE(client->Start(0, 0, 1));
    // Nothing listens on this port, so the kernel refuses the connection. With one slot, the
    // second round also depends on the first one having freed it.
    const unsigned short closed = tcptest::FreePort();
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "blocking" : "in the background");
        EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, client->Connect("127.0.0.1", closed, block));
        const SystemAddress failed = WaitFor(&TCPInterface::HasFailedConnectionAttempt, client.tcp);
        EXPECT_EQ(closed, failed.GetPort());
        EXPECT_EQ(SystemAddress("127.0.0.1", closed), failed);
        EXPECT_EQ(0, client->GetConnectionCount());
        EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, client->HasCompletedConnectionAttempt());
    }
    // The one slot is free again: a real server takes the next attempt.
    Interface server;
    const unsigned short port = tcptest::FreePort();
    ASSERT_TRUE(server->Start(port, 1, 0, -99999, AF_INET, "127.0.0.1"));
    EXPECT_NE(UNASSIGNED_SYSTEM_ADDRESS, client->Connect("127.0.0.1", port, true));
    // A full table refuses at once.
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, client->Connect("127.0.0.1", port, false));
}

TEST(TcpConnectionTest, AClosedConnectionIsLostOnceAndItsSlotReused) {
    // With a single server slot, the second client gets in only if the first one's slot was freed.
    ConnectedPair pair(1);
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, pair.toClient);
    pair.client->CloseConnection(pair.toServer);
    EXPECT_EQ(0, pair.client->GetConnectionCount());
    EXPECT_EQ(pair.toClient, WaitFor(&TCPInterface::HasLostConnection, pair.server.tcp));
    EXPECT_EQ(0, pair.server->GetConnectionCount());
    pair.server->Send("x", 1, pair.toClient, false);
    EXPECT_EQ(0u, pair.server->GetOutgoingDataBufferSize(pair.toClient));

    Interface second;
    ASSERT_TRUE(second->Start(0, 0, 1));
    const SystemAddress again = second->Connect("127.0.0.1", pair.port, true);
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, again);
    const SystemAddress incoming = WaitFor(&TCPInterface::HasNewIncomingConnection, pair.server.tcp);
    EXPECT_EQ(0, incoming.systemIndex);
    ASSERT_TRUE(second->Send("again", 5, again, false));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] {
        Drain(pair.server.tcp, text);
        return text.size() >= 5;
    }));
    EXPECT_EQ("again", text);
    // The loss was already taken by the wait above and must not be reported again after the slot's
    // reuse.
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, pair.server->HasLostConnection());
}

// A listener whose accept queue is full: further connects stay pending.
struct Unanswering {
    // The zeroed address asks the kernel for a free port, which getsockname writes back into local
    // before the fillers use it. With a backlog of 0 Linux queues one connection, and nobody
    // accepts it, so the three fillers fill the queue. They must not block, or a connect that gets
    // no answer would hold up the constructor.
    Unanswering() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        listen(listener, 0);
        socklen_t length = sizeof local;
        getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
        for (int& filler : fillers) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
    }
    ~Unanswering() {
        for (int filler : fillers) {
            close(filler);
        }
        close(listener);
    }

    int listener = -1;
    int fillers[3] = {-1, -1, -1};
    unsigned short port = 0;
};

TEST(TcpConnectionTest, StopWaitsForAttemptsInProgress) {
    Unanswering target;
    for (int round = 0; round < 3; ++round) {
        Interface client;
        ASSERT_TRUE(client->Start(0, 0, 8));
        for (int i = 0; i < 8; ++i) {
            client->Connect("127.0.0.1", target.port, false);
        }
        // Background attempts are still waiting for an answer. Stop may return only when none of
        // them can touch the interface any more, or a late one could write into the slots set up
        // by the next Start.
        client->Stop();
        EXPECT_FALSE(client->WasStarted());
        EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, client->HasCompletedConnectionAttempt());
        // Started again, the interface works as new.
        ASSERT_TRUE(client->Start(0, 0, 1));
        EXPECT_EQ(0, client->GetConnectionCount());
    }
}

// select() can handle descriptors up to 1023 only, since its fd_set has 1024 places, so an
// interface that passes here must wait in another way.
TEST(TcpConnectionTest, DescriptorsAbove1023Work) {
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const rlimit saved = limit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200) {
        GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    }
    // The soft limit can be raised only up to the hard one, hence the skip above. 1200 leaves room
    // above 1030 for the sockets.
    limit.rlim_cur = 1200;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    std::vector<int> fillers;
    // open returns the lowest free descriptor, so once it reaches 1030 all lower numbers are taken
    // and the sockets made next lie above 1023.
    for (int fd = open("/dev/null", O_RDONLY); fd != -1 && fd < 1030; fd = open("/dev/null", O_RDONLY)) {
        fillers.push_back(fd);
    }
    {
        ConnectedPair pair;
        ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, pair.toClient);
        ASSERT_TRUE(pair.client->Send("high", 4, pair.toServer, false));
        ASSERT_TRUE(pair.server->Send("HIGH", 4, pair.toClient, false));
        std::string atServer;
        std::string atClient;
        ASSERT_TRUE(WaitUntil([&] {
            Drain(pair.server.tcp, atServer);
            Drain(pair.client.tcp, atClient);
            return atServer.size() >= 4 && atClient.size() >= 4;
        }));
        EXPECT_EQ("high", atServer);
        EXPECT_EQ("HIGH", atClient);
    }
    for (int fd : fillers) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Counts warnings. Log can run on the interface's thread while the test reads the counter, hence
// the atomic.
class WarningCounter : public LoggerInterface {
public:
    void Log(LogLevel level, const char*) override { warnings += level == Warning ? 1 : 0; }
    bool ShouldLog(LogLevel) override { return true; }
    std::atomic<int> warnings{0};
};

TEST(TcpConnectionTest, AcceptOutOfDescriptorsBacksOffWithOneWarning) {
    WarningCounter logger;  // outlives the interface's thread
    // UBSan checks a dynamic type once, through a descriptor of its own:
    // let it do so before the descriptors run out.
    LoggerWrapper warm;
    warm.SetLoggerInterface(&logger);
    warm.ShouldLog(LoggerInterface::Warning);
    Interface server;
    server->SetLogger(&logger);
    const unsigned short port = tcptest::FreePort();
    ASSERT_TRUE(server->Start(port, 4, 0, -99999, AF_INET, "127.0.0.1"));
    // Created before the limit is lowered, since no descriptor will be left for it afterwards.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_NE(-1, client);

    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    rlimit lowered = saved;
    // The limit is set just above what is in use, so a few fillers exhaust it. Once open returns
    // -1, accept has no descriptor to take either.
    lowered.rlim_cur = static_cast<rlim_t>(testsupport::OpenDescriptorCount() + 8);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
    std::vector<int> fillers;
    for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd != -1;
         fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        fillers.push_back(fd);
    }
    // The kernel completes the connection; the interface cannot take it.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    EXPECT_EQ(0, connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to));
    EXPECT_TRUE(WaitUntil([&] { return server->GetFailedAcceptsForTesting() > 0; }));
    const uint32_t first = server->GetFailedAcceptsForTesting();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The counter is read before the clock, so elapsed also covers the time of the last retry
    // counted. The bound adds 1 for a retry due right at the start: with a back-off of 100 ms, 500
    // ms would allow 6.
    const uint32_t retries = server->GetFailedAcceptsForTesting() - first;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // One try per ACCEPT_BACKOFF_MS at most, where a spin makes thousands.
    EXPECT_LE(retries, elapsed.count() / TCPInterface::ACCEPT_BACKOFF_MS + 1);

    for (int fd : fillers) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    // The connection waited in the kernel's queue all the time, so it is accepted without a new
    // connect once descriptors are free. The failures in between logged a single warning.
    EXPECT_NE(UNASSIGNED_SYSTEM_ADDRESS, WaitFor(&TCPInterface::HasNewIncomingConnection, server.tcp));
    EXPECT_EQ(1, logger.warnings.load());
    close(client);
}

TEST(TcpConnectionTest, UnreadPacketsAreBoundedAndNoByteIsLost) {
    ConnectedPair pair;
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, pair.toClient);
    pair.server->SetMaxIncomingPacketsForTesting(2);
    // Each byte is sent after the one before has become a packet of its own. Sent together, "a"
    // and "b" could be read at once and fill one place instead of two.
    for (const char* piece : {"a", "b"}) {
        const unsigned before = pair.server->GetIncomingPacketCountForTesting();
        ASSERT_TRUE(pair.client->Send(piece, 1, pair.toServer, false));
        ASSERT_TRUE(WaitUntil([&] { return pair.server->GetIncomingPacketCountForTesting() > before; }));
    }
    ASSERT_TRUE(pair.client->Send("c", 1, pair.toServer, false));
    // Several passes of the update thread: "c" stays in the socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(2u, pair.server->GetIncomingPacketCountForTesting());
    std::string received;
    ASSERT_TRUE(WaitUntil([&] {
        Drain(pair.server.tcp, received);
        return received.size() >= 3;
    }));
    EXPECT_EQ("abc", received);
}

TEST(TcpConnectionTest, DescriptorZeroIsARealSocketAndOnlyOwnedOnesAreClosed) {
    // A new descriptor gets the lowest free number, so closing 0 makes it the next one handed out.
    // The duplicate keeps standard input open for restoring.
    const int savedInput = dup(0);
    ASSERT_NE(-1, savedInput);
    close(0);
    {
        // The listening socket takes descriptor 0.
        ConnectedPair pair;
        ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, pair.toClient);
        ASSERT_TRUE(pair.client->Send("zero", 4, pair.toServer, false));
        std::string text;
        ASSERT_TRUE(WaitUntil([&] {
            Drain(pair.server.tcp, text);
            return text.size() >= 4;
        }));
        EXPECT_EQ("zero", text);
    }
    // Comes after the pair is gone: dup2 closes whatever holds descriptor 0, which would be the
    // live listener.
    ASSERT_EQ(0, dup2(savedInput, 0));
    close(savedInput);
    // Inactive slots own nothing: stopping closes neither descriptor 0 nor any other.
    const int mine = open("/dev/null", O_RDONLY);
    {
        Interface idle;
        ASSERT_TRUE(idle->Start(0, 0, 4));
        idle->Stop();
    }
    // fcntl with F_GETFD fails with -1 on a closed descriptor, so it serves as a test for being
    // open.
    EXPECT_NE(-1, fcntl(0, F_GETFD));
    EXPECT_NE(-1, fcntl(mine, F_GETFD));
    close(mine);
}

using testsupport::OpenDescriptorCount;

TEST(TcpConnectionTest, AListenerThatCannotBindKeepsNoSocketAndStillConnects) {
    ConnectedPair pair;
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, pair.toClient);
    const int before = OpenDescriptorCount();
    Interface second;
    // The port is taken. A socket kept unbound would report a hang-up to
    // every poll and leave the update thread no rest.
    ASSERT_TRUE(second->Start(pair.port, 2, 2, -99999, AF_INET, "127.0.0.1"));
    // Start succeeds though the port cannot be bound. The equal count shows that the socket tried
    // for listening was closed.
    EXPECT_EQ(before, OpenDescriptorCount());
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, second->Connect("127.0.0.1", pair.port, true));
    EXPECT_NE(UNASSIGNED_SYSTEM_ADDRESS, WaitFor(&TCPInterface::HasNewIncomingConnection, pair.server.tcp));
}

// A raw client on loopback that can stop reading or vanish.
struct RawClient {
    // The small receive buffer is set before connect, because TCP settles the window scale during
    // the handshake. It fills early and stalls the sender.
    explicit RawClient(unsigned short port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        remote.sin_port = htons(port);
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~RawClient() { Reset(); }
    // Closes with a reset, so the next send on the other side fails.
    void Reset() {
        if (fd != -1) {
            // Linger on with a time of 0 makes close send a reset and drop unsent data instead of
            // ending the connection in the usual orderly way.
            linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close(fd);
            // The destructor calls Reset again after a test has, so -1 keeps a number that was
            // since reused from being closed.
            fd = -1;
        }
    }

    int fd = -1;
    bool connected = false;
};

TEST(TcpConnectionTest, AStalledReaderDoesNotBlockOthers) {
    const unsigned short port = tcptest::FreePort();
    Interface server;
    ASSERT_TRUE(server->Start(port, 4, 0, -99999, AF_INET, "127.0.0.1"));
    RawClient stalled(port);
    ASSERT_TRUE(stalled.connected);
    const SystemAddress toStalled = WaitFor(&TCPInterface::HasNewIncomingConnection, server.tcp);
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, toStalled);

    // Far more than the socket buffers hold: a blocking socket would stall
    // the update thread here.
    const std::string flood = Pattern(4 * 1048576);
    ASSERT_TRUE(server->Send(flood.data(), static_cast<unsigned>(flood.size()), toStalled, false));

    Interface other;
    ASSERT_TRUE(other->Start(0, 0, 1));
    const SystemAddress toServer = other->Connect("127.0.0.1", port, true);
    const SystemAddress toOther = WaitFor(&TCPInterface::HasNewIncomingConnection, server.tcp);
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, toServer);
    ASSERT_TRUE(server->Send("still here", 10, toOther, false));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] {
        Drain(other.tcp, text);
        return text.size() >= 10;
    }));
    EXPECT_EQ("still here", text);
    // Still above 0: the message got through while the flood was waiting, not after it had
    // drained.
    EXPECT_GT(server->GetOutgoingDataBufferSize(toStalled), 0u);

    // The stalled reader vanishes with data still queued: the loss is reported.
    stalled.Reset();
    ASSERT_TRUE(server->Send(flood.data(), 65536, toStalled, false));
    EXPECT_EQ(toStalled, WaitFor(&TCPInterface::HasLostConnection, server.tcp));
}

}  // namespace
}  // namespace MorviaRudp
