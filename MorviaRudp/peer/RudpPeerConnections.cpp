// Connection control: connecting, closing and cancelling, the cancel queue,
// the queued attempts' clean-up, and the user's socket indexes.
#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/types/MessageIdentifiers.h"

namespace MorviaRudp {

// A close takes one of three paths. With a notification it goes to NotifyAndFlagForShutdown,
// without one it becomes a queued command, and only the silent immediate path takes the remote
// system's record apart here. A return from either of the first two therefore doesn't mean that
// the record has been released.
void RudpPeer::CloseConnectionInternal(const AddressOrGUID& target, bool sendDisconnectionNotification,
                                       bool performImmediate, unsigned char orderingChannel,
                                       PacketPriority disconnectionNotificationPriority) {
    if (target.IsUndefined() || !HasTable() || !IsActive()) {
        return;
    }
    // The address wins when the target carries both identities; the GUID is looked up only when
    // the address is unassigned. Everything below works on this resolved address.
    const SystemAddress address = target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS
                                      ? target.systemAddress
                                      : GetSystemAddressFromGuid(target.rudpGuid);
    const LogText addressText = AddressForLog(logger, address);
    logger.Info(
        "Closing connection with parameters: systemIdentifier=%s, sendDisconnectionNotification=%u, "
        "performImmediate=%u, orderingChannel=%u, disconnectionNotificationPriority=%u",
        addressText.text, static_cast<unsigned>(sendDisconnectionNotification),
        static_cast<unsigned>(performImmediate), static_cast<unsigned>(orderingChannel),
        static_cast<unsigned>(disconnectionNotificationPriority));
    // Tested before performImmediate, so a close that asks for both still goes this way, with
    // performImmediate merely passed along.
    if (sendDisconnectionNotification) {
        NotifyAndFlagForShutdown(address, performImmediate, orderingChannel,
                                 disconnectionNotificationPriority);
        return;
    }
    if (!performImmediate) {
        // The update thread is not woken for it.
        QueueCommand(BufferedCommandStruct::COMMAND_CLOSE_CONNECTION, AddressOrGUID(address),
                     static_cast<char>(orderingChannel), disconnectionNotificationPriority);
        return;
    }
    // performImmediate: the caller is the update thread.
    updateThreadRole.Assert();
    RemoteSystemStruct* record = GetRemoteSystem(address);
    // A repeated close finds the record inactive and stops here, so the reliability layer isn't
    // freed a second time.
    if (record == nullptr || !record->isActive) {
        return;
    }
    RemoveFromActiveSystemList(address);
    record->isActive = false;
    StoreShared(record->guid, UNASSIGNED_RUDP_GUID);
    FreeReliabilityLayer(*record);
    record->socket = nullptr;
}

// Passes false for performImmediate, so the record is never torn down directly in this call. For a
// silent close of a connected system it also puts a local ID_CONNECTION_DROPPED packet in the
// receive queue.
void RudpPeer::CloseConnection(const AddressOrGUID target, bool sendDisconnectionNotification,
                               unsigned char orderingChannel,
                               PacketPriority disconnectionNotificationPriority) {
    CloseConnectionInternal(target, sendDisconnectionNotification, false, orderingChannel,
                            disconnectionNotificationPriority);
    // The state is read after the close was requested. A silent close is only queued, so the
    // system can still read as connected here; in any other state no packet is produced.
    if (sendDisconnectionNotification || GetConnectionState(target) != CS_CONNECTED) {
        return;
    }
    Packet* packet = AllocPacket(1, __FILE__, __LINE__);
    // The close command is already queued by now, so a failed allocation loses only the local
    // message.
    if (packet == nullptr) {
        return;
    }
    packet->data[0] = ID_CONNECTION_DROPPED;
    // Whichever identity the caller left unassigned is looked up from the other, so the packet can
    // carry both.
    packet->guid = target.rudpGuid != UNASSIGNED_RUDP_GUID ? target.rudpGuid
                                                           : GetGuidFromSystemAddress(target.systemAddress);
    packet->systemAddress = target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS
                                ? target.systemAddress
                                : GetSystemAddressFromGuid(target.rudpGuid);
    // The index is narrowed to 16 bits for both identities; a result of -1 would be stored as
    // 65535.
    const int index = GetIndexFromSystemAddress(packet->systemAddress);
    packet->systemAddress.systemIndex = static_cast<uint16_t>(index);
    packet->guid.systemIndex = static_cast<uint16_t>(index);
    packet->wasGeneratedLocally = true;
    {
        // The inner scope releases the mutex before NotifyPacketReady runs, and the packet is
        // already in the queue by then.
        SimpleMutexGuard guard(receivedPacketQueueMutex);
        receivedPacketQueue.Push(packet, __FILE__, __LINE__);
    }
    NotifyPacketReady();
}

// Only records the request. The attempt stays queued until HandleConnectionCancelQueue looks for a
// match.
void RudpPeer::CancelConnectionAttempt(const AddressOrGUID target) {
    SimpleMutexGuard guard(connectionCancelQueueMutex);
    connectionCancelQueue.Push(target, __FILE__, __LINE__);
}

// Takes ownership of the attempt and deletes it, so the caller must already have removed it from
// requestedConnectionQueue. The handshake goes back through the attempt's own securityProvider,
// which has to happen before the attempt is deleted.
void RudpPeer::FreeRequestedConnection(RequestedConnectionStruct* attempt) {
    if (attempt->clientHandshake != nullptr && attempt->securityProvider != nullptr) {
        attempt->securityProvider->ReleaseClientHandshake(attempt->clientHandshake);
    }
    attempt->clientHandshake = nullptr;
    peermemory::FreeBytes(attempt->challenge, __FILE__, __LINE__);
    peermemory::FreeBytes(attempt->remotePublicKey, __FILE__, __LINE__);
    peermemory::Delete(attempt, __FILE__, __LINE__);
}

// Holds the cancel mutex for the whole drain and takes the attempts mutex inside it. Code that
// needs both must lock in this same order, or the two threads can deadlock.
void RudpPeer::HandleConnectionCancelQueue() {
    SimpleMutexGuard guard(connectionCancelQueueMutex);
    while (!connectionCancelQueue.IsEmpty()) {
        const AddressOrGUID target = connectionCancelQueue.Peek();
        {
            SimpleMutexGuard attemptsGuard(requestedConnectionQueueMutex);
            const unsigned size = requestedConnectionQueue.Size();
            RequestedConnectionStruct* match = nullptr;
            for (unsigned i = 0; i < size && match == nullptr; ++i) {
                RequestedConnectionStruct* attempt = requestedConnectionQueue[i];
                // Either identity is enough for a match. The unassigned checks matter: without
                // them, a cancel by address alone would also match an attempt whose expectedGuid
                // is unassigned.
                if ((target.rudpGuid != UNASSIGNED_RUDP_GUID && attempt->expectedGuid == target.rudpGuid) ||
                    (target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS &&
                     attempt->systemAddress == target.systemAddress)) {
                    match = attempt;
                }
            }
            if (match != nullptr) {
                // The later entries move up.
                for (unsigned i = 0; i < size; ++i) {
                    RequestedConnectionStruct* attempt = requestedConnectionQueue.Pop();
                    if (attempt != match) {
                        requestedConnectionQueue.Push(attempt, __FILE__, __LINE__);
                    }
                }
                FreeRequestedConnection(match);
            }
        }
        // Removed whether or not an attempt matched, so a cancel with no matching attempt is
        // discarded rather than kept for a later one. Each cancel removes at most one attempt.
        connectionCancelQueue.Pop();
    }
}

// Moves the pointers to a local queue under the lock and frees them after releasing it, so the
// mutex isn't held while handshakes are released.
void RudpPeer::ClearRequestedConnectionList() {
    DataStructures::Queue<RequestedConnectionStruct*> attempts;
    {
        SimpleMutexGuard guard(requestedConnectionQueueMutex);
        while (!requestedConnectionQueue.IsEmpty()) {
            attempts.Push(requestedConnectionQueue.Pop(), __FILE__, __LINE__);
        }
        requestedConnectionQueue.Clear(__FILE__, __LINE__);
    }
    while (!attempts.IsEmpty()) {
        FreeRequestedConnection(attempts.Pop());
    }
}

ConnectionAttemptResult RudpPeer::Connect(const char* host, unsigned short port, const char* password,
                                          int passwordLength, PublicKey* publicKey, RudpGUID expectedGuid,
                                          unsigned socketIndex, unsigned attemptCount,
                                          unsigned timeBetweenAttemptsMs, unsigned timeoutMs) {
    // With no sockets, every index fails this test, so position 0 is valid for the fallback below.
    if (host == nullptr || !IsActive() || socketIndex >= socketList.Size()) {
        return CAR_INVALID_PARAMETER;
    }
    if (password == nullptr) {
        passwordLength = 0;
    }
    if (passwordLength < 0) {
        passwordLength = 0;
    }
    // Lengths are clamped, not rejected: 300 becomes 255 and -5 becomes 0, and the caller gets no
    // error for either.
    if (passwordLength > 255) {
        passwordLength = 255;
    }
    unsigned position = GetRudpSocketFromUserConnectionSocketIndex(socketIndex);
    // No socket carries the requested user index, so the first one in the list is used.
    if (position == 0xFFFFFFFF) {
        position = 0;
    }
    // The final nullptr means no explicit socket is given, leaving position to select one.
    return SendConnectionRequest(host, port, password, passwordLength, publicKey, expectedGuid, position, 0,
                                 attemptCount, timeBetweenAttemptsMs, timeoutMs, nullptr);
}

// Same password handling as Connect, but the caller's socket is passed on directly, so no user
// index is looked up and position is simply 0.
ConnectionAttemptResult RudpPeer::ConnectWithSocket(const char* host, unsigned short port,
                                                    const char* password, int passwordLength,
                                                    RudpSocket2* socket, PublicKey* publicKey,
                                                    RudpGUID expectedGuid, unsigned attemptCount,
                                                    unsigned timeBetweenAttemptsMs, unsigned timeoutMs) {
    if (host == nullptr || socket == nullptr || !IsActive()) {
        return CAR_INVALID_PARAMETER;
    }
    if (password == nullptr || passwordLength < 0) {
        passwordLength = 0;
    }
    if (passwordLength > 255) {
        passwordLength = 255;
    }
    return SendConnectionRequest(host, port, password, passwordLength, publicKey, expectedGuid, 0, 0,
                                 attemptCount, timeBetweenAttemptsMs, timeoutMs, socket);
}

// Translates a user's socket index into a position in socketList, which may differ from it. The
// first match wins, and 0xFFFFFFFF means none was found, so callers must check for it before
// indexing.
unsigned int RudpPeer::GetRudpSocketFromUserConnectionSocketIndex(unsigned int userIndex) const {
    for (unsigned i = 0; i < socketList.Size(); ++i) {
        if (socketList[i]->GetUserConnectionSocketIndex() == userIndex) {
            return i;
        }
    }
    return 0xFFFFFFFF;
}

}  // namespace MorviaRudp
