#pragma once

#include <cstdint>

#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"

namespace MorviaRudp {

// A message handed to the user.
struct Packet {
    SystemAddress systemAddress;
    RudpGUID guid;
    uint32_t length = 0;
    uint32_t bitSize = 0;
    unsigned char* data = nullptr;
    // `data` is a block of its own, owned by the packet.
    bool deleteData = false;
    bool wasGeneratedLocally = false;
};

// A packet and its data block of dataSize bytes, both from the allocation
// hooks, for hosts that keep no packet pool; null (reported through the
// out-of-memory hook) when either is not given.
Packet* AllocateHookPacket(unsigned dataSize, bool deleteData, const char* file, unsigned int line);

}  // namespace MorviaRudp
