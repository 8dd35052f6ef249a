/*
 * Converts IPv4 addresses with ports between text and socket form, and compares, hashes and
 * classifies them. Text from the constructors and the FromString methods goes through
 * SetBinaryAddress, which tries a dotted address, then "localhost", then a resolver lookup through
 * DomainNameToIP. The port is stored twice, in network order inside the socket structure and in
 * host order beside it, so it has to be changed through the port methods, which write both. The
 * resolver is a process-wide atomic pointer, and a lookup blocks the calling thread for as long as
 * that resolver takes.
 */
#include "MorviaRudp/identifiers/SystemAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MorviaRudp/hashes/SuperFastHash.h"

namespace MorviaRudp {
namespace {

// A valid dotted address has at most 15 characters. A longer run is cut here, still counts as
// dotted when a digit or dot follows, and is then refused by inet_pton.
constexpr size_t MAX_IP_PART = 22;
constexpr size_t MAX_PORT_DIGITS = 10;
constexpr size_t PORT_TEXT_LIMIT = 32;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Reads the decimal digits at `text` (at most MAX_PORT_DIGITS, not past
// `limit`) as a port. Empty: true with `found` false.
bool ReadPort(const char* text, const char* limit, uint16_t& port, bool& found) {
    char digits[MAX_PORT_DIGITS + 1];
    size_t count = 0;
    // Stops at the first character that is not a digit and ignores the rest, so "80x" reads as 80.
    while (count < MAX_PORT_DIGITS && text + count < limit && text[count] >= '0' && text[count] <= '9') {
        digits[count] = text[count];
        ++count;
    }
    digits[count] = '\0';
    found = count > 0;
    if (!found) {
        return true;
    }
    errno = 0;
    const unsigned long value = std::strtoul(digits, nullptr, 10);
    // Ten digits can exceed a 32-bit unsigned long, which strtoul reports through errno; where the
    // type is wider the range test catches them. "65535" passes and "65536" fails.
    if (errno != 0 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// The zeroed address with family AF_INET is exactly what IsUnassigned tests for.
SystemAddress::SystemAddress() : address(), portHostOrder(0), systemIndex(NO_SYSTEM_INDEX) {
    address.sin_family = AF_INET;
}

SystemAddress::SystemAddress(const char* text) : SystemAddress() {
    SetBinaryAddress(text, '|');
}

SystemAddress::SystemAddress(const char* text, unsigned short port) : SystemAddress() {
    if (SetBinaryAddress(text, '\0')) {
        SetPortHostOrder(port);
        systemIndex = NO_SYSTEM_INDEX;
    } else {
        *this = UNASSIGNED_SYSTEM_ADDRESS;
    }
}

bool SystemAddress::SetBinaryAddress(const char* text, char portDelimiter) {
    if (text == nullptr || text[0] == '\0') {
        return true;
    }
    const size_t length = std::strlen(text);

    // A dotted text: the leading run of digits and dots, not followed by a
    // character that makes it part of a name.
    size_t ipLength = 0;
    while (ipLength < MAX_IP_PART && ipLength < length &&
           ((text[ipLength] >= '0' && text[ipLength] <= '9') || text[ipLength] == '.') &&
           (portDelimiter == '\0' || text[ipLength] != portDelimiter)) {
        ++ipLength;
    }
    const bool dotted = ipLength > 0 && !IsNameCharacter(text[ipLength]);
    if (dotted) {
        char ip[MAX_IP_PART + 1];
        std::memcpy(ip, text, ipLength);
        ip[ipLength] = '\0';
        in_addr parsed;
        // inet_pton wants all four decimal parts, so "10.1" fails here and is not passed on to the
        // resolver.
        if (inet_pton(AF_INET, ip, &parsed) != 1) {
            *this = UNASSIGNED_SYSTEM_ADDRESS;
            return false;
        }
        uint16_t port = 0;
        bool hasPort = false;
        if (ipLength < length &&
            !ReadPort(text + ipLength + 1, text + std::min(length, PORT_TEXT_LIMIT), port, hasPort)) {
            *this = UNASSIGNED_SYSTEM_ADDRESS;
            return false;
        }
        address.sin_family = AF_INET;
        address.sin_addr = parsed;
        // Without digits after the address, the port already stored stays.
        if (hasPort) {
            SetPortHostOrder(port);
        }
        return true;
    }

    if (strncasecmp(text, "localhost", 9) == 0) {
        uint16_t port = 0;
        bool hasPort = false;
        // A length above 9 keeps text + 10 at or before the terminator. In "localhost|80" index 9
        // is the delimiter and the digits start at 10.
        if (length > 9 && !ReadPort(text + 10, text + length, port, hasPort)) {
            *this = UNASSIGNED_SYSTEM_ADDRESS;
            return false;
        }
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (length > 9) {
            SetPortHostOrder(port);
        }
        return true;
    }

    // The resolver would read inet_aton's forms ("0x7f.1", "0x7f000001")
    // as numbers; only dotted texts are numeric here.
    in_addr numeric;
    if (inet_aton(text, &numeric) != 0) {
        *this = UNASSIGNED_SYSTEM_ADDRESS;
        return false;
    }
    char ip[65];
    DomainNameToIP(text, ip);
    in_addr resolved;
    if (ip[0] == '\0' || inet_pton(AF_INET, ip, &resolved) != 1) {
        *this = UNASSIGNED_SYSTEM_ADDRESS;
        return false;
    }
    // Only the family and the address are written for a looked-up name; an earlier port stays.
    address.sin_family = AF_INET;
    address.sin_addr = resolved;
    return true;
}

// The IP version argument is ignored, since only IPv4 is parsed.
bool SystemAddress::FromString(const char* text, char portDelimiter, int) {
    return SetBinaryAddress(text, portDelimiter);
}

bool SystemAddress::FromStringExplicitPort(const char* text, unsigned short port, int) {
    if (!SetBinaryAddress(text, '\0')) {
        *this = UNASSIGNED_SYSTEM_ADDRESS;
        return false;
    }
    // Set last, so the explicit port wins over one found in the text.
    SetPortHostOrder(port);
    return true;
}

bool SystemAddress::IsUnassigned() const {
    return address.sin_port == 0 && address.sin_family == AF_INET && address.sin_addr.s_addr == 0;
}

void SystemAddress::ToString(bool writePort, char* destination, char portDelimiter) const {
    if (IsUnassigned()) {
        std::strcpy(destination, "UNASSIGNED_SYSTEM_ADDRESS");
        return;
    }
    const uint32_t ip = ntohl(address.sin_addr.s_addr);
    int written = std::snprintf(destination, 26, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                                ip & 0xFF);
    if (writePort) {
        std::snprintf(destination + written, 26 - static_cast<size_t>(written), "%c%u", portDelimiter,
                      unsigned{portHostOrder});
    }
}

const char* SystemAddress::ToString(bool writePort, char portDelimiter) const {
    thread_local char text[26];
    ToString(writePort, text, portDelimiter);
    return text;
}

void SystemAddress::SetPortHostOrder(unsigned short port) {
    address.sin_port = htons(port);
    portHostOrder = port;
}

// Takes the port as it lies in a socket structure: on a little-endian machine 0x5000 is stored
// unchanged and gives host order 80.
void SystemAddress::SetPortNetworkOrder(unsigned short port) {
    address.sin_port = port;
    portHostOrder = ntohs(port);
}

void SystemAddress::CopyPort(const SystemAddress& other) {
    address.sin_port = other.address.sin_port;
    portHostOrder = other.portHostOrder;
}

bool SystemAddress::operator==(const SystemAddress& other) const {
    return address.sin_port == other.address.sin_port && EqualsExcludingPort(other);
}

// Orders by port, then address, comparing the network-order values as plain integers. That is
// consistent enough for sorted containers but not numeric order: on a little-endian machine port
// 256 is held as 1 and sorts before port 1, held as 256.
bool SystemAddress::operator<(const SystemAddress& other) const {
    if (address.sin_port != other.address.sin_port) {
        return address.sin_port < other.address.sin_port;
    }
    return address.sin_addr.s_addr < other.address.sin_addr.s_addr;
}

bool SystemAddress::operator>(const SystemAddress& other) const {
    if (address.sin_port != other.address.sin_port) {
        return address.sin_port > other.address.sin_port;
    }
    return address.sin_addr.s_addr > other.address.sin_addr.s_addr;
}

bool SystemAddress::EqualsExcludingPort(const SystemAddress& other) const {
    return address.sin_family == AF_INET && address.sin_addr.s_addr == other.address.sin_addr.s_addr;
}

// The hash of the port bytes is fed into the hash of the address bytes, so both count.
// `systemIndex` is left out, as in operator==, so equal addresses give equal results.
unsigned int SystemAddress::ToInteger(const SystemAddress& value) {
    const unsigned int portHash =
        SuperFastHashIncremental(reinterpret_cast<const char*>(&value.address.sin_port), 2, 2);
    return SuperFastHashIncremental(reinterpret_cast<const char*>(&value.address.sin_addr.s_addr), 4,
                                    portHash);
}

bool SystemAddress::IsLoopback() const {
    return address.sin_family == AF_INET &&
           (address.sin_addr.s_addr == 0 || address.sin_addr.s_addr == htonl(INADDR_LOOPBACK));
}

bool SystemAddress::IsLANAddress() const {
    const uint32_t ip = ntohl(address.sin_addr.s_addr);
    return (ip >> 24) == 10 || (ip >> 16) == 0xC0A8 || (ip >> 20) == 0xAC1;
}

// The loopback text has no port, so the stored port is kept.
void SystemAddress::SetToLoopback() {
    if (address.sin_family == AF_INET) {
        SetBinaryAddress(IPV4_LOOPBACK, '\0');
    }
}

void SystemAddress::SetToLoopback(unsigned char ipVersion) {
    if (ipVersion == 4) {
        SetBinaryAddress(IPV4_LOOPBACK, '\0');
    }
}

void SystemAddress::FixForIPVersion(const SystemAddress& other) {
    char text[26];
    ToString(false, text);
    if (std::strcmp(text, IPV6_LOOPBACK) == 0 && other.GetIPVersion() == 4) {
        SetToLoopback(4);
    }
}

const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
const char* const IPV4_LOOPBACK = "127.0.0.1";
const char* const IPV6_LOOPBACK = "::1";

// Lower-case 'a' to 'f' do not count, as they are also hexadecimal digits: "face" gives false and
// "host" true. `host` must not be null.
bool NonNumericHostString(const char* host) {
    for (const char* c = host; *c != '\0'; ++c) {
        if ((*c >= 'g' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) {
            return true;
        }
    }
    return false;
}

void NaiveInetNtop(uint32_t networkOrderAddress, char* destination, unsigned int size) {
    const uint32_t ip = ntohl(networkOrderAddress);
    std::snprintf(destination, size, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

namespace {

std::atomic<AddressResolver> g_resolver{&getaddrinfo};

// RFC 6761: "invalid" and every name below it never resolve, so the
// resolver is not asked. A trailing dot (the root) is allowed.
bool InReservedInvalidDomain(const char* host) {
    static const char label[] = "invalid";
    constexpr size_t labelLength = sizeof label - 1;
    size_t length = std::strlen(host);
    if (length > 0 && host[length - 1] == '.') {
        --length;
    }
    if (length < labelLength || strncasecmp(host + length - labelLength, label, labelLength) != 0) {
        return false;
    }
    // The label has to be the whole name or follow a dot: "foo.invalid." matches, while
    // "notinvalid" has a 't' before it and does not.
    return length == labelLength || host[length - labelLength - 1] == '.';
}

}  // namespace

void SetAddressResolverForTesting(AddressResolver resolver) {
    g_resolver = resolver != nullptr ? resolver : &getaddrinfo;
}

void DomainNameToIP(const char* host, char ip[65]) {
    // Clearing first means that every early return below leaves the empty text callers test for.
    std::memset(ip, 0, 65);
    if (host == nullptr || InReservedInvalidDomain(host)) {
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (g_resolver.load()(host, nullptr, &hints, &results) != 0) {
        return;
    }
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, ip, 65);
            break;
        }
    }
    // The list is released by the system's freeaddrinfo whichever resolver made it, so a
    // replacement has to build one that this call can free.
    freeaddrinfo(results);
}

}  // namespace MorviaRudp
