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

}  // namespace MorviaRudp
