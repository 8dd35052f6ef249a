/*
 * Routes a plugin's sends and packet handling to whichever host is attached. The sends and packet
 * calls try the peer first, then the TCP interface, and with neither they do the work here: a send
 * becomes a stack packet passed to the plugin's own OnReceive and then Update, and packets come
 * from and return to the allocation hooks. That local delivery runs inside the caller's call, so a
 * plugin that sends from OnReceive or Update re-enters itself. The host is chosen anew on each
 * call, so a packet has to be released under the same host that allocated it.
 */
#include "MorviaRudp/types/PluginInterface2.h"

#include <cstring>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/peer/RudpPeerInterface.h"
#include "MorviaRudp/tcp/TCPInterface.h"
#include "MorviaRudp/types/Packet.h"

namespace MorviaRudp {

// The TCP interface is not asked, so a plugin attached only to TCP gets the unassigned GUID too.
RudpGUID PluginInterface2::GetMyGUIDUnified() const {
    return rudpPeerInterface != nullptr ? rudpPeerInterface->GetMyGUID() : UNASSIGNED_RUDP_GUID;
}

unsigned int PluginInterface2::SendUnified(const BitStream* stream, PacketPriority priority,
                                           PacketReliability reliability, char orderingChannel,
                                           const AddressOrGUID target, bool broadcast) {
    if (rudpPeerInterface != nullptr) {
        return rudpPeerInterface->Send(stream, priority, reliability, orderingChannel, target, broadcast, 0);
    }
    if (tcpInterface != nullptr) {
        // The TCP call has no place for priority, reliability or channel, and the target's GUID
        // goes unused.
        return tcpInterface->Send(reinterpret_cast<const char*>(stream->GetData()),
                                  stream->GetNumberOfBytesUsed(), target.systemAddress, broadcast);
    }
    // With no peer GetMyGUIDUnified gives the unassigned GUID, so a target with an assigned one is
    // refused here.
    if (broadcast || target.rudpGuid != GetMyGUIDUnified()) {
        return 0;
    }
    Packet packet;
    packet.systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
    packet.guid = UNASSIGNED_RUDP_GUID;
    // The packet borrows the stream's buffer and lives on the stack, so OnReceive must neither
    // keep nor free it; its result is ignored.
    packet.data = stream->GetData();
    packet.length = stream->GetNumberOfBytesUsed();
    packet.bitSize = stream->GetNumberOfBitsUsed();
    OnReceive(&packet);
    Update();
    // Local delivery also gives 0, so the return value does not tell it from a refused target.
    return 0;
}

unsigned int PluginInterface2::SendUnified(const char* data, const int length, PacketPriority priority,
                                           PacketReliability reliability, char orderingChannel,
                                           const AddressOrGUID target, bool broadcast) {
    if (rudpPeerInterface != nullptr) {
        return rudpPeerInterface->Send(data, length, priority, reliability, orderingChannel, target,
                                       broadcast, 0);
    }
    if (tcpInterface != nullptr) {
        // The && turns the result into 1 or 0; a length of 0 or less gives 0 without calling the
        // interface.
        return length > 0 &&
               tcpInterface->Send(data, static_cast<unsigned int>(length), target.systemAddress, broadcast);
    }
    if (broadcast || target.rudpGuid != GetMyGUIDUnified() || length < 0) {
        return 0;
    }
    Packet packet;
    packet.systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
    packet.guid = UNASSIGNED_RUDP_GUID;
    // OnReceive sees the caller's own bytes, not a copy.
    packet.data = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
    packet.length = static_cast<uint32_t>(length);
    packet.bitSize = static_cast<uint32_t>(length) * 8;
    OnReceive(&packet);
    Update();
    return 0;
}

bool PluginInterface2::SendListUnified(const char** data, const int* lengths, const int count,
                                       PacketPriority priority, PacketReliability reliability,
                                       char orderingChannel, const AddressOrGUID target, bool broadcast) {
    if (rudpPeerInterface != nullptr) {
        return rudpPeerInterface->SendList(data, lengths, count, priority, reliability, orderingChannel,
                                           target, broadcast, 0) != 0;
    }
    if (tcpInterface != nullptr) {
        return SendListToTcp(data, lengths, count, target, broadcast);
    }
    // SendUnified returns 0 whether it delivers or refuses, so the targets it would refuse are
    // turned away here with false.
    if (broadcast || target.rudpGuid != UNASSIGNED_RUDP_GUID || count < 1 || data == nullptr ||
        lengths == nullptr) {
        return false;
    }
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > 0) {
            // Both loops skip lengths of 0 or less, so size and offsets agree: 3, -1 and 4 make 7
            // bytes, with the last piece at offset 3.
            total += static_cast<size_t>(lengths[i]);
        }
    }
    // The joined length has to fit the int that SendUnified takes.
    if (total == 0 || total > static_cast<size_t>(INT32_MAX)) {
        return false;
    }
    char* joined = static_cast<char*>(rudpMalloc_Ex(total, __FILE__, __LINE__));
    if (joined == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return false;
    }
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > 0) {
            std::memcpy(joined + offset, data[i], static_cast<size_t>(lengths[i]));
            offset += static_cast<size_t>(lengths[i]);
        }
    }
    SendUnified(joined, static_cast<int>(total), priority, reliability, orderingChannel, target, broadcast);
    // Delivery is over once SendUnified returns, so the block can go; OnReceive must not keep
    // pointers into it.
    rudpFree_Ex(joined, __FILE__, __LINE__);
    return true;
}

bool PluginInterface2::SendListToTcp(const char** data, const int* lengths, const int count,
                                     const AddressOrGUID& target, bool broadcast) {
    if (data == nullptr || lengths == nullptr || count < 1) {
        return false;
    }
    // The interface counts in unsigned lengths: a negative one sends nothing.
    unsigned int* sizes = static_cast<unsigned int*>(
        rudpMalloc_Ex(sizeof(unsigned int) * static_cast<size_t>(count), __FILE__, __LINE__));
    if (sizes == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // A plain cast would turn -1 into 4294967295; entries are zeroed rather than dropped so
        // that sizes stays in step with data.
        sizes[i] = lengths[i] > 0 ? static_cast<unsigned int>(lengths[i]) : 0u;
    }
    const bool sent = tcpInterface->SendList(data, sizes, count, target.systemAddress, broadcast);
    rudpFree_Ex(sizes, __FILE__, __LINE__);
    return sent;
}

Packet* PluginInterface2::AllocatePacketUnified(unsigned dataSize) {
    if (rudpPeerInterface != nullptr) {
        return rudpPeerInterface->AllocatePacket(dataSize);
    }
    if (tcpInterface != nullptr) {
        return tcpInterface->AllocatePacket(dataSize);
    }
    return AllocateHookPacket(dataSize, true, __FILE__, __LINE__);
}

void PluginInterface2::PushBackPacketUnified(Packet* packet, bool pushAtHead) {
    if (rudpPeerInterface != nullptr) {
        rudpPeerInterface->PushBackPacket(packet, pushAtHead);
        return;
    }
    if (tcpInterface != nullptr) {
        tcpInterface->PushBackPacket(packet, pushAtHead);
        return;
    }
    OnReceive(packet);
    Update();
}

void PluginInterface2::DeallocPacketUnified(Packet* packet) {
    if (rudpPeerInterface != nullptr) {
        rudpPeerInterface->DeallocatePacket(packet);
        return;
    }
    if (tcpInterface != nullptr) {
        tcpInterface->DeallocatePacket(packet);
        return;
    }
    // This test covers the hostless path alone; an attached host gets the pointer as it is, null
    // included.
    if (packet == nullptr) {
        return;
    }
    if (packet->data != nullptr) {
        rudpFree_Ex(packet->data, __FILE__, __LINE__);
    }
    // AllocateHookPacket built the record with placement new, so the destructor is run by hand
    // before the raw block goes back.
    packet->~Packet();
    rudpFree_Ex(packet, __FILE__, __LINE__);
}

}  // namespace MorviaRudp
