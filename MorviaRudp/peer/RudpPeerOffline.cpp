// Datagrams outside any connection: recognition, pings and pongs,
// out-of-band messages and the answer to banned senders.
#include <cstring>

#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/PluginInterface2.h"

namespace MorviaRudp {

// This marker separates offline datagrams from connected traffic. Its place depends on the
// message: offset 9 in offline pings and out-of-band messages, 17 in pongs, 1 in the
// open-connection messages and most refusals, 2 in a protocol mismatch. Writers and IsOffline must
// agree on these offsets.
const unsigned char OFFLINE_MESSAGE_DATA_ID[OFFLINE_MESSAGE_DATA_ID_LENGTH] = {
    0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE, 0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};

namespace {

// One id byte, the 16-byte marker and 8 more bytes, a send time or a GUID depending on the
// message: 1 + 16 + 8 = 25.
constexpr int OFFLINE_HEADER_BYTES = 25;
// A pong carries both the echoed time and the sender's GUID: 1 + 8 + 8 + 16 = 33. A ping sent by
// Ping has the same size, with its GUID after the marker.
constexpr int PONG_HEADER_BYTES = 33;
// Leaves 432 - 33 = 399 bytes of response data; OnOfflinePong drops a longer pong.
constexpr int MAX_PONG_BYTES = 432;
// Leaves 424 - 25 = 399 payload bytes. It also sizes the stack buffer in OnOutOfBand, so the two
// must change together.
constexpr int MAX_OUT_OF_BAND_BYTES = 424;

// The length test comes first so that memcmp cannot read past the datagram: at offset 9 at least 9
// + 16 = 25 bytes are needed.
bool MarkerAt(const char* data, int length, int offset) {
    return length >= offset + static_cast<int>(OFFLINE_MESSAGE_DATA_ID_LENGTH) &&
           std::memcmp(data + offset, OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH) == 0;
}

// Messages that are themselves a refusal or a ban notice: never answered,
// so two peers (or one spoofed datagram) cannot start an exchange of them.
bool IsRefusal(unsigned char id) {
    switch (id) {
        case ID_FAILED_CONNECTION_ATTEMPT:
        case ID_ALREADY_CONNECTED:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_BANNED:
        case ID_PASSWORD_REJECTED:
        case ID_PROTOCOL_MISMATCH:
        case ID_IP_RECENTLY_CONNECTED:
            return true;
        default:
            return false;
    }
}

// Decides by id, length and marker position whether a datagram belongs outside any connection.
// False leaves it to the caller, so a connected datagram whose first byte happens to equal one of
// these ids is still told apart by the missing marker.
bool IsOffline(const char* data, int length) {
    // One or two bytes cannot hold a marker and count as offline whatever their id. Handlers
    // reached through the dispatch can therefore see such a length and must check it before they
    // read further.
    if (length <= 2) {
        return true;
    }
    const unsigned char id = static_cast<unsigned char>(data[0]);
    switch (id) {
        case ID_OFFLINE_PING:
        case ID_OFFLINE_PING_IF_ACCEPTING:
        case ID_OUT_OF_BAND:
            return length >= OFFLINE_HEADER_BYTES && MarkerAt(data, length, 9);
        case ID_OPEN_CONNECTION_REQUEST_1:
        case ID_OPEN_CONNECTION_REPLY_1:
        case ID_OPEN_CONNECTION_REQUEST_2:
        case ID_OPEN_CONNECTION_REPLY_2:
        case ID_FAILED_CONNECTION_ATTEMPT:
        case ID_ALREADY_CONNECTED:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_BANNED:
        case ID_IP_RECENTLY_CONNECTED:
            return length >= OFFLINE_HEADER_BYTES && MarkerAt(data, length, 1);
        // This refusal has one extra byte between the id and the marker, hence offset 2 and a
        // length of exactly 26.
        case ID_PROTOCOL_MISMATCH:
            return length == OFFLINE_HEADER_BYTES + 1 && MarkerAt(data, length, 2);
        case ID_OFFLINE_PONG:
            return length >= PONG_HEADER_BYTES && MarkerAt(data, length, 17);
        default:
            return false;
    }
}

// The const_cast only satisfies the constructor's parameter type. The bytes belong to the received
// datagram, so callers must read from the stream and not write to it.
BitStream ReadOnly(const char* data, int length) {
    return BitStream(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), static_cast<uint32_t>(length),
                     false);
}

}  // namespace

bool ProcessOfflineNetworkPacket(SystemAddress systemAddress, const char* data, int length, RudpPeer* peer,
                                 RudpSocket2* socket, bool* isOfflineMessage, TimeUS timeRead) {
    return peer->ProcessOfflineDatagram(systemAddress, data, length, socket, isOfflineMessage, timeRead);
}

// Returns true when the datagram is finished with here and false when the caller should go on with
// it. The flag is cleared first and set only for a recognised offline message, so a banned sender
// gives true with the flag still false.
bool RudpPeer::ProcessOfflineDatagram(const SystemAddress& sender, const char* data, int length,
                                      RudpSocket2* socket, bool* isOfflineMessage, TimeUS timeRead) {
    *isOfflineMessage = false;
    // The id is read from data[0] below, so at least one byte must exist.
    if (data == nullptr || length <= 0) {
        return false;
    }
    const uint32_t bits = static_cast<uint32_t>(length) * 8;
    const unsigned char id = static_cast<unsigned char>(data[0]);

    bool anyBans;
    {
        // Only the size is read under the lock, which is released before IsBanned is called. With
        // an empty ban list the address is not turned into text for each datagram.
        SimpleMutexGuard guard(banListMutex);
        anyBans = banList.Size() > 0;
    }
    if (anyBans) {
        char text[65];
        sender.ToString(false, text);
        if (IsBanned(text)) {
            // Plugins see a banned sender's datagram too, before the notice goes out.
            for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
                reliabilityPluginList[i]->OnDirectSocketReceive(data, bits, sender);
            }
            // A refusal from a banned sender is swallowed without an answer; otherwise two peers
            // that ban each other would send notices back and forth.
            if (!IsRefusal(id)) {
                AnswerRefusal(ID_BANNED, socket, sender);
            }
            return true;
        }
    }

    if (!IsOffline(data, length)) {
        return false;
    }
    *isOfflineMessage = true;
    // Plugins get the raw datagram before its handler runs, even when that handler then drops it
    // for its length.
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnDirectSocketReceive(data, bits, sender);
    }
    switch (id) {
        case ID_OFFLINE_PING:
        case ID_OFFLINE_PING_IF_ACCEPTING:
            // Not implied by IsOffline, which also lets one- and two-byte datagrams through with
            // this id.
            if (length >= OFFLINE_HEADER_BYTES) {
                OnOfflinePing(sender, data, length, socket);
            }
            break;
        case ID_OPEN_CONNECTION_REPLY_1:
            OnOpenConnectionReply1(sender, data, length, socket);
            break;
        case ID_OPEN_CONNECTION_REPLY_2:
            OnOpenConnectionReply2(sender, data, length, socket, timeRead);
            break;
        case ID_OUT_OF_BAND:
            OnOutOfBand(sender, data, length);
            break;
        case ID_OFFLINE_PONG:
            OnOfflinePong(sender, data, length);
            break;
        case ID_OPEN_CONNECTION_REQUEST_1:
            // Keeps out the one- and two-byte datagrams; longer ones already have 25 bytes or more
            // and a matching marker.
            if (length >= 18) {
                OnOpenConnectionRequest1(sender, data, length, socket);
            }
            break;
        case ID_OPEN_CONNECTION_REQUEST_2:
            OnOpenConnectionRequest2(sender, data, length, socket);
            break;
        // Offline ids without a case of their own end here. Refusals go to their handler, and
        // anything else, such as a short datagram with some other id, is consumed silently.
        default:
            if (IsRefusal(id)) {
                OnReceivedRefusal(sender, data, length);
            }
            break;
    }
    return true;
}

// The sends in this file go through here, so plugins see the bytes before the socket does. Returns
// -1 without a socket, otherwise what the socket's Send returned.
int RudpPeer::SendRaw(RudpSocket2* socket, const char* data, int length, const SystemAddress& target, int ttl,
                      bool doNotFragment) {
    if (socket == nullptr) {
        return -1;
    }
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnDirectSocketSend(data, static_cast<uint32_t>(length) * 8, target);
    }
    // The fragmentation switch belongs to RS2_Berkley, so the cast is made only after the socket
    // has confirmed its type. On other sockets doNotFragment has no effect.
    RS2_Berkley* berkley = socket->IsBerkleySocket() ? static_cast<RS2_Berkley*>(socket) : nullptr;
    if (doNotFragment && berkley != nullptr) {
        berkley->SetDoNotFragment(1);
    }
    RS2_SendParameters parameters;
    parameters.data = const_cast<char*>(data);
    parameters.length = length;
    parameters.systemAddress = target;
    parameters.ttl = ttl;
    const int result = socket->Send(&parameters, __FILE__, __LINE__);
    // The setting sits on the socket, not on the single send, so it is switched off again; left
    // on, it would also apply to later sends.
    if (doNotFragment && berkley != nullptr) {
        berkley->SetDoNotFragment(0);
    }
    return result;
}

// Turns the caller's socket index into a position in socketList, or null when there is no match.
// Callers must test for null.
RudpSocket2* RudpPeer::SocketForUserIndex(unsigned userSocketIndex) const {
    const unsigned position = GetRudpSocketFromUserConnectionSocketIndex(userSocketIndex);
    return position == 0xFFFFFFFF ? nullptr : socketList[position];
}

// Hands an offline event to the application as a packet with its own copy of the bytes, so `bytes`
// may be a local buffer. If allocation fails the event is dropped and the attempt is left
// unmarked.
void RudpPeer::QueueOfflinePacket(const unsigned char* bytes, unsigned length, const SystemAddress& sender,
                                  RudpGUID guid, RequestedConnectionStruct* attempt) {
    Packet* packet = AllocPacket(length, __FILE__, __LINE__);
    if (packet == nullptr) {
        return;
    }
    if (length > 0) {
        std::memcpy(packet->data, bytes, length);
    }
    packet->systemAddress = sender;
    const unsigned index = GetRemoteSystemIndex(sender);
    // The index field has 16 bits, so the 32-bit "not found" value 0xFFFFFFFF becomes 0xFFFF. The
    // GUID gets the same index, keeping both identifiers in step.
    packet->systemAddress.systemIndex = index == 0xFFFFFFFF ? 0xFFFF : static_cast<uint16_t>(index);
    packet->guid = guid;
    packet->guid.systemIndex = packet->systemAddress.systemIndex;
    // True only for the first packet that reports the end of an attempt. The mark is set before
    // queueing, so a later packet for the same attempt is queued as an ordinary one.
    const bool endsAttempt = attempt != nullptr && !attempt->endReported;
    if (endsAttempt) {
        attempt->endReported = true;
    }
    if (AddPacketToProducer(packet, !endsAttempt)) {
        NotifyPacketReady();
    }
}

// Writes id, marker, then GUID, which puts the marker at offset 1 where IsOffline looks for it in
// refusals.
void RudpPeer::AnswerRefusal(unsigned char id, RudpSocket2* socket, const SystemAddress& target) {
    BitStream answer(OFFLINE_HEADER_BYTES);
    answer.Write(static_cast<uint8_t>(id));
    answer.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    answer.Write(myGuid);
    SendRaw(socket, reinterpret_cast<const char*>(answer.GetData()),
            static_cast<int>(answer.GetNumberOfBytesUsed()), target);
}

// Answers with a pong and also tells the application about the ping through a one-byte packet. A
// ping that asks for accepting peers only gets neither while incoming connections are not allowed.
void RudpPeer::OnOfflinePing(const SystemAddress& sender, const char* data, int length, RudpSocket2* socket) {
    const unsigned char id = static_cast<unsigned char>(data[0]);
    if (id == ID_OFFLINE_PING_IF_ACCEPTING && !AllowIncomingConnections()) {
        return;
    }
    BitStream in = ReadOnly(data, length);
    in.IgnoreBytes(1);
    uint64_t sendTime = 0;
    in.Read(sendTime);
    in.IgnoreBytes(OFFLINE_MESSAGE_DATA_ID_LENGTH);
    RudpGUID senderGuid;
    // A 25-byte ping ends right after the marker and is still valid; it is answered, and its
    // sender is reported with the unassigned GUID.
    if (!in.Read(senderGuid)) {
        senderGuid = UNASSIGNED_RUDP_GUID;
    }

    BitStream pong(PONG_HEADER_BYTES);
    pong.Write(static_cast<uint8_t>(ID_OFFLINE_PONG));
    // The pinger's own time goes back unchanged, so the two clocks need not agree.
    pong.Write(sendTime);
    pong.Write(myGuid);
    pong.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    {
        // The lock covers the copy into the pong and is released before the send.
        SimpleMutexGuard guard(offlinePingResponseMutex);
        if (offlinePingResponse.GetNumberOfBitsUsed() > 0) {
            pong.Write(offlinePingResponse.GetData(), offlinePingResponse.GetNumberOfBytesUsed());
        }
    }
    SendRaw(socket, reinterpret_cast<const char*>(pong.GetData()),
            static_cast<int>(pong.GetNumberOfBytesUsed()), sender);

    QueueOfflinePacket(&id, 1, sender, senderGuid);
}

// Repacks the pong for the application as id, 32-bit send time and response data; the GUID travels
// in the packet's own field.
void RudpPeer::OnOfflinePong(const SystemAddress& sender, const char* data, int length) {
    if (length < PONG_HEADER_BYTES || length > MAX_PONG_BYTES) {
        return;
    }
    BitStream in = ReadOnly(data, length);
    in.IgnoreBytes(1);
    uint64_t sendTime = 0;
    in.Read(sendTime);
    RudpGUID guid;
    in.Read(guid);

    // 1 + 4 + (length - 33) = length - 28. A bare 33-byte pong gives 5 bytes, one with 10 bytes of
    // data gives 15.
    BitStream packet(static_cast<uint32_t>(length - 28));
    packet.Write(static_cast<uint8_t>(ID_OFFLINE_PONG));
    // Only the low 32 bits of the echoed time are kept.
    packet.Write(static_cast<uint32_t>(sendTime));
    packet.Write(data + PONG_HEADER_BYTES, static_cast<uint32_t>(length - PONG_HEADER_BYTES));
    QueueOfflinePacket(packet.GetData(), packet.GetNumberOfBytesUsed(), sender, guid);
}

void RudpPeer::OnOutOfBand(const SystemAddress& sender, const char* data, int length) {
    // At least one payload byte is required because payload[0] is read below, so a message with a
    // header alone is dropped.
    if (length < OFFLINE_HEADER_BYTES + 1 || length > MAX_OUT_OF_BAND_BYTES) {
        return;
    }
    BitStream in = ReadOnly(data, length);
    in.IgnoreBytes(1);
    RudpGUID guid;
    in.Read(guid);
    const unsigned char* payload = reinterpret_cast<const unsigned char*>(data) + OFFLINE_HEADER_BYTES;
    const unsigned payloadLength = static_cast<unsigned>(length - OFFLINE_HEADER_BYTES);
    unsigned char bytes[MAX_OUT_OF_BAND_BYTES];
    unsigned size;
    // An advertisement already starts with its own id and is passed on as it is; other payloads
    // get ID_OUT_OF_BAND put in front. A 30-byte datagram has 5 payload bytes and becomes a packet
    // of 5 or 6 bytes. The largest, 399 + 1 = 400, fits the buffer.
    if (payload[0] == ID_ADVERTISE_SYSTEM) {
        bytes[0] = ID_ADVERTISE_SYSTEM;
        std::memcpy(bytes + 1, payload + 1, payloadLength - 1);
        size = payloadLength;
    } else {
        bytes[0] = ID_OUT_OF_BAND;
        std::memcpy(bytes + 1, payload, payloadLength);
        size = payloadLength + 1;
    }
    QueueOfflinePacket(bytes, size, sender, guid);
}

// True means the ping was handed to SendRaw, not that it was delivered, since the send result is
// not looked at. False means a null host, no such socket or an address that did not resolve.
bool RudpPeer::Ping(const char* host, unsigned short port, bool onlyReplyOnAcceptingConnections,
                    unsigned socketIndex) {
    if (host == nullptr) {
        return false;
    }
    RudpSocket2* socket = SocketForUserIndex(socketIndex);
    if (socket == nullptr) {
        return false;
    }
    BitStream ping(PONG_HEADER_BYTES);
    ping.Write(static_cast<uint8_t>(onlyReplyOnAcceptingConnections ? ID_OFFLINE_PING_IF_ACCEPTING
                                                                    : ID_OFFLINE_PING));
    ping.Write(static_cast<uint64_t>(GetTime()));
    ping.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    ping.Write(GetMyGUID());

    SystemAddress target;
    // The host is resolved for the IP version the socket is bound to, so the socket must be found
    // first.
    target.FromStringExplicitPort(host, port, socket->GetBoundAddress().GetIPVersion());
    target.FixForIPVersion(socket->GetBoundAddress());
    if (target.IsUnassigned()) {
        return false;
    }
    SendRaw(socket, reinterpret_cast<const char*>(ping.GetData()),
            static_cast<int>(ping.GetNumberOfBytesUsed()), target);
    return true;
}

void RudpPeer::SetOfflinePingResponse(const char* data, const unsigned int length) {
    SimpleMutexGuard guard(offlinePingResponseMutex);
    // The old response is cleared first, so null or zero length removes it and later pongs carry
    // the header alone.
    offlinePingResponse.Reset();
    if (data != nullptr && length > 0) {
        offlinePingResponse.Write(data, length);
    }
}

// Gives out a pointer into the peer's own buffer, not a copy. The caller must not free it or rely
// on it after the response is set again, as the lock is held only during this call.
void RudpPeer::GetOfflinePingResponse(char** data, unsigned int* length) {
    SimpleMutexGuard guard(offlinePingResponseMutex);
    *data = reinterpret_cast<char*>(offlinePingResponse.GetData());
    *length = offlinePingResponse.GetNumberOfBytesUsed();
}

// The GUID comes before the marker here, unlike in AnswerRefusal, so the marker starts at 1 + 8 =
// 9. The payload must follow directly at byte 25.
void RudpPeer::WriteOutOfBandHeader(BitStream* stream) {
    stream->Write(static_cast<uint8_t>(ID_OUT_OF_BAND));
    stream->Write(myGuid);
    stream->WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
}

bool RudpPeer::SendOutOfBand(const char* host, unsigned short port, const char* data, uint32_t length,
                             unsigned socketIndex) {
    if (!IsActive() || host == nullptr || host[0] == '\0') {
        return false;
    }
    RudpSocket2* socket = SocketForUserIndex(socketIndex);
    if (socket == nullptr) {
        return false;
    }
    BitStream message(OFFLINE_HEADER_BYTES + length);
    WriteOutOfBandHeader(&message);
    // Null data or zero length sends the 25-byte header alone, which OnOutOfBand on the receiving
    // side ignores.
    if (data != nullptr && length > 0) {
        message.Write(data, length);
    }
    SystemAddress target;
    target.FromStringExplicitPort(host, port, socket->GetBoundAddress().GetIPVersion());
    target.FixForIPVersion(socket->GetBoundAddress());
    SendRaw(socket, reinterpret_cast<const char*>(message.GetData()),
            static_cast<int>(message.GetNumberOfBytesUsed()), target);
    return true;
}

// Wraps the data in an out-of-band message whose first payload byte is ID_ADVERTISE_SYSTEM, which
// OnOutOfBand recognises. With 4 bytes of data the payload is 5 bytes, the datagram 30, and the
// receiver's packet 5 again.
bool RudpPeer::AdvertiseSystem(const char* host, unsigned short port, const char* data, int length,
                               unsigned socketIndex) {
    // A negative length, or null data with a length, sends an advertisement without data instead
    // of failing.
    if (length < 0 || (data == nullptr && length > 0)) {
        length = 0;
    }
    BitStream payload(static_cast<uint32_t>(length) + 1);
    payload.Write(static_cast<uint8_t>(ID_ADVERTISE_SYSTEM));
    if (length > 0) {
        payload.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(data),
                                  static_cast<uint32_t>(length));
    }
    return SendOutOfBand(host, port, reinterpret_cast<const char*>(payload.GetData()),
                         payload.GetNumberOfBytesUsed(), socketIndex);
}

void RudpPeer::SendTTL(const char* host, unsigned short port, int ttl, unsigned socketIndex) {
    RudpSocket2* socket = SocketForUserIndex(socketIndex);
    if (socket == nullptr || host == nullptr || !socket->IsBerkleySocket()) {
        return;
    }
    SystemAddress target;
    target.FromStringExplicitPort(host, port, socket->GetBoundAddress().GetIPVersion());
    target.FixForIPVersion(socket->GetBoundAddress());
    // Two bytes are few enough for IsOffline to count them as offline, so if the datagram does
    // reach a peer it is consumed there and not taken for connected traffic.
    const char fake[2] = {0, 1};
    SendRaw(socket, fake, sizeof fake, target, ttl);
}

}  // namespace MorviaRudp
