#pragma once

#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/strings/RudpString.h"

namespace MorviaRudp {

// Socket helpers shared by the library's sockets.
class SocketLayer {
public:
    // Buffers 256 KiB / 16 KiB, no linger; non-blocking unless `blocking`;
    // broadcast when asked. The last option call's result.
    static int SetSocketOptions(int socket, bool blocking, bool setBroadcast);
    static void GetMyIP(SystemAddress addresses[10]);
    // The bound port in host order, 0 when unknown.
    static unsigned short GetLocalPort(int socket);
    // Unassigned when unknown.
    static void GetSystemAddress(int socket, SystemAddress* address);
    static void GetSystemAddress_Old(int socket, SystemAddress* address) {
        GetSystemAddress(socket, address);
    }
    // The first local address as text into 128 bytes. Family 0 or AF_INET;
    // false for other families and, for AF_INET, when there is none.
    static bool GetFirstBindableIP(char firstBindable[128], int ipProto);
    // The netmask of the interface holding `ip`, dotted; empty when none.
    static RudpString GetSubNetForSocketAndIp(int socket, const RudpString& ip);
};

}  // namespace MorviaRudp
