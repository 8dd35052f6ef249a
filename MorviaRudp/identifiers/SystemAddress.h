#pragma once

#include <netinet/in.h>

#include <cstdint>

struct addrinfo;

namespace MorviaRudp {

// An IPv4 address with a port, copied by value. `systemIndex` is the slot
// of the remote system in the peer's table (0xFFFF: none) and takes no part
// in comparisons.
struct SystemAddress {
    static constexpr uint16_t NO_SYSTEM_INDEX = 0xFFFF;
    // Bytes of the bit-stream form.
    static constexpr int size() { return 7; }

    SystemAddress();
    // Host text, optionally followed by a port after '|' (or any character
    // that ends a dotted address). Unassigned when it does not parse or resolve.
    explicit SystemAddress(const char* text);
    SystemAddress(const char* text, unsigned short port);

    // Dotted IPv4 texts are numeric; anything else is a host name, looked up.
    // False, and the value unassigned, for a bad dotted text, a bad port or a
    // name that does not resolve. A null or empty text changes nothing.
    bool SetBinaryAddress(const char* text, char portDelimiter = '|');
    bool FromString(const char* text, char portDelimiter = '|', int ipVersion = 0);
    bool FromStringExplicitPort(const char* text, unsigned short port, int ipVersion = 0);

    // `destination` holds 26 bytes.
    void ToString(bool writePort, char* destination, char portDelimiter = '|') const;
    void ToString_Old(bool writePort, char* destination, char portDelimiter = '|') const {
        ToString(writePort, destination, portDelimiter);
    }
    // A buffer of the calling thread, overwritten by its next call there.
    const char* ToString(bool writePort = true, char portDelimiter = '|') const;

    unsigned short GetPort() const { return portHostOrder; }
    unsigned short GetPortNetworkOrder() const { return address.sin_port; }
    void SetPortHostOrder(unsigned short port);
    void SetPortNetworkOrder(unsigned short port);
    void CopyPort(const SystemAddress& other);

    bool operator==(const SystemAddress& other) const;
    bool operator!=(const SystemAddress& other) const { return !(*this == other); }
    bool operator<(const SystemAddress& other) const;
    bool operator>(const SystemAddress& other) const;
    bool EqualsExcludingPort(const SystemAddress& other) const;

    static unsigned int ToInteger(const SystemAddress& address);
    unsigned char GetIPVersion() const { return address.sin_family == AF_INET ? 4 : 6; }
    unsigned int GetIPPROTO() const { return IPPROTO_IP; }
    bool IsLoopback() const;
    bool IsLANAddress() const;
    void SetToLoopback();
    void SetToLoopback(unsigned char ipVersion);
    void FixForIPVersion(const SystemAddress& other);
    bool IsUnassigned() const;

    sockaddr_in address;
    uint16_t portHostOrder;
    uint16_t systemIndex;
};

extern const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
extern const char* const IPV4_LOOPBACK;
extern const char* const IPV6_LOOPBACK;

// True when the text holds a letter from 'g' to 'z' or 'A' to 'Z'.
bool NonNumericHostString(const char* host);
// "%u.%u.%u.%u" of an address in network order, cut to `size`.
void NaiveInetNtop(uint32_t networkOrderAddress, char* destination, unsigned int size);
// The first IPv4 address of `host` as dotted text into 65 bytes; all zero
// when it does not resolve. Callers test the first byte. Names under
// ".invalid" are all zero without asking the resolver.
void DomainNameToIP(const char* host, char ip[65]);

// Test seam: the resolver DomainNameToIP asks (getaddrinfo; null restores it).
using AddressResolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
void SetAddressResolverForTesting(AddressResolver resolver);

}  // namespace MorviaRudp
