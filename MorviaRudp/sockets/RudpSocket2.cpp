/*
 * Creates and destroys the platform socket through the library's memory hooks and looks up the
 * host's own IPv4 addresses. AllocRS2 and DeallocRS2 form a pair: the block comes from
 * rudpMalloc_Ex and holds an object built in place, so plain delete must not be used on it. The
 * remaining functions mostly forward to a shared lookup.
 */
#include "MorviaRudp/sockets/RudpSocket2.h"

#include <netdb.h>
#include <unistd.h>

#include <new>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"

namespace MorviaRudp {

RudpSocket2::RudpSocket2() : eventHandler(nullptr), socketType(0), userConnectionSocketIndex(0) {}

RudpSocket2::~RudpSocket2() = default;

void RudpSocket2::GetMyIP(SystemAddress addresses[10]) {
    GetMyIP_Windows_Linux(addresses);
}

void RudpSocket2::DomainNameToIP(const char* host, char ip[65]) {
    // The namespace qualifier picks the free function; without it the name would resolve to this
    // member and recurse.
    MorviaRudp::DomainNameToIP(host, ip);
}

RudpSocket2* RudpSocket2Allocator::AllocRS2() {
    void* memory = rudpMalloc_Ex(sizeof(RS2_Linux), __FILE__, __LINE__);
    if (memory == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return nullptr;
    }
    return new (memory) RS2_Linux();
}

void RudpSocket2Allocator::DeallocRS2(RudpSocket2* socket) {
    if (socket == nullptr) {
        return;
    }
    // Must come before the destructor, because dynamic_cast needs a live object. RS2_Linux has two
    // bases, so a base pointer need not equal the allocated address.
    void* block = dynamic_cast<void*>(socket);  // the most derived object's start
    socket->~RudpSocket2();
    rudpFree_Ex(block, __FILE__, __LINE__);
}

void GetMyIP_Windows_Linux(SystemAddress addresses[10]) {
    GetMyIP_Windows_Linux_IPV4(addresses);
}

void GetMyIP_Windows_Linux_IPV4(SystemAddress addresses[10]) {
    char host[80];
    if (gethostname(host, sizeof host) != 0) {
        return;
    }
    // gethostname may leave a truncated name unterminated.
    host[sizeof host - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps getaddrinfo from listing an address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &results) != 0) {
        return;
    }
    int count = 0;
    for (const addrinfo* entry = results; entry != nullptr && count < 10; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            // Only the IP is stored; the entry's port stays as the caller had it.
            addresses[count++].address.sin_addr =
                reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        }
    }
    freeaddrinfo(results);
    for (; count < 10; ++count) {
        addresses[count] = UNASSIGNED_SYSTEM_ADDRESS;
    }
}

void DomainNameToIP_Berkley(const char* host, char ip[65]) {
    DomainNameToIP(host, ip);
}
void DomainNameToIP_Berkley_IPV4(const char* host, char ip[65]) {
    DomainNameToIP(host, ip);
}
void DomainNameToIP_Berkley_IPV4And6(const char*, char[65]) {}
void SocketReadCallback() {}

}  // namespace MorviaRudp
