// The protocol side of the peer: offline messages, the connection handshake
// and the connected-phase messages. This build carries the parts the peer's
// own paths need; the handshake itself is not built yet, so no connection
// is ever made or accepted here.
#include <cstring>

#include "MorviaRudp/peer/MessageIdentifiers.h"
#include "MorviaRudp/peer/RudpPeer.h"

namespace MorviaRudp {

bool ProcessOfflineNetworkPacket(SystemAddress, const char*, int, RudpPeer*, RudpSocket2*,
                                 bool* isOfflineMessage, TimeUS) {
    *isOfflineMessage = false;
    return false;
}

ConnectionAttemptResult RudpPeer::SendConnectionRequest(const char* host, unsigned short port, const char*,
                                                        int, PublicKey*, RudpGUID, unsigned, unsigned,
                                                        unsigned, unsigned, unsigned, RudpSocket2*) {
    logger.Warning("Connect to %s|%u refused: outgoing connections are not available", host,
                   static_cast<unsigned>(port));
    return CAR_INVALID_PARAMETER;
}

void RudpPeer::SetIncomingPassword(const char* password, int length) {
    if (password == nullptr || length < 0) {
        length = 0;
    }
    if (length > 255) {
        length = 255;
    }
    if (length > 0) {
        std::memcpy(incomingPassword, password, static_cast<size_t>(length));
    }
    incomingPasswordLength = static_cast<unsigned char>(length);
}

void RudpPeer::GetIncomingPassword(char* destination, int* length) {
    if (destination == nullptr || length == nullptr) {
        return;
    }
    if (*length > incomingPasswordLength) {
        *length = incomingPasswordLength;
    }
    if (*length > 0) {
        std::memcpy(destination, incomingPassword, static_cast<size_t>(*length));
    }
}

void RudpPeer::Ping(const SystemAddress target) {
    PingInternal(target, false, UNRELIABLE);
}

bool RudpPeer::Ping(const char*, unsigned short, bool, unsigned) {
    return false;
}

void RudpPeer::SetOfflinePingResponse(const char* data, const unsigned int length) {
    offlinePingResponseMutex.Lock();
    offlinePingResponse.Reset();
    if (data != nullptr && length > 0) {
        offlinePingResponse.Write(data, length);
    }
    offlinePingResponseMutex.Unlock();
}

void RudpPeer::GetOfflinePingResponse(char** data, unsigned int* length) {
    offlinePingResponseMutex.Lock();
    *data = reinterpret_cast<char*>(offlinePingResponse.GetData());
    *length = offlinePingResponse.GetNumberOfBytesUsed();
    offlinePingResponseMutex.Unlock();
}

bool RudpPeer::AdvertiseSystem(const char*, unsigned short, const char*, int, unsigned) {
    return false;
}

void RudpPeer::SendTTL(const char*, unsigned short, int, unsigned) {}

void RudpPeer::WriteOutOfBandHeader(BitStream*) {}

bool RudpPeer::SendOutOfBand(const char*, unsigned short, const char*, uint32_t, unsigned) {
    return false;
}

void RudpPeer::PingInternal(const SystemAddress target, bool performImmediate,
                            PacketReliability reliability) {
    if (!IsActive()) {
        return;
    }
    BitStream ping(sizeof(unsigned char) + sizeof(Time));
    ping.Write(static_cast<uint8_t>(ID_CONNECTED_PING));
    ping.Write(static_cast<uint64_t>(GetTime()));
    if (performImmediate) {
        SendImmediate(reinterpret_cast<char*>(ping.GetData()), ping.GetNumberOfBitsUsed(), IMMEDIATE_PRIORITY,
                      reliability, 0, AddressOrGUID(target), false, false, GetTimeUS(), 0);
    } else {
        Send(&ping, IMMEDIATE_PRIORITY, reliability, 0, AddressOrGUID(target), false);
    }
}

void RudpPeer::NotifyAndFlagForShutdown(const SystemAddress address, bool performImmediate,
                                        unsigned char orderingChannel,
                                        PacketPriority disconnectionNotificationPriority) {
    char addressText[32];
    address.ToString(true, addressText);
    logger.Info("Sending ID_DISCONNECTION_NOTIFICATION to %s, performImmediate: %d, orderingChannel: %d",
                addressText, performImmediate ? 1 : 0, static_cast<int>(orderingChannel));
    char notice = static_cast<char>(ID_DISCONNECTION_NOTIFICATION);
    if (performImmediate) {
        SendImmediate(&notice, 8, disconnectionNotificationPriority, RELIABLE_ORDERED,
                      static_cast<char>(orderingChannel), AddressOrGUID(address), false, false, GetTimeUS(),
                      0);
        RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(address, true, true);
        if (record != nullptr) {
            record->connectMode = RemoteSystemStruct::CM_DISCONNECT_WHEN_SENT;
        }
        return;
    }
    SendBuffered(&notice, 8, disconnectionNotificationPriority, RELIABLE_ORDERED,
                 static_cast<char>(orderingChannel), AddressOrGUID(address), false,
                 RemoteSystemStruct::CM_DISCONNECT_WHEN_SENT, 0);
}

bool RudpPeer::DispatchConnectedMessage(RemoteSystemStruct* remoteSystem, unsigned char* data,
                                        uint32_t bitSize) {
    const uint32_t length = (bitSize + 7) / 8;
    if (length == 0) {
        rudpFree_Ex(data, __FILE__, __LINE__);
        return true;
    }
    const unsigned char id = data[0];
    if (id == ID_FAILED_CONNECTION_ATTEMPT) {
        rudpFree_Ex(data, __FILE__, __LINE__);
        return false;
    }
    // The application's messages; the peer's own identifiers are consumed
    // by the handshake and ping handling, which this build does not carry.
    if (id >= ID_TIMESTAMPED && remoteSystem->isActive) {
        Packet* packet = AllocPacket(length, data, __FILE__, __LINE__);
        if (packet == nullptr) {
            rudpFree_Ex(data, __FILE__, __LINE__);
            return true;
        }
        packet->bitSize = bitSize;
        packet->systemAddress = remoteSystem->systemAddress;
        packet->systemAddress.systemIndex = remoteSystem->remoteSystemIndex;
        packet->guid = remoteSystem->guid;
        packet->guid.systemIndex = remoteSystem->remoteSystemIndex;
        AddPacketToProducer(packet);
        return true;
    }
    rudpFree_Ex(data, __FILE__, __LINE__);
    return true;
}

}  // namespace MorviaRudp
