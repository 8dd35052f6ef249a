// The update cycle: received datagrams handed over and routed, the queued
// commands, and each record's turn (keep-alive, closing, delivery).
#include <utility>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/types/MessageIdentifiers.h"

namespace MorviaRudp {
namespace {

constexpr Time HANDSHAKE_TIMEOUT_MS = 10000;
constexpr Time OCCASIONAL_PING_INTERVAL_MS = 5000;
// Every active record gets a turn at least this often, for its timers.
constexpr TimeUS FULL_WALK_INTERVAL_US = 10000;

}  // namespace

void RudpPeer::ProcessNetworkPacket(const SystemAddress systemAddress, char* data, const int length,
                                    RudpSocket2* socket, TimeUS timeRead, BitStream& scratch) {
    if (data == nullptr || length <= 0) {
        return;
    }
    bool isOffline = true;
    if (ProcessOfflineNetworkPacket(systemAddress, data, length, this, socket, &isOffline, timeRead)) {
        return;
    }
    if (systemAddress == UNASSIGNED_SYSTEM_ADDRESS) {
        return;
    }
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(systemAddress, true, true);
    if (record == nullptr || isOffline) {
        return;
    }
    // While the application's queue is full only acknowledgements reach
    // the layer, so that what it sent stays acknowledged.
    const bool holdBack = HoldBackConnectedDatagram();
    MarkForService(*record);
    record->reliabilityLayer->HandleSocketReceiveFromConnectedPlayer(
        data, static_cast<uint32_t>(length), systemAddress, reliabilityPluginList, record->MTUSize, socket,
        timeRead, scratch, holdBack);
}

// The pass's current time, read once when a step first needs it.
class RudpPeer::PassClock {
public:
    TimeUS Microseconds() {
        if (!read) {
            now = GetTimeUS();
            read = true;
        }
        return now;
    }
    Time Milliseconds() { return Microseconds() / 1000; }

private:
    bool read = false;
    TimeUS now = 0;
};

// One pass of the update thread (or of a harness that holds its role), as
// its steps. The queues are drained, each in its order: the override's
// socket until it has nothing, the datagrams the receive threads buffered
// before the pass began (at most MAX_BUFFERED_DATAGRAMS wait), the callers'
// commands and cancels; then the queued connection attempts are probed.
// Last the records take their turns, each at most once: every active one on
// the periodic tick (FULL_WALK_INTERVAL_US), else only those marked for
// service.
bool RudpPeer::RunUpdateCycle(BitStream& scratch) {
    // Runs on the update thread, or where none runs (tests, fuzzing).
    updateThreadRole.Assert();
    PassClock clock;

    ReceiveFromSocketOverride(scratch);
    ProcessBufferedDatagrams(scratch);
    RunBufferedCommands(clock);
    HandleConnectionCancelQueue();
    if (ConnectionAttemptsQueued()) {
        ProbeConnectionAttempts(AttemptNowMs(clock.Milliseconds()));
    }

    if (activeSystemCount == 0 && serviceCount == 0) {
        return true;
    }
    const TimeUS nowUs = clock.Microseconds();
    if (nowUs < lastFullWalkUs || nowUs - lastFullWalkUs >= FULL_WALK_INTERVAL_US) {
        lastFullWalkUs = nowUs;
        ServiceEveryRecord(nowUs, scratch);
        return true;
    }
    ServiceMarkedRecords(nowUs, scratch);
    return true;
}

void RudpPeer::ReceiveFromSocketOverride(BitStream& scratch) {
    if (socketList.Size() == 0 || !socketList[0]->IsBerkleySocket()) {
        return;
    }
    RS2_Berkley* first = static_cast<RS2_Berkley*>(socketList[0]);
    SocketLayerOverride* override = first->GetSocketLayerOverride();
    if (override == nullptr) {
        return;
    }
    char buffer[RS2RecvStruct::MAX_BYTES];
    SystemAddress sender;
    int bytes;
    while ((bytes = override->RudpRecvFrom(buffer, &sender, true)) > 0) {
        ProcessNetworkPacket(sender, buffer, bytes, first, GetTimeUS(), scratch);
    }
}

void RudpPeer::ProcessBufferedDatagrams(BitStream& scratch) {
    // Those queued at the pass's start: what arrives meanwhile waits for the
    // next pass (its push set the event), so a flood cannot hold this one.
    unsigned left;
    {
        SimpleMutexGuard guard(bufferedPacketsMutex);
        left = bufferedPackets.Size();
    }
    for (; left > 0; --left) {
        RS2RecvStruct* received = PopBufferedPacket();
        if (received == nullptr) {
            break;
        }
        ProcessNetworkPacket(received->systemAddress, received->data, received->bytesRead, received->socket,
                             received->timeRead, scratch);
        DeallocRS2RecvStruct(received, __FILE__, __LINE__);
    }
}

void RudpPeer::RunBufferedCommands(PassClock& clock) {
    while (BufferedCommandStruct* command = bufferedCommands.Pop()) {
        switch (command->command) {
            case BufferedCommandStruct::COMMAND_SEND:
                RunSendCommand(*command, clock.Microseconds());
                break;
            case BufferedCommandStruct::COMMAND_CLOSE_CONNECTION:
                CloseConnectionInternal(command->systemIdentifier, false, true,
                                        static_cast<unsigned char>(command->orderingChannel),
                                        command->priority);
                break;
            case BufferedCommandStruct::COMMAND_GET_SOCKET:
                RunSocketQuery(*command);
                break;
            case BufferedCommandStruct::COMMAND_CHANGE_SYSTEM_ADDRESS:
                RunAddressChange(*command);
                break;
            default:
                break;
        }
        peermemory::FreeBytes(command->data, __FILE__, __LINE__);
        command->data = nullptr;
        bufferedCommands.Deallocate(command, __FILE__, __LINE__);
    }
}

void RudpPeer::RunSendCommand(BufferedCommandStruct& command, TimeUS nowUs) {
    const bool taken =
        SendImmediate(command.data, static_cast<uint32_t>(command.numberOfBitsToSend), command.priority,
                      command.reliability, command.orderingChannel, command.systemIdentifier,
                      command.broadcast, true, nowUs, command.receipt);
    if (!taken) {
        peermemory::FreeBytes(command.data, __FILE__, __LINE__);
    }
    command.data = nullptr;
    if (command.connectionMode != RemoteSystemStruct::CM_IDLE) {
        RemoteSystemStruct* record = GetActiveRemoteSystem(command.systemIdentifier);
        if (record != nullptr) {
            record->connectMode = command.connectionMode;
        }
    }
}

void RudpPeer::RunSocketQuery(const BufferedCommandStruct& command) {
    SocketQueryOutput* answer = socketQueryOutput.Allocate(__FILE__, __LINE__);
    if (answer == nullptr) {
        return;
    }
    if (command.systemIdentifier.IsUndefined()) {
        for (unsigned i = 0; i < socketList.Size(); ++i) {
            answer->sockets.Push(socketList[i], __FILE__, __LINE__);
        }
    } else {
        RemoteSystemStruct* record = GetActiveRemoteSystem(command.systemIdentifier);
        if (record != nullptr) {
            answer->sockets.Push(record->socket, __FILE__, __LINE__);
        }
    }
    AnswerSocketQuery(answer);
}

void RudpPeer::RunAddressChange(const BufferedCommandStruct& command) {
    RemoteSystemStruct* record = GetRemoteSystemFromGUID(command.systemIdentifier.rudpGuid, true);
    if (record == nullptr) {
        return;
    }
    const unsigned index = GetRemoteSystemIndex(record->systemAddress);
    if (index != 0xFFFFFFFF) {
        ReferenceRemoteSystem(command.systemIdentifier.systemAddress, index);
    }
}

bool RudpPeer::ConnectionAttemptsQueued() {
    SimpleMutexGuard guard(requestedConnectionQueueMutex);
    return !requestedConnectionQueue.IsEmpty();
}

void RudpPeer::ServiceEveryRecord(TimeUS nowUs, BitStream& scratch) {
    for (unsigned i = 0; i < serviceCount; ++i) {
        serviceList[i]->awaitingService = false;
    }
    serviceCount = 0;
    for (unsigned position = 0; position < activeSystemCount; ++position) {
        if (!ServiceRemoteSystem(activeSystemList[position], nowUs, scratch) &&
            position < activeSystemCount) {
            // The last record took the closed one's place, which the walk
            // steps past: its turn comes in the next pass.
            MarkForService(*activeSystemList[position]);
        }
    }
}

void RudpPeer::ServiceMarkedRecords(TimeUS nowUs, BitStream& scratch) {
    // Those marked during this pass wait for the next one.
    const unsigned count = serviceCount;
    std::swap(serviceList, servicing);
    serviceCount = 0;
    for (unsigned i = 0; i < count; ++i) {
        servicing[i]->awaitingService = false;
    }
    for (unsigned i = 0; i < count; ++i) {
        if (servicing[i]->isActive) {
            ServiceRemoteSystem(servicing[i], nowUs, scratch);
        }
    }
}

bool RudpPeer::ServiceRemoteSystem(RemoteSystemStruct* record, TimeUS nowUs, BitStream& scratch) {
    const Time nowMs = nowUs / 1000;
    ReliabilityLayer& layer = *record->reliabilityLayer;

    if (record->connectMode == RemoteSystemStruct::CM_CONNECTED &&
        nowMs > record->lastReliableSendTime + layer.GetTimeoutTime() / 2) {
        RudpStatistics statistics;
        layer.GetStatistics(&statistics);
        if (statistics.messagesInResendBuffer == 0) {
            PingInternal(record->systemAddress, true, RELIABLE);
            record->lastReliableSendTime = nowMs;
        }
    }

    layer.Update(record->socket, record->systemAddress, record->MTUSize, nowUs,
                 perConnectionOutgoingBandwidthLimit, reliabilityPluginList, scratch);

    const RemoteSystemStruct::ConnectMode mode = record->connectMode;
    const bool dead = layer.IsDeadConnection();
    const bool sent = (mode == RemoteSystemStruct::CM_DISCONNECT_WHEN_SENT ||
                       mode == RemoteSystemStruct::CM_DISCONNECT_SILENTLY) &&
                      !layer.IsOutgoingDataWaiting();
    const bool acked = mode == RemoteSystemStruct::CM_DISCONNECT_WHEN_ACKED &&
                       (!layer.AreAcksWaiting() || layer.AckTimeout(nowMs));
    const bool stuck =
        (mode == RemoteSystemStruct::CM_CONNECTING || mode == RemoteSystemStruct::CM_ACCEPTING ||
         mode == RemoteSystemStruct::CM_UNVERIFIED) &&
        nowMs > record->connectionTime + HANDSHAKE_TIMEOUT_MS;
    if (dead || sent || acked || stuck) {
        const int failureCode = (dead ? 1 : 0) + (sent ? 2 : 0) + (acked ? 4 : 0) + (stuck ? 8 : 0);
        const LogText addressText = AddressForLog(logger, record->systemAddress);
        const LogText guidText = GuidForLog(logger, record->guid);
        unsigned char id = 0;
        if (mode == RemoteSystemStruct::CM_CONNECTING) {
            id = ID_FAILED_CONNECTION_ATTEMPT;
        } else if (mode == RemoteSystemStruct::CM_CONNECTED) {
            id = ID_CONNECTION_DROPPED;
        } else if (mode == RemoteSystemStruct::CM_DISCONNECT_WHEN_SENT ||
                   mode == RemoteSystemStruct::CM_DISCONNECT_WHEN_ACKED) {
            id = ID_DISCONNECTION_NOTIFICATION;
        }
        if (id != 0) {
            QueueLocalPacket(id, record);
            logger.Info(
                "Disconnected %s, ID: %s, myID = %llu, last connect mode = %d, reason = %d, fcode = %d",
                addressText.text, guidText.text, static_cast<unsigned long long>(myGuid.value),
                static_cast<int>(mode), static_cast<int>(id), failureCode);
        } else {
            logger.Info("Disconnected %s, ID: %s, myID = %llu, last connect mode = %d, fcode = %d",
                        addressText.text, guidText.text, static_cast<unsigned long long>(myGuid.value),
                        static_cast<int>(mode), failureCode);
        }
        CloseConnectionInternal(AddressOrGUID(record->systemAddress), false, true, 0, LOW_PRIORITY);
        return false;
    }

    if (mode == RemoteSystemStruct::CM_CONNECTED && record->nextPingTime < nowMs &&
        (occasionalPing || record->lowestPing == 0xFFFF)) {
        record->nextPingTime = nowMs + OCCASIONAL_PING_INTERVAL_MS;
        PingInternal(record->systemAddress, true, UNRELIABLE);
        updateEvent.SetEvent();
    }

    unsigned char* data = nullptr;
    uint32_t bits;
    // Messages already acknowledged wait in the layer while the queue is full.
    while (!IsReceivedPacketQueueFull() && (bits = layer.Receive(&data)) != 0) {
        if (!DispatchConnectedMessage(record, data, bits)) {
            break;
        }
        // A message may have closed the record.
        if (!record->isActive) {
            break;
        }
    }
    // Still busy: sending, acknowledging, delivering, or in a handshake or a close.
    if (record->isActive &&
        (layer.NeedsUpdate() || record->connectMode != RemoteSystemStruct::CM_CONNECTED)) {
        MarkForService(*record);
    }
    return record->isActive;
}

void RudpPeer::QueueLocalPacket(unsigned char id, RemoteSystemStruct* remoteSystem) {
    Packet* packet = AllocPacket(1, __FILE__, __LINE__);
    if (packet == nullptr) {
        return;
    }
    packet->data[0] = id;
    packet->systemAddress = remoteSystem->systemAddress;
    packet->systemAddress.systemIndex = remoteSystem->remoteSystemIndex;
    packet->guid = remoteSystem->guid;
    packet->guid.systemIndex = remoteSystem->remoteSystemIndex;
    packet->wasGeneratedLocally = true;
    // The record's one end notice: queued past the bound, as it closes.
    AddPacketToProducer(packet, false);
}

}  // namespace MorviaRudp
