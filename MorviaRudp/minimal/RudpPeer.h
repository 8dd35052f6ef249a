/*
 * Keeps the state of a peer that runs on its caller's thread: an active flag, an identifier, a
 * thread factory pointer and the list of sockets. IsActive, GetThreadFactory and GetMyGUID read
 * their fields directly and take no lock, which is why calls must stay on one thread.
 */
#pragma once

#include "MorviaRudp/minimal/RudpPeerInterface.h"

namespace MorviaRudp {

// The sockets-only peer behind RudpPeerInterface. One thread at a time.
class RudpPeer : public RudpPeerInterface {
public:
    RudpPeer() = default;
    ~RudpPeer() override;
    // socketList holds raw pointers, so a copied peer would refer to the same sockets as the first
    // one.
    RudpPeer(const RudpPeer&) = delete;
    RudpPeer& operator=(const RudpPeer&) = delete;

    StartupResult Startup(unsigned int maxConnections, SocketDescriptor* descriptors,
                          unsigned int descriptorCount, RudpGUID guid, int threadPriority,
                          const threading::IRudpThreadFactory* factory) override;
    void Shutdown(unsigned int blockDuration, unsigned char orderingChannel,
                  PacketPriority disconnectionNotificationPriority) override;
    bool IsActive() const override { return active; }
    const threading::IRudpThreadFactory* GetThreadFactory() const override { return threadFactory; }
    RudpGUID GetMyGUID() const override { return myGuid; }
    RudpSocket2* GetSocket(const SystemAddress target) override;
    void GetSockets(DataStructures::List<RudpSocket2*>& sockets) override;
    void ReleaseSockets(DataStructures::List<RudpSocket2*>& sockets) override;

private:
    void DerefAllSockets();

    const threading::IRudpThreadFactory* threadFactory = nullptr;
    bool active = false;
    RudpGUID myGuid;
    DataStructures::List<RudpSocket2*> socketList;
};

}  // namespace MorviaRudp
