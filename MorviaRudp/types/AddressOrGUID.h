#pragma once

#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"

namespace MorviaRudp {

struct Packet;

// A send target: the GUID when it is assigned, else the address.
struct AddressOrGUID {
    AddressOrGUID() = default;
    AddressOrGUID(const RudpGUID& guid) : rudpGuid(guid) {}                  // NOLINT: implicit by design
    AddressOrGUID(const SystemAddress& address) : systemAddress(address) {}  // NOLINT: implicit by design
    // The packet's sender: its GUID and its address.
    AddressOrGUID(const Packet* packet);  // NOLINT: implicit by design

    bool IsUndefined() const {
        return rudpGuid == UNASSIGNED_RUDP_GUID && systemAddress == UNASSIGNED_SYSTEM_ADDRESS;
    }
    static unsigned int ToInteger(const AddressOrGUID& target);
    // `destination` holds 26 bytes.
    void ToString(bool writePort, char* destination) const;
    bool operator==(const AddressOrGUID& other) const {
        return (rudpGuid != UNASSIGNED_RUDP_GUID && rudpGuid == other.rudpGuid) ||
               (systemAddress != UNASSIGNED_SYSTEM_ADDRESS && systemAddress == other.systemAddress);
    }

    RudpGUID rudpGuid;
    SystemAddress systemAddress;
};

// What a caller asks the peer to bind. `hostAddress` empty means any address.
struct SocketDescriptor {
    SocketDescriptor();
    // `host` of at most 31 characters; null gives the empty text.
    SocketDescriptor(unsigned short port, const char* host);

    unsigned short port;
    char hostAddress[32];
    short socketFamily;
    unsigned short remotePort;
    bool blockingSocket;
    unsigned int extraSocketOptions;
};

}  // namespace MorviaRudp

namespace cat {

// Compares every byte whatever the first difference; true for size < 1.
bool SecureEqual(const void* a, const void* b, int size);

}  // namespace cat
