/*
 * Turns send targets into an integer or text, fills in socket descriptors, moves addresses and
 * GUIDs through the bit stream and compares raw bytes. A target may carry both a GUID and an
 * address; the conversions use the address only when the GUID is unassigned. Writing and reading
 * mirror each other, so a layout change on one side needs the same on the other.
 */
#include "MorviaRudp/types/AddressOrGUID.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ostream>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/types/Packet.h"

namespace MorviaRudp {

AddressOrGUID::AddressOrGUID(const Packet* packet)
    : rudpGuid(packet->guid), systemAddress(packet->systemAddress) {}

unsigned int AddressOrGUID::ToInteger(const AddressOrGUID& target) {
    if (target.rudpGuid != UNASSIGNED_RUDP_GUID) {
        return RudpGUID::ToUint32(target.rudpGuid);
    }
    return SystemAddress::ToInteger(target.systemAddress);
}

void AddressOrGUID::ToString(bool writePort, char* destination) const {
    if (rudpGuid != UNASSIGNED_RUDP_GUID) {
        rudpGuid.ToString(destination);
        return;
    }
    systemAddress.ToString(writePort, destination, '|');
}

SocketDescriptor::SocketDescriptor()
    : port(0),
      hostAddress(),
      socketFamily(AF_INET),
      remotePort(0),
      blockingSocket(true),
      extraSocketOptions(0) {}

// Delegating first zeroes hostAddress, so a null host keeps the empty text; snprintf cuts a longer
// host to 31 characters plus the terminator.
SocketDescriptor::SocketDescriptor(unsigned short requestedPort, const char* host) : SocketDescriptor() {
    port = requestedPort;
    if (host != nullptr) {
        std::snprintf(hostAddress, sizeof hostAddress, "%s", host);
    }
}

std::ostream& operator<<(std::ostream& out, const uint24_t& value) {
    return out << value.val;
}

void BitStream::Write(const SystemAddress& address) {
    Write(uint8_t{4});
    const uint32_t inverted = ~address.address.sin_addr.s_addr;
    Write(reinterpret_cast<const unsigned char*>(&inverted), 4);  // network order as stored
    Write(uint16_t{address.portHostOrder});
}

bool BitStream::Read(SystemAddress& address) {
    uint8_t version = 0;
    if (!Read(version)) {
        return false;
    }
    if (version != 4) {
        return false;
    }
    // Locals take the values first, so a failed read leaves the caller's address as it was.
    uint32_t inverted = 0;
    uint16_t port = 0;
    if (!Read(reinterpret_cast<unsigned char*>(&inverted), 4) || !Read(port)) {
        return false;
    }
    address.address.sin_family = AF_INET;
    address.address.sin_addr.s_addr = ~inverted;
    address.SetPortHostOrder(port);
    return true;
}

void BitStream::Write(const RudpGUID& guid) {
    Write(uint64_t{guid.value});
}

bool BitStream::Read(RudpGUID& guid) {
    return Read(guid.value);
}

}  // namespace MorviaRudp

namespace cat {

bool SecureEqual(const void* a, const void* b, int size) {
    const unsigned char* left = static_cast<const unsigned char*>(a);
    const unsigned char* right = static_cast<const unsigned char*>(b);
    unsigned char difference = 0;
    for (int i = 0; i < size; ++i) {
        // A differing bit stays set once ORed in: 0x41 against 0x43 leaves 0x02, whatever follows.
        difference |= left[i] ^ right[i];
    }
    return difference == 0;
}

}  // namespace cat
