/*
 * Builds a packet from two hook allocations, one for the record and one for its data, and gives
 * back both when either fails.
 */
#include "MorviaRudp/types/Packet.h"

#include <new>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {

Packet* AllocateHookPacket(unsigned dataSize, bool deleteData, const char* file, unsigned int line) {
    void* record = rudpMalloc_Ex(sizeof(Packet), file, line);
    unsigned char* bytes = static_cast<unsigned char*>(rudpMalloc_Ex(dataSize, file, line));
    // A null data block counts as failure only when bytes were asked for, so an empty packet may
    // carry null data.
    if (record == nullptr || (bytes == nullptr && dataSize != 0)) {
        notifyOutOfMemory(file, line);
        peermemory::FreeBytes(record, file, line);
        peermemory::FreeBytes(bytes, file, line);
        return nullptr;
    }
    Packet* packet = new (record) Packet();
    packet->systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
    packet->guid = UNASSIGNED_RUDP_GUID;
    packet->data = bytes;
    packet->length = dataSize;
    packet->bitSize = dataSize * 8;
    packet->deleteData = deleteData;
    return packet;
}

}  // namespace MorviaRudp
