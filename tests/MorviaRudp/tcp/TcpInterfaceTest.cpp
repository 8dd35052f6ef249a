/*
 * Exercises a TCPInterface on loopback and through its plugin hooks, checking return values,
 * packet order and reported events. The Interface holder creates the instance and destroys it at
 * the end of its scope, so the tests that count allocations put it in an inner block and read the
 * count after it. RecordingPlugin turns lifecycle and connection callbacks into strings, and its
 * journal is compared whole, so a missing, repeated or reordered callback fails the test.
 * Connections come and go on the interface's own threads, which is why they are awaited by
 * polling.
 */
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/tcp/RemoteClient.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "tests/MorviaRudp/peer/PeerTestSupport.h"
#include "tests/MorviaRudp/tcp/TcpTestSupport.h"

namespace MorviaRudp {
namespace {

using tcptest::Interface;
using tcptest::WaitFor;
using tcptest::WaitUntil;

// Before Start the calls answer with their empty values: the unassigned address, false or null.
// The end of the test requires that Stop may be repeated and that a stopped instance can be
// started again.
TEST(TcpInterfaceTest, LifecycleAndRefusals) {
    Interface tcp;
    EXPECT_FALSE(tcp->WasStarted());
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, tcp->Connect("127.0.0.1", 1, true));
    EXPECT_FALSE(tcp->Send("x", 1, SystemAddress("127.0.0.1", 1), false));
    EXPECT_EQ(nullptr, tcp->Receive());

    // No sizes at all: one slot and no listening socket.
    ASSERT_TRUE(tcp->Start(0, 0, 0));
    EXPECT_TRUE(tcp->WasStarted());
    EXPECT_FALSE(tcp->Start(0, 0, 0));
    // Three separate grounds for refusal: a length of 0 even when broadcasting, an unassigned
    // target without broadcast, and null arrays although the count is 1.
    EXPECT_FALSE(tcp->Send("x", 0, UNASSIGNED_SYSTEM_ADDRESS, true));
    EXPECT_FALSE(tcp->Send("x", 1, UNASSIGNED_SYSTEM_ADDRESS, false));
    EXPECT_FALSE(tcp->SendList(nullptr, nullptr, 1, UNASSIGNED_SYSTEM_ADDRESS, true));
    EXPECT_TRUE(tcp->Send("x", 1, UNASSIGNED_SYSTEM_ADDRESS, true));  // broadcast to nobody
    EXPECT_EQ(0, tcp->GetConnectionCount());
    // Starts at 5 so that the 0 below must have been written by the call, even though the list
    // pointer is null.
    unsigned short count = 5;
    tcp->GetConnectionList(nullptr, &count);
    EXPECT_EQ(0, count);
    tcp->Stop();
    EXPECT_FALSE(tcp->WasStarted());
    tcp->Stop();
    ASSERT_TRUE(tcp->Start(0, 0, 2));
}

TEST(TcpInterfaceTest, PushedBackPacketsComeFirstOrLast) {
    // Declared outside the block, so the count is read once the interface and its queues are gone.
    peertest::AllocationTracker tracker;
    {
        Interface tcp;
        ASSERT_TRUE(tcp->Start(0, 0, 1));
        Packet* head = tcp->AllocatePacket(3);
        Packet* tail = tcp->AllocatePacket(10);
        ASSERT_NE(nullptr, head);
        EXPECT_EQ(10u, tail->length);
        // Length in bits: 10 bytes * 8 = 80.
        EXPECT_EQ(80u, tail->bitSize);
        EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, tail->systemAddress);
        EXPECT_FALSE(tail->deleteData);
        // The flag picks the end of the queue: tail goes to the back, then head to the front, so
        // head is received first although it was pushed last.
        tcp->PushBackPacket(tail, false);
        tcp->PushBackPacket(head, true);
        EXPECT_TRUE(tcp->ReceiveHasPackets());
        // Compares pointers: the very packet pushed back is handed out again, and the receiver has
        // to deallocate it.
        EXPECT_EQ(head, tcp->Receive());
        EXPECT_EQ(tail, tcp->Receive());
        EXPECT_EQ(nullptr, tcp->Receive());
        tcp->DeallocatePacket(head);
        tcp->DeallocatePacket(tail);
        tcp->DeallocatePacket(nullptr);
        // Packets still pushed back at Stop are released by it.
        tcp->PushBackPacket(tcp->AllocatePacket(4), true);
        // One packet is left at each end, so a leak from either would show in the tracker.
        tcp->PushBackPacket(tcp->AllocatePacket(4), false);
    }
    EXPECT_EQ(0u, tracker.Outstanding());
}

TEST(TcpInterfaceTest, RemoteClientSendToAClosedPeerRaisesNoSignal) {
    int ends[2];
    // A connected local pair needs no listener or network. With one end closed, a write on the
    // other fails with EPIPE at once.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
    close(ends[1]);
    // Restored to the default for the test: a SIGPIPE would end the process.
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    // The disposition belongs to the whole process, so the old one is saved here and put back
    // after the send.
    sigaction(SIGPIPE, &fallback, &previous);
    RemoteClient client;
    // Declared after the client, so the mutex is unlocked before the client that holds it is
    // destroyed.
    SimpleMutexGuard guard(client.isActiveMutex);
    client.socket = ends[0];
    EXPECT_EQ(-1, client.Send("lost", 4));
    // Read before the next sigaction call, which could overwrite errno.
    EXPECT_EQ(EPIPE, errno);
    sigaction(SIGPIPE, &previous, nullptr);
    // Set by hand so that SetActive(false) is a real change of state, after which the socket field
    // must read -1.
    client.isActive = true;
    client.SetActive(false);
    EXPECT_EQ(-1, client.socket);
}

// Records the calls of the interface; answers OnReceive by the first byte.
class RecordingPlugin : public PluginInterface2 {
public:
    void OnAttach() override { journal.push_back("attach"); }
    void OnDetach() override { journal.push_back("detach"); }
    void OnRudpPeerStartup() override { journal.push_back("startup"); }
    void OnRudpPeerShutdown() override { journal.push_back("shutdown"); }
    void OnNewConnection(const SystemAddress&, RudpGUID guid, bool incoming) override {
        // A TCP connection is reported without a peer GUID.
        EXPECT_EQ(UNASSIGNED_RUDP_GUID, guid);
        journal.push_back(incoming ? "new" : "new outgoing");
    }
    void OnClosedConnection(const SystemAddress&, RudpGUID, PI2_LostConnectionReason reason) override {
        // The reason is journaled as its enum number, hence "closed 1" and "closed 0" in the
        // expected lists.
        journal.push_back("closed " + std::to_string(reason));
    }
    void OnFailedConnectionAttempt(Packet* packet, PI2_FailedConnectionAttemptReason reason) override {
        EXPECT_EQ(0u, packet->length);
        journal.push_back("failed " + std::to_string(reason) + " " +
                          std::to_string(packet->systemAddress.GetPort()));
    }
    PluginReceiveResult OnReceive(Packet* packet) override {
        // Reads the first byte without looking at the length, so packets that reach this plugin
        // need at least one byte.
        switch (packet->data[0]) {
            case 'k':
                kept = packet;
                return RR_STOP_PROCESSING;
            case 'd':
                return RR_STOP_PROCESSING_AND_DEALLOCATE;
            default:
                return RR_CONTINUE_PROCESSING;
        }
    }

    std::vector<std::string> journal;
    // Set by a 'k' packet. From then on the interface no longer releases it, and the test must.
    Packet* kept = nullptr;
};

TEST(TcpInterfaceTest, PluginsSeeEventsAndDecideOnPackets) {
    peertest::AllocationTracker tracker;
    RecordingPlugin plugin;
    // The probe socket is closed again, so no listener is expected here and Connect fails.
    const unsigned short closed = tcptest::FreePort();
    {
        Interface tcp;
        tcp->AttachPlugin(&plugin);
        // The second attach, like the second detach below, must leave no further entry in the
        // journal.
        tcp->AttachPlugin(&plugin);
        ASSERT_TRUE(tcp->Start(0, 0, 1));

        for (const char* first : {"k", "d", "c"}) {
            Packet* packet = plugin.AllocatePacketUnified(1);
            ASSERT_NE(nullptr, packet);
            packet->data[0] = first[0];
            plugin.PushBackPacketUnified(packet, false);
        }
        // Each Receive deals with one queued packet and returns null if the plugin took it, so
        // null here does not mean an empty queue: 'c' arrives on the third call.
        EXPECT_EQ(nullptr, tcp->Receive());  // kept by the plugin
        EXPECT_EQ(nullptr, tcp->Receive());  // released by the interface
        Packet* handed = tcp->Receive();
        ASSERT_NE(nullptr, handed);
        EXPECT_EQ('c', handed->data[0]);
        plugin.DeallocPacketUnified(handed);
        plugin.DeallocPacketUnified(plugin.kept);

        tcp->Connect("127.0.0.1", closed, true);
        // Reading the queue removes the entry, so the same question asked again finds nothing.
        EXPECT_NE(UNASSIGNED_SYSTEM_ADDRESS, tcp->HasFailedConnectionAttempt());
        EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, tcp->HasFailedConnectionAttempt());

        // Unified sends go to the interface; with no connection nothing waits.
        const SystemAddress nowhere("127.0.0.1", closed);
        EXPECT_EQ(1u, plugin.SendUnified("ab", 2, HIGH_PRIORITY, RELIABLE, 0, nowhere, false));
        const char* parts[] = {"a", "b"};
        // The negative length of the second part must not make the whole call fail.
        const int lengths[] = {1, -4};
        EXPECT_TRUE(plugin.SendListUnified(parts, lengths, 2, HIGH_PRIORITY, RELIABLE, 0, nowhere, false));
        BitStream empty;
        EXPECT_EQ(0u, plugin.SendUnified(&empty, HIGH_PRIORITY, RELIABLE, 0, nowhere, false));

        // Stopped while still attached, otherwise "shutdown" would be missing before "detach".
        tcp->Stop();
        tcp->DetachPlugin(&plugin);
        tcp->DetachPlugin(&plugin);
    }
    EXPECT_EQ(0u, tracker.Outstanding());
    const std::vector<std::string> expected = {"attach", "startup", "failed 0 " + std::to_string(closed),
                                               "shutdown", "detach"};
    EXPECT_EQ(expected, plugin.journal);
}

TEST(TcpInterfaceTest, PluginsSeeConnectionsComeAndGo) {
    RecordingPlugin plugin;
    const unsigned short port = tcptest::FreePort();
    Interface server;
    // Attached before Start, so that "startup" is journaled.
    server->AttachPlugin(&plugin);
    ASSERT_TRUE(server->Start(port, 1, 0, -99999, AF_INET, "127.0.0.1"));
    Interface client;
    ASSERT_TRUE(client->Start(0, 0, 1));
    const SystemAddress toServer = client->Connect("127.0.0.1", port, true);
    ASSERT_NE(UNASSIGNED_SYSTEM_ADDRESS, toServer);
    const SystemAddress toClient = WaitFor(&TCPInterface::HasNewIncomingConnection, server.tcp);
    client->CloseConnection(toServer);
    EXPECT_EQ(toClient, WaitFor(&TCPInterface::HasLostConnection, server.tcp));
    // The server closes its own side as well: the client's close gave reason 1, this call adds
    // reason 0.
    server->CloseConnection(toClient);
    const std::vector<std::string> expected = {"attach", "startup", "new", "closed 1", "closed 0"};
    EXPECT_EQ(expected, plugin.journal);
    // Comes after the comparison, so "detach" is not in the expected list. The plugin is declared
    // before the server and outlives it.
    server->DetachPlugin(&plugin);
}

}  // namespace
}  // namespace MorviaRudp
