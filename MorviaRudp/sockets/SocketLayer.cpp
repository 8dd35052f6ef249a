/*
 * Wraps the system calls that configure a socket, read back its bound address and inspect the
 * host's network interfaces. The functions keep no state between calls and work on a descriptor or
 * on buffers the caller owns. Address lookups go through GetMyIP, which shares its implementation
 * with the socket classes.
 */
#include "MorviaRudp/sockets/SocketLayer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstring>

#include "MorviaRudp/sockets/RudpSocket2.h"

namespace MorviaRudp {

int SocketLayer::SetSocketOptions(int socket, bool blocking, bool setBroadcast) {
    int value = 262144;
    int result = setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
    // A zeroed linger has l_onoff 0, which turns lingering off.
    linger off{};
    result = setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    value = 16384;
    result = setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
    if (!blocking) {
        // The current flags are read first and O_NONBLOCK is added to them, so other flags on the
        // descriptor survive.
        result = fcntl(socket, F_SETFL, fcntl(socket, F_GETFL, 0) | O_NONBLOCK);
    }
    // Without SO_BROADCAST the system refuses datagrams sent to a broadcast address.
    if (setBroadcast) {
        value = 1;
        result = setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
    }
    return result;
}

void SocketLayer::GetMyIP(SystemAddress addresses[10]) {
    GetMyIP_Windows_Linux_IPV4(addresses);
}

unsigned short SocketLayer::GetLocalPort(int socket) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    return ntohs(bound.sin_port);
}

void SocketLayer::GetSystemAddress(int socket, SystemAddress* address) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        *address = UNASSIGNED_SYSTEM_ADDRESS;
        return;
    }
    address->address.sin_family = AF_INET;
    address->address.sin_addr = bound.sin_addr;
    // The port is handed over as getsockname gave it, in network order; converting it here as
    // GetLocalPort does would swap its bytes twice.
    address->SetPortNetworkOrder(bound.sin_port);
}

bool SocketLayer::GetFirstBindableIP(char firstBindable[128], int ipProto) {
    SystemAddress addresses[10];
    GetMyIP(addresses);
    if (ipProto == 0) {
        addresses[0].ToString(false, firstBindable);
        return true;
    }
    if (ipProto != AF_INET || addresses[0] == UNASSIGNED_SYSTEM_ADDRESS) {
        return false;
    }
    addresses[0].ToString(false, firstBindable);
    return true;
}

// Walks the interface list until one has `ip` as its IPv4 address; the first match wins. The
// socket argument is not used.
RudpString SocketLayer::GetSubNetForSocketAndIp(int, const RudpString& ip) {
    RudpString netmask;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return netmask;
    }
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may report interfaces without an address or netmask, so both null tests must
        // precede the family test.
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
        // Text is compared, so `ip` must be in the plain dotted form that inet_ntop writes,
        // without leading zeros.
        if (std::strcmp(text, ip.C_String()) == 0) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr, text,
                      sizeof text);
            netmask = text;
            break;
        }
    }
    // Both the match and the exhausted list arrive here, so the list is freed once.
    freeifaddrs(interfaces);
    return netmask;
}

}  // namespace MorviaRudp
