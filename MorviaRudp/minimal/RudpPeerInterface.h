#pragma once

#include "MorviaRudp/containers/List.h"
#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/minimal/SocketDescriptor.h"
#include "MorviaRudp/peer/PacketPriority.h"

namespace MorviaRudp {

class RudpSocket2;

namespace threading {
class IRudpThreadFactory;
}

enum StartupResult {
    STARTUP_OK = 0,
    STARTUP_ALREADY_ACTIVE = 1,
    STARTUP_NO_DESCRIPTORS = 2,
    STARTUP_NO_CONNECTIONS = 3,
    STARTUP_FAMILY_UNSUPPORTED = 4,
    STARTUP_BIND_FAILED = 5,
    STARTUP_SELF_TEST_FAILED = 7,
    STARTUP_THREAD_FAILED = 9,
    STARTUP_GUID_FAILED = 10,
};

// The peer as its callers see it. This form binds its sockets and sends
// through them from the caller's thread; it keeps no remote systems and
// starts no threads.
class RudpPeerInterface {
public:
    virtual ~RudpPeerInterface() = default;

    // Allocates a peer through the library's allocation hook.
    static RudpPeerInterface* GetInstance();
    // Null does nothing.
    static void DestroyInstance(RudpPeerInterface* peer);

    // Binds one UDP socket per descriptor. An assigned guid becomes the
    // peer's identifier; priority and factory are kept for the threads of
    // the full peer.
    virtual StartupResult Startup(unsigned int maxConnections, SocketDescriptor* descriptors,
                                  unsigned int descriptorCount, RudpGUID guid, int threadPriority,
                                  const threading::IRudpThreadFactory* factory) = 0;
    // Releases the sockets; safe on a peer that never started. The peer can
    // be started again.
    virtual void Shutdown(unsigned int blockDuration, unsigned char orderingChannel,
                          PacketPriority disconnectionNotificationPriority) = 0;
    virtual bool IsActive() const = 0;
    virtual const threading::IRudpThreadFactory* GetThreadFactory() const = 0;
    virtual RudpGUID GetMyGUID() const = 0;
    // The first socket for UNASSIGNED_SYSTEM_ADDRESS; null for any other
    // address (no remote systems here) and when the peer is not started.
    virtual RudpSocket2* GetSocket(const SystemAddress target) = 0;
    // Every bound socket in descriptor order.
    virtual void GetSockets(DataStructures::List<RudpSocket2*>& sockets) = 0;
    // Empties the list and frees its storage; the sockets stay with the
    // peer until Shutdown.
    virtual void ReleaseSockets(DataStructures::List<RudpSocket2*>& sockets) = 0;
};

}  // namespace MorviaRudp
