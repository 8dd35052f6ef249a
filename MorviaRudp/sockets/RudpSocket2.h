#pragma once

#include <cstdint>

#include "MorviaRudp/identifiers/SystemAddress.h"

namespace MorviaRudp {

class RudpSocket2;

// One datagram to send. `ttl` above 0 applies to this datagram only.
struct RS2_SendParameters {
    char* data = nullptr;
    int length = 0;
    SystemAddress systemAddress;
    int ttl = 0;
};

// One received datagram, owned by the event handler that allocated it.
struct RS2RecvStruct {
    // The largest MTU used (datagram::MAXIMUM_MTU_SIZE, which RudpPeer.h
    // checks against this).
    static constexpr int MAX_BYTES = 1492;

    char data[MAX_BYTES];
    int bytesRead;
    SystemAddress systemAddress;
    uint64_t timeRead;
    RudpSocket2* socket;
};

// Receives a socket's datagrams on its receive thread.
class RS2EventHandler {
public:
    virtual ~RS2EventHandler() = default;
    // Takes ownership of `received`.
    virtual void OnRS2Recv(RS2RecvStruct* received) = 0;
    virtual void DeallocRS2RecvStruct(RS2RecvStruct* received, const char* file, unsigned int line) = 0;
    // Null drops the datagram.
    virtual RS2RecvStruct* AllocRS2RecvStruct(const char* file, unsigned int line) = 0;
};

// Takes over a Berkeley socket's traffic when the application sets one.
class SocketLayerOverride {
public:
    virtual ~SocketLayerOverride() = default;
    // 0 or more: sent instead of the socket.
    virtual int RudpSendTo(const char* data, int length, const SystemAddress& target) = 0;
    // A positive byte count: one datagram into `data` (RS2RecvStruct::MAX_BYTES).
    virtual int RudpRecvFrom(char data[RS2RecvStruct::MAX_BYTES], SystemAddress* sender,
                             bool calledFromMainThread) = 0;
    // True: an external address reported for this peer is to be ignored.
    virtual bool DestinationIsIgnored(const SystemAddress& address) {
        return address == UNASSIGNED_SYSTEM_ADDRESS;
    }
};

using RS2Type = int;
constexpr RS2Type RS2_LINUX = 8;

// The library's UDP endpoint. Send may be called from any thread.
class RudpSocket2 {
public:
    RudpSocket2();
    virtual ~RudpSocket2();
    RudpSocket2(const RudpSocket2&) = delete;
    RudpSocket2& operator=(const RudpSocket2&) = delete;

    // Bytes sent, or -1.
    virtual int Send(RS2_SendParameters* parameters, const char* file, unsigned int line) = 0;

    void SetRecvEventHandler(RS2EventHandler* handler) { eventHandler = handler; }
    RS2EventHandler* GetEventHandler() const { return eventHandler; }
    RS2Type GetSocketType() const { return socketType; }
    void SetSocketType(RS2Type type) { socketType = type; }
    bool IsBerkleySocket() const { return socketType != 0 && socketType != 3; }
    SystemAddress GetBoundAddress() const { return boundAddress; }
    unsigned int GetUserConnectionSocketIndex() const { return userConnectionSocketIndex; }
    void SetUserConnectionSocketIndex(unsigned int index) { userConnectionSocketIndex = index; }

    // The host's IPv4 addresses into ten entries; the rest unassigned.
    static void GetMyIP(SystemAddress addresses[10]);
    static void DomainNameToIP(const char* host, char ip[65]);

protected:
    RS2EventHandler* eventHandler;
    RS2Type socketType;
    SystemAddress boundAddress;
    unsigned int userConnectionSocketIndex;
};

class RudpSocket2Allocator {
public:
    static RudpSocket2* AllocRS2();
    // `socket` may be null. Its receive thread must have been stopped.
    static void DeallocRS2(RudpSocket2* socket);
};

// The host's IPv4 addresses (from the host name's lookup, in its order)
// into the first entries; every later entry unassigned. Unchanged when the
// name or its lookup fails.
void GetMyIP_Windows_Linux(SystemAddress addresses[10]);
void GetMyIP_Windows_Linux_IPV4(SystemAddress addresses[10]);
void DomainNameToIP_Berkley(const char* host, char ip[65]);
void DomainNameToIP_Berkley_IPV4(const char* host, char ip[65]);
void DomainNameToIP_Berkley_IPV4And6(const char* host, char ip[65]);
void SocketReadCallback();

}  // namespace MorviaRudp
