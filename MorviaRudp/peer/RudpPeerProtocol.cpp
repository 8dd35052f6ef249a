// The connected phase: the end of the handshake over the reliability
// layer, pings, the disconnection notice and the dispatch of every message
// a connection delivers.
#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/peer/SecurityFields.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/types/MessageIdentifiers.h"

namespace MorviaRudp {
namespace {

// The two minimums differ by the 16-bit index that only the acceptance carries: 185 + 16 = 201. A
// shorter message is dropped before any field is read, so the record never takes half-filled
// details.
constexpr uint32_t NEW_INCOMING_CONNECTION_MIN_BITS = 185;
constexpr uint32_t CONNECTION_REQUEST_ACCEPTED_MIN_BITS = 201;
// One identifier byte and two 8-byte times: 1 + 8 + 8 = 17. The ping carries a single time, so 1 +
// 8 = 9. The dispatcher ignores pings and pongs of any other length.
constexpr uint32_t CONNECTED_PONG_BYTES = 17;
constexpr uint32_t CONNECTED_PING_BYTES = 9;

// The cast only satisfies the constructor. Streams made here must be used for reading alone, since
// the bytes belong to the received message.
BitStream ReadOnly(const unsigned char* data, uint32_t length) {
    return BitStream(const_cast<unsigned char*>(data), length, false);
}

}  // namespace

// Null or a negative length sets an empty password, which matches only requests that carry none.
// Longer input is cut to 255 bytes because the length is kept in one unsigned char: 300 is stored
// as 255, while an uncut 256 would wrap to 0 and so mean no password.
void RudpPeer::SetIncomingPassword(const char* password, int length) {
    if (password == nullptr || length < 0) {
        length = 0;
    }
    if (length > 255) {
        length = 255;
    }
    // Bytes and length change under one lock, so ParseConnectionRequestPacket cannot compare new
    // bytes against an old length.
    SimpleMutexGuard guard(incomingPasswordMutex);
    if (length > 0) {
        std::memcpy(incomingPassword, password, static_cast<size_t>(length));
    }
    incomingPasswordLength = static_cast<unsigned char>(length);
}

// The length works both ways: it comes in as the room at destination and goes out as the number of
// bytes copied. A null destination only asks for the stored length. No terminating zero is
// written.
void RudpPeer::GetIncomingPassword(char* destination, int* length) {
    if (length == nullptr) {
        return;
    }
    SimpleMutexGuard guard(incomingPasswordMutex);
    if (destination == nullptr) {
        *length = incomingPasswordLength;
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

// Does nothing on an inactive peer. The ping carries our send time and the other side echoes it in
// the pong, so no list of outstanding pings is needed to work out the round trip.
void RudpPeer::PingInternal(const SystemAddress target, bool performImmediate,
                            PacketReliability reliability) {
    if (!IsActive()) {
        return;
    }
    BitStream ping(sizeof(unsigned char) + sizeof(Time));
    ping.Write(static_cast<uint8_t>(ID_CONNECTED_PING));
    ping.Write(static_cast<uint64_t>(GetTime()));
    if (performImmediate) {
        // performImmediate: the caller is the update thread.
        updateThreadRole.Assert();
        SendImmediate(reinterpret_cast<char*>(ping.GetData()), ping.GetNumberOfBitsUsed(), IMMEDIATE_PRIORITY,
                      reliability, 0, AddressOrGUID(target), false, false, GetTimeUS(), 0);
    } else {
        Send(&ping, IMMEDIATE_PRIORITY, reliability, 0, AddressOrGUID(target), false);
    }
}

// Both branches pair the notice with CM_DISCONNECT_WHEN_SENT. The immediate one changes the record
// itself, which is why it must run on the update thread; the other passes the mode to SendBuffered
// along with the notice and leaves the record alone.
void RudpPeer::NotifyAndFlagForShutdown(const SystemAddress address, bool performImmediate,
                                        unsigned char orderingChannel,
                                        PacketPriority disconnectionNotificationPriority) {
    const LogText addressText = AddressForLog(logger, address);
    logger.Info("Sending ID_DISCONNECTION_NOTIFICATION to %s, performImmediate: %d, orderingChannel: %d",
                addressText.text, performImmediate ? 1 : 0, static_cast<int>(orderingChannel));
    char notice = static_cast<char>(ID_DISCONNECTION_NOTIFICATION);
    if (performImmediate) {
        // performImmediate: the caller is the update thread.
        updateThreadRole.Assert();
        // The 8 is a length in bits, so the notice is a single byte. RELIABLE_ORDERED keeps it
        // behind earlier ordered messages on the same channel.
        SendImmediate(&notice, 8, disconnectionNotificationPriority, RELIABLE_ORDERED,
                      static_cast<char>(orderingChannel), AddressOrGUID(address), false, false, GetTimeUS(),
                      0);
        // The mode is set after the notice has been handed over. If no record is found for the
        // address there is nothing to flag.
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

// Common route for handshake replies, refusals and pongs. It passes the length in bits and uses
// ordering channel 0, so the ordered handshake messages keep their order among themselves.
void RudpPeer::SendHandshakeMessage(RemoteSystemStruct* remoteSystem, BitStream& message,
                                    PacketReliability reliability, TimeUS now) {
    SendImmediate(reinterpret_cast<char*>(message.GetData()), message.GetNumberOfBitsUsed(),
                  IMMEDIATE_PRIORITY, reliability, 0, AddressOrGUID(remoteSystem->systemAddress), false,
                  false, now, 0);
}

// Adds one sample to the record's ring of pings. The times come from the message, so a pingTime at
// or ahead of our clock counts as a round trip of 0 instead of wrapping to a huge unsigned value.
void RudpPeer::RecordPingSample(RemoteSystemStruct* remoteSystem, Time pingTime, Time pongTime) {
    const Time now = GetTime();
    const Time roundTrip = now > pingTime ? now - pingTime : 0;
    PingAndClockDifferential& sample = remoteSystem->pingHistory[remoteSystem->pingHistoryWriteIndex];
    sample.pingTime = static_cast<unsigned short>(roundTrip);
    // Estimates how far the remote clock is ahead, assuming the pong was sent halfway through the
    // round trip. With pingTime 1000, now 1100 and pongTime 5050 this gives 5050 - 500 - 550 =
    // 4000. Halving each time before combining them avoids overflowing their sum.
    sample.clockDifferential = static_cast<int64_t>(pongTime - pingTime / 2 - now / 2);
    // 0xFFFF is treated as no lowest ping yet, so the next sample replaces it.
    if (remoteSystem->lowestPing == 0xFFFF || remoteSystem->lowestPing > roundTrip) {
        remoteSystem->lowestPing = static_cast<unsigned short>(roundTrip);
    }
    // The index wraps, so once the ring is full each new sample overwrites the oldest.
    remoteSystem->pingHistoryWriteIndex = (remoteSystem->pingHistoryWriteIndex + 1) % PING_TIMES_ARRAY_SIZE;
}

void RudpPeer::OnConnectedPong(Time sendPingTime, Time sendPongTime, RemoteSystemStruct* remoteSystem) {
    RecordPingSample(remoteSystem, sendPingTime, sendPongTime);
}

// A null value clears the field; CheckConnectionRequestSecurity uses this to wipe the stored
// public key.
void RudpPeer::StoreSharedBytes(unsigned char* field, const unsigned char* value, unsigned length) {
    if (value == nullptr) {
        std::memset(field, 0, length);
    } else {
        std::memcpy(field, value, length);
    }
}

// Records our own address as the remote side reported it. An address that the socket's override
// ignores is stored as unassigned.
void RudpPeer::StoreExternalAddress(RemoteSystemStruct* remoteSystem, SystemAddress address) {
    // The downcast below is valid only once IsBerkleySocket has confirmed the socket's kind.
    if (remoteSystem->socket != nullptr && remoteSystem->socket->IsBerkleySocket()) {
        SocketLayerOverride* override =
            static_cast<RS2_Berkley*>(remoteSystem->socket)->GetSocketLayerOverride();
        if (override != nullptr && override->DestinationIsIgnored(address)) {
            address = UNASSIGNED_SYSTEM_ADDRESS;
        }
    }
    StoreShared(remoteSystem->myExternalSystemAddress, address);
    // The first usable address becomes the peer-wide one; reports from later connections do not
    // replace it.
    if (firstExternalID == UNASSIGNED_SYSTEM_ADDRESS && address != UNASSIGNED_SYSTEM_ADDRESS) {
        StoreShared(firstExternalID, address);
    }
}

// Reads the part shared by both handshake messages. The order must match what OnConnectionRequest
// and OnConnectionRequestAccepted write. The returned pongTime is the sender's clock, which the
// initiator echoes so that the responder gets a ping sample as well.
Time RudpPeer::TakeConnectionDetails(RemoteSystemStruct* remoteSystem, BitStream& in, bool withIndex) {
    SystemAddress seenAs;
    in.Read(seenAs);
    // The value is not used, but its 16 bits must be consumed or the addresses and times after it
    // would be read from the wrong position.
    if (withIndex) {
        uint16_t index = 0;
        in.Read(index);
    }
    for (SystemAddress& internal : remoteSystem->theirInternalSystemAddress) {
        // Reading into a local keeps a partly read address out of the shared entry, which changes
        // only through StoreShared.
        SystemAddress read = internal;
        in.Read(read);
        StoreShared(internal, read);
    }
    uint64_t pingTime = 0;
    uint64_t pongTime = 0;
    in.Read(pingTime);
    in.Read(pongTime);
    RecordPingSample(remoteSystem, pingTime, pongTime);
    StoreExternalAddress(remoteSystem, seenAs);
    return pongTime;
}

// Takes ownership of data in every case: the packet carries it on, or it is freed here when no
// packet can be allocated. Callers must not touch or free the buffer afterwards.
void RudpPeer::QueueConnectedMessage(RemoteSystemStruct* remoteSystem, unsigned char* data,
                                     uint32_t bitSize) {
    // Rounds up to whole bytes, so 185 bits take 24 bytes; the exact bit count is kept in the
    // packet.
    const uint32_t length = (bitSize + 7) / 8;
    Packet* packet = AllocPacket(length, data, __FILE__, __LINE__);
    if (packet == nullptr) {
        rudpFree_Ex(data, __FILE__, __LINE__);
        return;
    }
    packet->bitSize = bitSize;
    packet->systemAddress = remoteSystem->systemAddress;
    packet->systemAddress.systemIndex = remoteSystem->remoteSystemIndex;
    packet->guid = remoteSystem->guid;
    packet->guid.systemIndex = remoteSystem->remoteSystemIndex;
    if (AddPacketToProducer(packet, false)) {
        NotifyPacketReady();
    }
}

// Answers a request, whether just accepted or repeated. The requester's timestamp goes back
// unchanged beside our own time, which gives it a first ping sample without a separate ping.
void RudpPeer::OnConnectionRequest(RemoteSystemStruct* remoteSystem, Time incomingTimestamp) {
    BitStream accepted(128);
    accepted.Write(static_cast<uint8_t>(ID_CONNECTION_REQUEST_ACCEPTED));
    accepted.Write(remoteSystem->systemAddress);
    const unsigned index = GetRemoteSystemIndex(remoteSystem->systemAddress);
    // The wire field has 16 bits, so the 32-bit no-index value is mapped explicitly to 0xFFFF.
    accepted.Write(static_cast<uint16_t>(index == 0xFFFFFFFF ? 0xFFFF : index));
    // The reader loops over its own theirInternalSystemAddress array, so both lists need the same
    // number of entries for the times to line up.
    for (const SystemAddress& address : ipList) {
        accepted.Write(address);
    }
    accepted.Write(static_cast<uint64_t>(incomingTimestamp));
    accepted.Write(static_cast<uint64_t>(GetTime()));
    SendHandshakeMessage(remoteSystem, accepted, RELIABLE_ORDERED, GetTimeUS());
    const LogText addressText = AddressForLog(logger, remoteSystem->systemAddress);
    logger.Info("Sent ID_CONNECTION_REQUEST_ACCEPTED to %s, ID: %s", addressText.text,
                GuidForLog(logger, remoteSystem->guid).text);
}

// Reads the proof, then the identity flag and the optional identity. True leaves the stream at the
// password. False means the request is finished: either ignored with the mode unchanged, or with
// the record already set to disconnect silently.
bool RudpPeer::CheckConnectionRequestSecurity(RemoteSystemStruct* remoteSystem, BitStream& in,
                                              uint8_t secured, const SystemAddress& address,
                                              const RudpGUID& guid) {
    ConnectionSecurity* connection = remoteSystem->reliabilityLayer->GetConnectionSecurity();
    if (secured != 1 || connection == nullptr || !remoteSystem->reliabilityLayer->IsSecured() ||
        !SecurityIsOn()) {
        // Ignored: the record waits for its time-out.
        return false;
    }
    const unsigned proofLength = securityProvider->GetProofLength();
    peermemory::ScopedBytes proof(proofLength, __FILE__, __LINE__);
    // A failed allocation or a short message ends the check here, so ValidateProof never sees a
    // partly filled buffer.
    const bool proofRead = proof.Allocated() && securityfields::Read(in, proof.Get(), proofLength);
    if (!proofRead || !connection->ValidateProof(proof.Get())) {
        remoteSystem->connectMode = RemoteSystemStruct::CM_DISCONNECT_SILENTLY;
        securityLogger.Warning("Invalid proof from %s, ID: %s, error desc: %s, length %s",
                               AddressForLog(securityLogger, address).text,
                               GuidForLog(securityLogger, guid).text,
                               proofRead ? connection->GetErrorDescription() : "proof cut short",
                               proofRead ? "valid" : "invalid");
        return false;
    }

    const unsigned keyLength = securityProvider->GetPublicKeyLength();
    // The key is verified into a copy; the record's, which queries read,
    // takes it (or zeros) in one store.
    peermemory::ScopedBytes key(keyLength, __FILE__, __LINE__);
    // Clears the stored key before looking at the identity, so a record without a verified
    // identity cannot keep showing an earlier key.
    if (remoteSystem->theirPublicKey != nullptr) {
        StoreSharedBytes(remoteSystem->theirPublicKey, nullptr, keyLength);
    }
    uint8_t hasIdentity = 0;
    in.Read(hasIdentity);
    if (hasIdentity == 1) {
        const unsigned identityLength = securityProvider->GetIdentityLength();
        peermemory::ScopedBytes identity(identityLength, __FILE__, __LINE__);
        const bool identityRead =
            identity.Allocated() && securityfields::Read(in, identity.Get(), identityLength);
        // VerifyInitiatorIdentity comes last in the chain, so it runs only with a complete
        // identity and with all its buffers present.
        const bool accepted =
            identityRead && remoteSystem->theirPublicKey != nullptr && key.Get() != nullptr &&
            remoteSystem->securityAnswer != nullptr &&
            serverHandshake->VerifyInitiatorIdentity(remoteSystem->securityAnswer, identity.Get(), key.Get());
        if (accepted) {
            StoreSharedBytes(remoteSystem->theirPublicKey, key.Get(), keyLength);
        }
        // A bad identity ends the request only when requireClientKey is set. Otherwise the request
        // goes on and the stored key stays zeroed.
        if (!accepted && requireClientKey) {
            SendSecurityRequired(remoteSystem, 2);
            securityLogger.Warning(
                "Client sent invalid identity from %s, ID: %s, error desc: %s, length %s",
                AddressForLog(securityLogger, address).text, GuidForLog(securityLogger, guid).text,
                identityRead ? serverHandshake->GetErrorDescription() : "identity cut short",
                identityRead ? "valid" : "invalid");
            return false;
        }
    } else if (requireClientKey) {
        SendSecurityRequired(remoteSystem, 1);
        securityLogger.Warning("Client didn't send identity from %s, ID: %s",
                               AddressForLog(securityLogger, address).text,
                               GuidForLog(securityLogger, guid).text);
        return false;
    }
    return true;
}

// Reason 1 says that no identity was sent, reason 2 that the one sent was not accepted. The
// refusal is handed over before the mode changes to a silent disconnect.
void RudpPeer::SendSecurityRequired(RemoteSystemStruct* remoteSystem, uint8_t reason) {
    BitStream refusal(2);
    refusal.Write(static_cast<uint8_t>(ID_SECURITY_REQUIRED));
    refusal.Write(reason);
    SendHandshakeMessage(remoteSystem, refusal, RELIABLE, GetTimeUS());
    remoteSystem->connectMode = RemoteSystemStruct::CM_DISCONNECT_SILENTLY;
}

// The message holds the identifier, GUID, timestamp and secured flag, then the security fields if
// they are checked, then the password as the remainder. The outcome is left in connectMode. The
// caller keeps ownership of data.
void RudpPeer::ParseConnectionRequestPacket(RemoteSystemStruct* remoteSystem, const SystemAddress& address,
                                            const char* data, int byteSize) {
    BitStream in = ReadOnly(reinterpret_cast<const unsigned char*>(data), static_cast<uint32_t>(byteSize));
    in.IgnoreBytes(1);
    RudpGUID guid;
    in.Read(guid);
    uint64_t timestamp = 0;
    in.Read(timestamp);
    uint8_t secured = 0;
    in.Read(secured);
    const LogText addressText = AddressForLog(logger, address);
    logger.Info("Parsing ID_CONNECTION_REQUEST from %s, ID: %s", addressText.text,
                GuidForLog(logger, guid).text);

    if (securityEnabled && !IsInSecurityExceptionList(address) &&
        !CheckConnectionRequestSecurity(remoteSystem, in, secured, address, guid)) {
        return;
    }

    // The password has no length field: it runs from the next whole byte to the end. A read offset
    // of 144 bits gives byte 18, so a 20-byte message has a 2-byte password and an 18-byte one has
    // none. The comparison below prevents the unsigned subtraction from wrapping.
    const uint32_t passwordStart = (in.GetReadOffset() + 7) / 8;
    const uint32_t passwordLength =
        static_cast<uint32_t>(byteSize) > passwordStart ? static_cast<uint32_t>(byteSize) - passwordStart : 0;
    bool match;
    {
        SimpleMutexGuard guard(incomingPasswordMutex);
        // Lengths are compared first, which bounds memcmp to the stored bytes. Two empty passwords
        // match.
        match =
            passwordLength == incomingPasswordLength &&
            (passwordLength == 0 || std::memcmp(data + passwordStart, incomingPassword, passwordLength) == 0);
    }
    if (match) {
        // OnNewIncomingConnection completes the handshake only from CM_ACCEPTING, so this mode
        // must be in place before the acceptance can be answered.
        remoteSystem->connectMode = RemoteSystemStruct::CM_ACCEPTING;
        logger.Info("ID_CONNECTION_REQUEST accepted from %s, ID: %s", addressText.text,
                    GuidForLog(logger, guid).text);
        OnConnectionRequest(remoteSystem, timestamp);
        return;
    }
    BitStream rejected(9);
    rejected.Write(static_cast<uint8_t>(ID_PASSWORD_REJECTED));
    rejected.Write(GetMyGUID());
    SendHandshakeMessage(remoteSystem, rejected, RELIABLE, GetTimeUS());
    remoteSystem->connectMode = RemoteSystemStruct::CM_DISCONNECT_SILENTLY;
    logger.Warning("Client sent invalid password from %s, ID: %s", addressText.text,
                   GuidForLog(logger, guid).text);
}

// Until a record is verified, only a connection request is considered. Anything else closes the
// connection and bans the address for the length of the connection's time-out. The dispatcher
// frees data after this returns.
void RudpPeer::OnUnverifiedMessage(RemoteSystemStruct* remoteSystem, unsigned char* data, uint32_t length) {
    const unsigned char id = data[0];
    if (id == ID_CONNECTION_REQUEST) {
        ParseConnectionRequestPacket(remoteSystem, remoteSystem->systemAddress, reinterpret_cast<char*>(data),
                                     static_cast<int>(length));
        return;
    }
    logger.Warning("Received unexpeceted packet from %s, size: %d, type: %d",
                   AddressForLog(logger, remoteSystem->systemAddress).text, static_cast<int>(length),
                   static_cast<int>(id));
    // The address text and the time-out are taken from the record before CloseConnectionInternal,
    // so the ban does not depend on what closing does to the record.
    char bannedText[65];
    remoteSystem->systemAddress.ToString(false, bannedText);
    const uint32_t banMs = remoteSystem->reliabilityLayer->GetTimeoutTime();
    CloseConnectionInternal(AddressOrGUID(remoteSystem->systemAddress), false, true, 0, LOW_PRIORITY);
    AddToBanList(bannedText, banMs);
}

// The responder's last handshake step. True means data has been handed to the queue; false leaves
// it for the dispatcher to free.
bool RudpPeer::OnNewIncomingConnection(RemoteSystemStruct* remoteSystem, BitStream& in, unsigned char* data,
                                       uint32_t bitSize, RemoteSystemStruct::ConnectMode mode) {
    if (bitSize < NEW_INCOMING_CONNECTION_MIN_BITS) {
        return false;
    }
    logger.Info("Parsing ID_NEW_INCOMING_CONNECTION from %s, ID: %s",
                AddressForLog(logger, remoteSystem->systemAddress).text,
                GuidForLog(logger, remoteSystem->guid).text);
    // Since the mode moves to CM_CONNECTED below, a repeated message stops here and is not queued
    // a second time.
    if (mode != RemoteSystemStruct::CM_ACCEPTING) {
        return false;
    }
    remoteSystem->connectMode = RemoteSystemStruct::CM_CONNECTED;
    PingInternal(remoteSystem->systemAddress, true, UNRELIABLE);
    updateEvent.SetEvent();
    // The stream reads from data, so the details must be taken before QueueConnectedMessage gives
    // the buffer away.
    TakeConnectionDetails(remoteSystem, in, false);
    QueueConnectedMessage(remoteSystem, data, bitSize);
    return true;
}

// The initiator's side: stores the details, marks the record connected and sends the message that
// completes the responder's side. The return value has the same ownership meaning as in
// OnNewIncomingConnection.
bool RudpPeer::OnConnectionRequestAccepted(RemoteSystemStruct* remoteSystem, BitStream& in,
                                           unsigned char* data, uint32_t bitSize,
                                           RemoteSystemStruct::ConnectMode mode) {
    const uint32_t length = (bitSize + 7) / 8;
    const LogText addressText = AddressForLog(logger, remoteSystem->systemAddress);
    logger.Info("Parsing ID_CONNECTION_REQUEST_ACCEPTED from %s, ID: %s", addressText.text,
                GuidForLog(logger, remoteSystem->guid).text);
    if (bitSize < CONNECTION_REQUEST_ACCEPTED_MIN_BITS) {
        return false;
    }
    // CM_ACCEPTING is allowed because both sides may have requested a connection at once. With
    // allowConnectionResponseIPMigration the mode is not considered.
    const bool handled = mode == RemoteSystemStruct::CM_CONNECTING ||
                         mode == RemoteSystemStruct::CM_ACCEPTING || allowConnectionResponseIPMigration;
    if (!handled) {
        return false;
    }
    const Time pongTime = TakeConnectionDetails(remoteSystem, in, true);
    remoteSystem->connectMode = RemoteSystemStruct::CM_CONNECTED;

    BitStream newIncoming(128);
    newIncoming.Write(static_cast<uint8_t>(ID_NEW_INCOMING_CONNECTION));
    newIncoming.Write(remoteSystem->systemAddress);
    for (const SystemAddress& address : ipList) {
        newIncoming.Write(address);
    }
    // The responder's own time goes back in the ping position, so its TakeConnectionDetails can
    // measure a round trip on its own clock.
    newIncoming.Write(pongTime);
    newIncoming.Write(static_cast<uint64_t>(GetTime()));

    // The packet's size is rounded to whole bytes here: 201 bits become 26 bytes, or 208 bits.
    QueueConnectedMessage(remoteSystem, data, length * 8);
    SendHandshakeMessage(remoteSystem, newIncoming, RELIABLE_ORDERED, GetTimeUS());
    logger.Info("Sent ID_NEW_INCOMING_CONNECTION to %s, ID: %s", addressText.text,
                GuidForLog(logger, remoteSystem->guid).text);
    // This tests the mode on arrival, not the CM_CONNECTED set above.
    if (mode != RemoteSystemStruct::CM_ACCEPTING) {
        PingInternal(remoteSystem->systemAddress, true, UNRELIABLE);
    }
    return true;
}

// Owns data on entry: each path either frees it once or passes it to QueueConnectedMessage. The
// result is false only for ID_FAILED_CONNECTION_ATTEMPT; ignored messages still return true.
bool RudpPeer::DispatchConnectedMessage(RemoteSystemStruct* remoteSystem, unsigned char* data,
                                        uint32_t bitSize) {
    const uint32_t length = (bitSize + 7) / 8;
    // An empty message has no identifier byte, so it must be dropped before data[0] is read.
    if (length == 0) {
        rudpFree_Ex(data, __FILE__, __LINE__);
        return true;
    }
    const unsigned char id = data[0];
    if (id == ID_FAILED_CONNECTION_ATTEMPT) {
        rudpFree_Ex(data, __FILE__, __LINE__);
        return false;
    }
    LogText addressText;
    bool formatted = false;
    // Formats the address on first use and reuses it afterwards, so messages that log nothing
    // avoid the cost. The returned pointer refers to addressText and stays valid for the rest of
    // this call.
    auto addressOfRecord = [&]() {
        if (!formatted) {
            addressText = AddressForLog(logger, remoteSystem->systemAddress);
            formatted = true;
        }
        return addressText.text;
    };
    // Sampled once, so the handlers judge a message by the mode it arrived in even after they
    // change the record.
    const RemoteSystemStruct::ConnectMode mode = remoteSystem->connectMode;

    if (mode == RemoteSystemStruct::CM_UNVERIFIED) {
        OnUnverifiedMessage(remoteSystem, data, length);
        rudpFree_Ex(data, __FILE__, __LINE__);
        return true;
    }

    BitStream in = ReadOnly(data, length);
    in.IgnoreBytes(1);
    switch (id) {
        case ID_CONNECTION_REQUEST: {
            // While we are connecting, the other side's request has not been checked yet and goes
            // through the full security and password checks. In the other modes that reach this
            // switch, the acceptance is just sent again and connectMode stays as it is.
            if (mode == RemoteSystemStruct::CM_CONNECTING) {
                ParseConnectionRequestPacket(remoteSystem, remoteSystem->systemAddress,
                                             reinterpret_cast<char*>(data), static_cast<int>(length));
            } else {
                RudpGUID guid;
                in.Read(guid);
                uint64_t timestamp = 0;
                in.Read(timestamp);
                OnConnectionRequest(remoteSystem, timestamp);
                logger.Info("ID_CONNECTION_REQUEST already accepted from %s, ID: %s", addressOfRecord(),
                            GuidForLog(logger, guid).text);
            }
            break;
        }
        case ID_NEW_INCOMING_CONNECTION:
            if (OnNewIncomingConnection(remoteSystem, in, data, bitSize, mode)) {
                return true;
            }
            break;
        case ID_CONNECTED_PONG:
            if (length == CONNECTED_PONG_BYTES) {
                uint64_t pingTime = 0;
                uint64_t pongTime = 0;
                in.Read(pingTime);
                in.Read(pongTime);
                RecordPingSample(remoteSystem, pingTime, pongTime);
            }
            break;
        case ID_CONNECTED_PING:
            if (length == CONNECTED_PING_BYTES) {
                uint64_t pingTime = 0;
                in.Read(pingTime);
                BitStream pong(CONNECTED_PONG_BYTES);
                pong.Write(static_cast<uint8_t>(ID_CONNECTED_PONG));
                pong.Write(pingTime);
                pong.Write(static_cast<uint64_t>(GetTime()));
                SendHandshakeMessage(remoteSystem, pong, UNRELIABLE, GetTimeUS());
                // Delay in sending the pong would count towards the other side's measured round
                // trip, so the event is signalled at once.
                updateEvent.SetEvent();
            }
            break;
        case ID_CONNECTION_REQUEST_ACCEPTED:
            if (OnConnectionRequestAccepted(remoteSystem, in, data, bitSize, mode)) {
                return true;
            }
            break;
        case ID_DISCONNECTION_NOTIFICATION:
            logger.Info("Received ID_DISCONNECTION_NOTIFICATION from %s, ID: %s", addressOfRecord(),
                        GuidForLog(logger, remoteSystem->guid).text);
            // The notice itself is not queued for the application here; it is freed below and only
            // the mode carries the news on.
            remoteSystem->connectMode = RemoteSystemStruct::CM_DISCONNECT_WHEN_ACKED;
            break;
        case ID_PASSWORD_REJECTED:
        // The responder's refusal of our missing or invalid identity.
        case ID_SECURITY_REQUIRED:
            // A refusal counts only while our own request is pending. It is queued first so the
            // application learns the reason, then the record is dropped silently; in other modes
            // it is freed unseen.
            if (mode == RemoteSystemStruct::CM_CONNECTING) {
                QueueConnectedMessage(remoteSystem, data, bitSize);
                remoteSystem->connectMode = RemoteSystemStruct::CM_DISCONNECT_SILENTLY;
                return true;
            }
            break;
        default:
            // The application's own messages; every other internal
            // identifier, the receipts among them, stays in the library.
            if (id >= ID_TIMESTAMPED && remoteSystem->isActive) {
                QueueConnectedMessage(remoteSystem, data, bitSize);
                return true;
            }
            break;
    }
    // Every case that breaks out still owns data. A case that queued it must return instead, or
    // the buffer would be freed while the packet uses it.
    rudpFree_Ex(data, __FILE__, __LINE__);
    return true;
}

}  // namespace MorviaRudp
