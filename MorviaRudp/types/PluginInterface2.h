#pragma once

#include <cstdint>

#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/types/AddressOrGUID.h"
#include "MorviaRudp/types/PacketPriority.h"

namespace MorviaRudp {

class BitStream;
class RudpPeerInterface;
class TCPInterface;
struct InternalPacket;
struct Packet;

enum PI2_LostConnectionReason {
    LCR_CLOSED_BY_USER = 0,
    LCR_DISCONNECTION_NOTIFICATION = 1,
    LCR_CONNECTION_LOST = 2,
};

enum PI2_FailedConnectionAttemptReason {
    FCAR_CONNECTION_ATTEMPT_FAILED = 0,
    FCAR_ALREADY_CONNECTED = 1,
    FCAR_NO_FREE_INCOMING_CONNECTIONS = 2,
    FCAR_SECURITY_PUBLIC_KEY_MISMATCH = 3,
    FCAR_CONNECTION_BANNED = 4,
    FCAR_INVALID_PASSWORD = 5,
    FCAR_INCOMPATIBLE_PROTOCOL = 6,
    FCAR_IP_RECENTLY_CONNECTED = 7,
    FCAR_REMOTE_SYSTEM_REQUIRES_PUBLIC_KEY = 8,
    FCAR_OUR_SYSTEM_REQUIRES_SECURITY = 9,
    FCAR_PUBLIC_KEY_MISMATCH = 10,
};

// What the host does with a packet after OnReceive.
enum PluginReceiveResult {
    RR_STOP_PROCESSING_AND_DEALLOCATE = 0,
    RR_CONTINUE_PROCESSING = 1,
    RR_STOP_PROCESSING = 2,
};

// Base of extensions attached to a peer or a TCP interface. The callbacks
// run on the host's threads; every default does nothing.
class PluginInterface2 {
public:
    PluginInterface2() = default;
    virtual ~PluginInterface2() = default;
    PluginInterface2(const PluginInterface2&) = delete;
    PluginInterface2& operator=(const PluginInterface2&) = delete;

    virtual void OnAttach() {}
    virtual void OnDetach() {}
    virtual void Update() {}
    virtual PluginReceiveResult OnReceive(Packet*) { return RR_CONTINUE_PROCESSING; }
    virtual void OnRudpPeerStartup() {}
    virtual void OnRudpPeerShutdown() {}
    virtual void OnClosedConnection(const SystemAddress&, RudpGUID, PI2_LostConnectionReason) {}
    virtual void OnNewConnection(const SystemAddress&, RudpGUID, bool /*isIncoming*/) {}
    virtual void OnFailedConnectionAttempt(Packet*, PI2_FailedConnectionAttemptReason) {}
    // True files the plugin in the peer's reliability-layer list.
    virtual bool UsesReliabilityLayer() const { return false; }
    virtual void OnDirectSocketSend(const char*, const uint32_t /*bitsUsed*/, SystemAddress) {}
    virtual void OnDirectSocketReceive(const char*, const uint32_t /*bitsUsed*/, SystemAddress) {}
    virtual void OnReliabilityLayerNotification(const char*, const uint32_t /*bitsUsed*/, SystemAddress,
                                                bool /*isError*/) {}
    virtual void OnInternalPacket(InternalPacket*, unsigned /*frameNumber*/, SystemAddress,
                                  uint32_t /*timeMs*/, int /*isSend*/) {}
    virtual void OnAck(unsigned int /*messageNumber*/, SystemAddress, uint32_t /*timeMs*/) {}
    virtual void OnPushBackPacket(const char*, const uint32_t /*bitsUsed*/, SystemAddress) {}
    virtual void OnPacketReadyToBeReceived() {}

    void SetRudpPeerInterface(RudpPeerInterface* peer) { rudpPeerInterface = peer; }
    void SetTCPInterface(TCPInterface* tcp) { tcpInterface = tcp; }

    // The unified calls go to the attached peer, else to the attached TCP
    // interface (addressed by the target's system address); with no host at all a send
    // to UNASSIGNED_RUDP_GUID (not broadcast) is delivered to this plugin's
    // own OnReceive, followed by one Update.
    RudpGUID GetMyGUIDUnified() const;
    unsigned int SendUnified(const BitStream* stream, PacketPriority priority, PacketReliability reliability,
                             char orderingChannel, const AddressOrGUID target, bool broadcast);
    unsigned int SendUnified(const char* data, const int length, PacketPriority priority,
                             PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                             bool broadcast);
    bool SendListUnified(const char** data, const int* lengths, const int count, PacketPriority priority,
                         PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                         bool broadcast);
    Packet* AllocatePacketUnified(unsigned dataSize);
    void PushBackPacketUnified(Packet* packet, bool pushAtHead);
    void DeallocPacketUnified(Packet* packet);

protected:
    RudpPeerInterface* rudpPeerInterface = nullptr;
    TCPInterface* tcpInterface = nullptr;

private:
    bool SendListToTcp(const char** data, const int* lengths, int count, const AddressOrGUID& target,
                       bool broadcast);
};

}  // namespace MorviaRudp
