/*
 * Checks the plugin calls that work with or without a host peer. Without one, a send is handed
 * straight back to the plugin's own OnReceive, followed by Update, and packets are allocated and
 * freed by the plugin itself. With a peer attached, the same calls go to that peer and the packets
 * come out of its Receive. A journal of callbacks shows the order in the first case.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"

namespace MorviaRudp {
namespace {

// Keeps what reaches its own OnReceive and counts Update calls after it.
class EchoPlugin : public PluginInterface2 {
public:
    // The bit count goes into the journal because it can be smaller than length times eight. A
    // packet made from a send does not own its data, so deleteData must be false, and with no host
    // there is no sender GUID.
    PluginReceiveResult OnReceive(Packet* packet) override {
        journal.push_back("receive " +
                          std::string(reinterpret_cast<const char*>(packet->data), packet->length) +
                          " bits " + std::to_string(packet->bitSize));
        EXPECT_FALSE(packet->deleteData);
        EXPECT_EQ(UNASSIGNED_RUDP_GUID, packet->guid);
        return RR_CONTINUE_PROCESSING;
    }
    void Update() override { journal.push_back("update"); }

    std::vector<std::string> journal;
};

TEST(PluginUnifiedTest, WithoutAHostSendsComeBackToThePlugin) {
    EchoPlugin plugin;
    // With no peer to ask, the GUID is the unassigned one.
    EXPECT_EQ(UNASSIGNED_RUDP_GUID, plugin.GetMyGUIDUnified());
    const AddressOrGUID nobody(UNASSIGNED_RUDP_GUID);
    plugin.SendUnified("abc", 3, HIGH_PRIORITY, RELIABLE, 0, nobody, false);
    plugin.SendUnified("xyz", 3, HIGH_PRIORITY, RELIABLE, 0, nobody, true);  // broadcast: nothing

    BitStream stream;
    // Eight bits and one more make 9 bits in two bytes, which shows that the bit length survives
    // and is not rounded up to 16.
    stream.Write(static_cast<uint8_t>(0xAB));
    stream.Write1();
    plugin.SendUnified(&stream, HIGH_PRIORITY, RELIABLE, 0, nobody, false);

    const char* parts[] = {"abc", "zzz", "de"};
    const int lengths[] = {3, -1, 2};
    // The negative length is skipped, which leaves 5 bytes, or 40 bits.
    EXPECT_TRUE(plugin.SendListUnified(parts, lengths, 3, HIGH_PRIORITY, RELIABLE, 0, nobody, false));
    // No part has a positive length, so there is nothing to send and the call reports false.
    const int none[] = {0, -1};
    EXPECT_FALSE(plugin.SendListUnified(parts, none, 2, HIGH_PRIORITY, RELIABLE, 0, nobody, false));

    // Three sends got through, each adding a receive and an update. The broadcast and the empty
    // list added nothing.
    ASSERT_EQ(6u, plugin.journal.size());
    EXPECT_EQ("receive abc bits 24", plugin.journal[0]);
    EXPECT_EQ("update", plugin.journal[1]);
    // Only the end is compared, because the two payload bytes before it are not readable text.
    EXPECT_EQ("bits 9", plugin.journal[2].substr(plugin.journal[2].size() - 6));
    EXPECT_EQ("receive abcde bits 40", plugin.journal[4]);
}

TEST(PluginUnifiedTest, WithoutAHostPacketsAreItsOwn) {
    peertest::AllocationTracker tracker;
    EchoPlugin plugin;
    Packet* packet = plugin.AllocatePacketUnified(10);
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(10u, packet->length);
    EXPECT_EQ(80u, packet->bitSize);
    EXPECT_TRUE(packet->deleteData);
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, packet->systemAddress);
    // Two blocks: the packet and its data, which deleteData marks as owned.
    EXPECT_EQ(2u, tracker.Outstanding());
    plugin.DeallocPacketUnified(packet);
    // Both blocks have to go back through the library's hooks, or the tracker would still hold
    // them.
    EXPECT_EQ(0u, tracker.Outstanding());
}

// The plugin keeps every default: it lets the packets through to Receive.
TEST(PluginUnifiedTest, WithAPeerTheCallsGoToIt) {
    // Declared before the plugin, so the plugin is destroyed first and has to be detached by the
    // end of the test.
    peertest::StartedPeer started;
    PluginInterface2 plugin;
    started.peer->AttachPlugin(&plugin);
    EXPECT_EQ(started.peer->GetMyGUID(), plugin.GetMyGUIDUnified());

    const std::string message(1, static_cast<char>(ID_USER_PACKET_ENUM));
    EXPECT_NE(0u, plugin.SendUnified(message.data(), 1, HIGH_PRIORITY, UNRELIABLE, 0,
                                     AddressOrGUID(started.peer->GetMyGUID()), false));
    Packet* pushed = plugin.AllocatePacketUnified(2);
    pushed->data[0] = ID_USER_PACKET_ENUM + 1;
    pushed->data[1] = 'p';
    // Pushed to the head, so it comes out before the message sent earlier.
    plugin.PushBackPacketUnified(pushed, true);

    Packet* first = started.peer->Receive();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(2u, first->length);
    // Freed through the plugin, which passes it on to the peer that allocated it.
    plugin.DeallocPacketUnified(first);
    Packet* second = started.peer->Receive();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(message, peertest::PacketBytes(second));

    // The sender of a packet as a send target.
    const AddressOrGUID target(second);
    // The target takes over GUID, system index and address alike, so a reply can be aimed at
    // whoever sent the packet.
    EXPECT_EQ(started.peer->GetMyGUID(), target.rudpGuid);
    EXPECT_EQ(second->guid.systemIndex, target.rudpGuid.systemIndex);
    EXPECT_EQ(second->systemAddress, target.systemAddress);
    started.peer->DeallocatePacket(second);
    started.peer->DetachPlugin(&plugin);
}

}  // namespace
}  // namespace MorviaRudp
