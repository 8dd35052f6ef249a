// Sends queued for the update thread and handed to the layers; packets, the
// application's bounded queue and plugins; the receive threads' entry and datagram records.
#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/PluginInterface2.h"

namespace MorviaRudp {
namespace {

// SendImmediate uses this to decide whether a send renews the record's lastReliableSendTime. A new
// reliable kind must be added here as well.
bool IsReliableKind(PacketReliability reliability) {
    return reliability == RELIABLE || reliability == RELIABLE_ORDERED || reliability == RELIABLE_SEQUENCED ||
           reliability == RELIABLE_WITH_ACK_RECEIPT || reliability == RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}

// SendImmediate refuses a message addressed to a single system in one of these modes, as its
// connection is already on the way out.
bool IsDisconnecting(RudpPeer::RemoteSystemStruct::ConnectMode mode) {
    return mode == RudpPeer::RemoteSystemStruct::CM_DISCONNECT_WHEN_SENT ||
           mode == RudpPeer::RemoteSystemStruct::CM_DISCONNECT_SILENTLY ||
           mode == RudpPeer::RemoteSystemStruct::CM_DISCONNECT_WHEN_ACKED;
}

// Most significant byte first, whatever the host's byte order: eight bytes ending in 01 02, with
// zeros before them, give 1 * 256 + 2 = 258.
uint64_t ReadNetworkOrder64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void WriteNetworkOrder64(uint64_t value, unsigned char* bytes) {
    // Works from the last byte back, since the lowest eight bits belong at the end; the exact
    // inverse of ReadNetworkOrder64.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

// Shows the receipt the next send will get without using it up. Another thread may take that
// receipt before the caller sends.
uint32_t RudpPeer::GetNextSendReceipt() {
    SimpleMutexGuard guard(sendReceiptSerialMutex);
    return nextSendReceipt;
}

uint32_t RudpPeer::IncrementNextSendReceipt() {
    SimpleMutexGuard guard(sendReceiptSerialMutex);
    // The current value is handed out and the following one stored under the same lock, so two
    // threads sending at once get different receipts. After 0xFFFFFFFF comes 1, because the Send
    // methods return 0 for a refused call.
    const uint32_t receipt = nextSendReceipt;
    // 0 is never a receipt.
    nextSendReceipt = receipt == 0xFFFFFFFF ? 1 : receipt + 1;
    return receipt;
}

void RudpPeer::ResetSendReceipt() {
    SimpleMutexGuard guard(sendReceiptSerialMutex);
    nextSendReceipt = 1;
}

// Checks the call, picks a receipt and either hands the data back to this peer or queues a copy
// for the update thread. A return of 0 means the call was refused; another value identifies the
// message but does not say that it has been sent.
uint32_t RudpPeer::Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                        char orderingChannel, const AddressOrGUID target, bool broadcast,
                        uint32_t forcedReceipt) {
    // A negative length is tested before the cast, which would turn -1 into 4294967295. A length
    // of 0 passes and sends an empty message.
    if (data == nullptr || length < 0 || static_cast<uint32_t>(length) > MAX_SEND_BYTES || !HasTable() ||
        !IsActive()) {
        return 0;
    }
    // Without broadcast there must be somebody to send to. With broadcast an empty target is fine,
    // and a target that is set names the system to leave out.
    if (!broadcast && target.rudpGuid == UNASSIGNED_RUDP_GUID &&
        target.systemAddress == UNASSIGNED_SYSTEM_ADDRESS) {
        return 0;
    }
    // A forced receipt is used as it is and does not advance the counter.
    const uint32_t receipt = forcedReceipt != 0 ? forcedReceipt : IncrementNextSendReceipt();
    if (!broadcast && IsLoopbackAddress(target, true)) {
        SendLoopbackWithReceipt(data, length, reliability, receipt);
        return receipt;
    }
    SendBuffered(data, static_cast<uint32_t>(length) * 8, priority, reliability, orderingChannel, target,
                 broadcast, RemoteSystemStruct::CM_IDLE, receipt);
    return receipt;
}

uint32_t RudpPeer::Send(const BitStream* stream, PacketPriority priority, PacketReliability reliability,
                        char orderingChannel, const AddressOrGUID target, bool broadcast,
                        uint32_t forcedReceipt) {
    // The limit is the same as for bytes but counted in bits, hence the factor of 8. An empty
    // stream is refused here.
    if (stream == nullptr || stream->GetNumberOfBitsUsed() == 0 ||
        stream->GetNumberOfBitsUsed() > 8 * MAX_SEND_BYTES || !HasTable() || !IsActive()) {
        return 0;
    }
    if (!broadcast && target.rudpGuid == UNASSIGNED_RUDP_GUID &&
        target.systemAddress == UNASSIGNED_SYSTEM_ADDRESS) {
        return 0;
    }
    const uint32_t receipt = forcedReceipt != 0 ? forcedReceipt : IncrementNextSendReceipt();
    const char* data = reinterpret_cast<const char*>(stream->GetData());
    if (!broadcast && IsLoopbackAddress(target, true)) {
        // A loopback message is handed over in whole bytes; the queued path below keeps the exact
        // number of bits.
        SendLoopbackWithReceipt(data, static_cast<int>(stream->GetNumberOfBytesUsed()), reliability, receipt);
        return receipt;
    }
    SendBuffered(data, stream->GetNumberOfBitsUsed(), priority, reliability, orderingChannel, target,
                 broadcast, RemoteSystemStruct::CM_IDLE, receipt);
    return receipt;
}

void RudpPeer::SendLoopbackWithReceipt(const char* data, int length, PacketReliability reliability,
                                       uint32_t receipt) {
    SendLoopback(data, length);
    // This relies on the order of PacketReliability: the kinds that ask for a receipt must stand
    // at or after UNRELIABLE_WITH_ACK_RECEIPT. The message was queued first, so the application
    // sees it before its acknowledgement.
    if (reliability >= UNRELIABLE_WITH_ACK_RECEIPT) {
        char acked[5];
        acked[0] = static_cast<char>(ID_SEND_RECEIPT_ACKED);
        // Five bytes: one for the identifier and four for the receipt. The receipt is copied in
        // the host's byte order, as it does not leave this process.
        std::memcpy(acked + 1, &receipt, sizeof receipt);
        SendLoopback(acked, sizeof acked);
    }
}

// The pieces are joined into one message, so they share one receipt and arrive together as a
// single packet.
uint32_t RudpPeer::SendList(const char** data, const int* lengths, int count, PacketPriority priority,
                            PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                            bool broadcast, uint32_t forcedReceipt) {
    if (data == nullptr || lengths == nullptr || count < 1 || !HasTable() || !IsActive()) {
        return 0;
    }
    if (!broadcast && target.rudpGuid == UNASSIGNED_RUDP_GUID &&
        target.systemAddress == UNASSIGNED_SYSTEM_ADDRESS) {
        return 0;
    }
    const uint32_t receipt = forcedReceipt != 0 ? forcedReceipt : IncrementNextSendReceipt();
    SendBufferedList(data, lengths, count, priority, reliability, orderingChannel, target, broadcast,
                     RemoteSystemStruct::CM_IDLE, receipt);
    return receipt;
}

void RudpPeer::SendBuffered(const char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                            PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                            bool broadcast, RemoteSystemStruct::ConnectMode connectionMode,
                            uint32_t receipt) {
    // Rounds up to whole bytes: 13 bits give (13 + 7) / 8 = 2. The widening to size_t comes before
    // the addition, so that on 64-bit builds a bit count near the 32-bit limit does not wrap.
    const size_t bytes = (static_cast<size_t>(numberOfBitsToSend) + 7) / 8;
    char* copy = static_cast<char*>(rudpMalloc_Ex(bytes == 0 ? 1 : bytes, __FILE__, __LINE__));
    if (copy == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return;
    }
    if (bytes != 0) {
        // The queue gets its own copy, so the caller may reuse or free its buffer as soon as Send
        // returns.
        std::memcpy(copy, data, bytes);
    }
    QueueSend(copy, numberOfBitsToSend, priority, reliability, orderingChannel, target, broadcast,
              connectionMode, receipt);
}

// Takes over data, which must come from rudpMalloc_Ex: it travels with the command, or is freed
// here when no command can be had. Callers must not touch it afterwards in either case.
void RudpPeer::QueueSend(char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                         PacketReliability reliability, char orderingChannel, const AddressOrGUID& target,
                         bool broadcast, RemoteSystemStruct::ConnectMode connectionMode, uint32_t receipt) {
    BufferedCommandStruct* command = bufferedCommands.Allocate(__FILE__, __LINE__);
    if (command == nullptr) {
        rudpFree_Ex(data, __FILE__, __LINE__);
        return;
    }
    command->data = data;
    command->numberOfBitsToSend = static_cast<int>(numberOfBitsToSend);
    command->priority = priority;
    command->reliability = reliability;
    command->orderingChannel = orderingChannel;
    command->systemIdentifier = target;
    command->broadcast = broadcast;
    command->connectionMode = connectionMode;
    command->receipt = receipt;
    command->command = BufferedCommandStruct::COMMAND_SEND;
    // The fields must be complete before this, because the update thread can take the command as
    // soon as it is in the queue.
    bufferedCommands.Push(command);
    // Just the immediate priority wakes the update thread; other messages wait until it next runs.
    if (priority == IMMEDIATE_PRIORITY) {
        updateEvent.SetEvent();
    }
}

void RudpPeer::SendBufferedList(const char** data, const int* lengths, int count, PacketPriority priority,
                                PacketReliability reliability, char orderingChannel,
                                const AddressOrGUID target, bool broadcast,
                                RemoteSystemStruct::ConnectMode connectionMode, uint32_t receipt) {
    if (count < 1) {
        return;
    }
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        // Pieces of zero or negative length are skipped, here and in the copying loop below; the
        // two tests must stay the same or the offsets would no longer fit the total. Lengths of 3,
        // 0 and 5 make 8 bytes, copied to offsets 0 and 3.
        if (lengths[i] > 0) {
            total += static_cast<size_t>(lengths[i]);
        }
    }
    if (total == 0 || total > MAX_SEND_BYTES) {
        return;
    }
    char* joined = static_cast<char*>(rudpMalloc_Ex(total, __FILE__, __LINE__));
    if (joined == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return;
    }
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        if (lengths[i] > 0) {
            std::memcpy(joined + offset, data[i], static_cast<size_t>(lengths[i]));
            offset += static_cast<size_t>(lengths[i]);
        }
    }
    if (!broadcast && IsLoopbackAddress(target, true)) {
        SendLoopback(joined, static_cast<int>(total));
        // SendLoopback copies the bytes into a packet of its own, so the joined buffer is freed
        // here. On the other path QueueSend takes it over.
        rudpFree_Ex(joined, __FILE__, __LINE__);
        return;
    }
    QueueSend(joined, static_cast<uint32_t>(total * 8), priority, reliability, orderingChannel, target,
              broadcast, connectionMode, receipt);
}

bool RudpPeer::IsLoopbackAddress(const AddressOrGUID& target, bool matchPort) const {
    // When a GUID is given it decides alone; the addresses are compared just for targets without
    // one.
    if (target.rudpGuid != UNASSIGNED_RUDP_GUID) {
        return target.rudpGuid == myGuid;
    }
    const SystemAddress& address = target.systemAddress;
    for (const SystemAddress& local : ipList) {
        // ipList is filled from the front, so the first unassigned entry ends it. The external
        // address, which is not in that list, is compared after the loop.
        if (local == UNASSIGNED_SYSTEM_ADDRESS) {
            break;
        }
        if (matchPort ? local == address : local.EqualsExcludingPort(address)) {
            return true;
        }
    }
    return matchPort ? address == firstExternalID : address.EqualsExcludingPort(firstExternalID);
}

// Delivers a message from this peer to itself by putting a packet with our own GUID into the
// received queue, where Receive finds it like one from the network. It goes through
// PushBackPacket, which does not apply the MAX_RECEIVED_PACKETS bound.
void RudpPeer::SendLoopback(const char* data, int length) {
    if (data == nullptr || length < 0) {
        return;
    }
    Packet* packet = AllocPacket(static_cast<unsigned>(length), __FILE__, __LINE__);
    if (packet == nullptr) {
        return;
    }
    if (length > 0) {
        std::memcpy(packet->data, data, static_cast<size_t>(length));
    }
    packet->systemAddress = GetLoopbackAddress();
    packet->guid = myGuid;
    PushBackPacket(packet, false);
}

// Hands a message to the layers of its targets, on the update thread, since it may follow the
// index chains. The result tells who owns data afterwards: true means a layer has taken the
// buffer, false means it is still the caller's to free.
bool RudpPeer::SendImmediate(char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                             PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                             bool broadcast, bool useCallerDataAllocation, TimeUS currentTime,
                             uint32_t receipt) {
    if (remoteSystemList == nullptr) {
        return false;
    }
    // Finds the slot the target names. For a plain send it is the receiver, for a broadcast the
    // one to leave out; an unknown or empty target leaves a broadcast with no exception.
    unsigned found = 0xFFFFFFFF;
    const SystemAddress& address = target.systemAddress;
    if (address == UNASSIGNED_SYSTEM_ADDRESS) {
        if (target.rudpGuid != UNASSIGNED_RUDP_GUID) {
            found = GetSystemIndexFromGuid(target.rudpGuid);
        }
    } else if (address.systemIndex < maximumNumberOfPeers && remoteSystemList[address.systemIndex].isActive &&
               remoteSystemList[address.systemIndex].systemAddress == address) {
        found = address.systemIndex;
    } else {
        found = GetRemoteSystemIndex(address);
    }

    // The targets in slot order.
    DataStructures::List<unsigned> targets;
    if (broadcast) {
        for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
            // With slots 0, 1 and 3 active and the target in slot 1, the message goes to 0 and 3.
            if (remoteSystemList[i].isActive &&
                remoteSystemList[i].systemAddress != UNASSIGNED_SYSTEM_ADDRESS && i != found) {
                targets.Push(i, __FILE__, __LINE__);
            }
        }
    } else {
        if (found == 0xFFFFFFFF || found >= maximumNumberOfPeers || !remoteSystemList[found].isActive ||
            IsDisconnecting(remoteSystemList[found].connectMode)) {
            return false;
        }
        targets.Push(found, __FILE__, __LINE__);
    }
    // With nobody to send to, no layer takes the buffer, so false leaves it with the caller even
    // when useCallerDataAllocation is set.
    if (targets.Size() == 0) {
        return false;
    }

    const unsigned char channel = static_cast<unsigned char>(orderingChannel);
    for (unsigned i = 0; i < targets.Size(); ++i) {
        RemoteSystemStruct& record = remoteSystemList[targets[i]];
        // The layers before the last make copies and the last takes the buffer itself: with three
        // targets there are two copies. Handing it over any earlier would leave the remaining
        // sends reading memory that is no longer ours.
        const bool lastTakesBuffer = useCallerDataAllocation && i + 1 == targets.Size();
        // The layer takes the buffer whether or not it queues the message,
        // so what this returns holds either way.
        (void)record.reliabilityLayer->Send(data, numberOfBitsToSend, priority, reliability, channel,
                                            !lastTakesBuffer, record.MTUSize, currentTime, receipt);
        if (IsReliableKind(reliability)) {
            // currentTime is in microseconds and the record keeps milliseconds: 5250000 becomes
            // 5250.
            record.lastReliableSendTime = currentTime / 1000;
        }
        MarkForService(record);
    }
    return useCallerDataAllocation;
}

Packet* RudpPeer::Receive() {
    if (!IsActive()) {
        return nullptr;
    }
    // The plugins get their Update on each call, before the queue is looked at, so an application
    // that stops calling Receive also stops its plugins.
    for (unsigned i = 0; i < pluginList.Size(); ++i) {
        pluginList[i]->Update();
    }
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->Update();
    }
    for (;;) {
        Packet* packet;
        {
            // The lock covers just the pop. The plugins below run without it, so they can call
            // methods that take the same mutex, such as PushBackPacket or GetReceiveBufferSize.
            SimpleMutexGuard guard(receivedPacketQueueMutex);
            packet = receivedPacketQueue.IsEmpty() ? nullptr : receivedPacketQueue.Pop();
        }
        if (packet == nullptr) {
            return nullptr;
        }
        // Nine bytes are one for the identifier and eight for the timestamp; a shorter packet is
        // passed on unchanged. The shift comes before the plugins, so they and the application see
        // local time.
        if (packet->length >= 9 && packet->data[0] == ID_TIMESTAMPED) {
            ShiftIncomingTimestamp(packet->data + 1, packet->systemAddress);
        }
        // Connection events are reported to all plugins before any OnReceive, so a plugin that
        // stops the packet does not keep the others from learning of a new or closed connection.
        CallPluginCallbacks(pluginList, packet);
        CallPluginCallbacks(reliabilityPluginList, packet);

        bool handedOut = true;
        for (DataStructures::List<PluginInterface2*>* plugins : {&pluginList, &reliabilityPluginList}) {
            // Once a plugin stops the packet, both loops end, since the packet may already be
            // freed or belong to that plugin. RR_STOP_PROCESSING leaves it with the plugin, which
            // then has to deallocate it. The outer loop goes on to the next packet, so a stopped
            // one does not make Receive return empty-handed.
            for (unsigned i = 0; i < plugins->Size() && handedOut; ++i) {
                const PluginReceiveResult result = (*plugins)[i]->OnReceive(packet);
                if (result == RR_STOP_PROCESSING_AND_DEALLOCATE) {
                    DeallocatePacket(packet);
                    handedOut = false;
                } else if (result == RR_STOP_PROCESSING) {
                    handedOut = false;
                }
            }
        }
        if (handedOut) {
            return packet;
        }
    }
}

void RudpPeer::CallPluginCallbacks(DataStructures::List<PluginInterface2*>& plugins, Packet* packet) {
    if (packet->length == 0) {
        return;
    }
    struct FailedAttempt {
        unsigned char id;
        PI2_FailedConnectionAttemptReason reason;
    };
    // Pairs each message that ends a connection attempt with the reason given to plugins. An
    // identifier missing from this table and from the tests below causes no callback.
    static const FailedAttempt failedAttempts[] = {
        {ID_FAILED_CONNECTION_ATTEMPT, FCAR_CONNECTION_ATTEMPT_FAILED},
        {ID_ALREADY_CONNECTED, FCAR_ALREADY_CONNECTED},
        {ID_NO_FREE_INCOMING_CONNECTIONS, FCAR_NO_FREE_INCOMING_CONNECTIONS},
        {ID_BANNED, FCAR_CONNECTION_BANNED},
        {ID_PASSWORD_REJECTED, FCAR_INVALID_PASSWORD},
        {ID_PROTOCOL_MISMATCH, FCAR_INCOMPATIBLE_PROTOCOL},
        {ID_IP_RECENTLY_CONNECTED, FCAR_IP_RECENTLY_CONNECTED},
        {ID_SECURITY_REQUIRED, FCAR_REMOTE_SYSTEM_REQUIRES_PUBLIC_KEY},
        {ID_REMOTE_LACKS_SECURITY, FCAR_OUR_SYSTEM_REQUIRES_SECURITY},
        {ID_SERVER_KEY_MISMATCH, FCAR_PUBLIC_KEY_MISMATCH},
    };
    const unsigned char id = packet->data[0];
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        PluginInterface2* plugin = plugins[i];
        if (id == ID_CONNECTION_REQUEST_ACCEPTED || id == ID_NEW_INCOMING_CONNECTION) {
            plugin->OnNewConnection(packet->systemAddress, packet->guid, id == ID_NEW_INCOMING_CONNECTION);
        } else if (id == ID_DISCONNECTION_NOTIFICATION) {
            plugin->OnClosedConnection(packet->systemAddress, packet->guid, LCR_DISCONNECTION_NOTIFICATION);
        } else if (id == ID_CONNECTION_DROPPED) {
            plugin->OnClosedConnection(packet->systemAddress, packet->guid, LCR_CONNECTION_LOST);
        } else {
            for (const FailedAttempt& failed : failedAttempts) {
                if (failed.id == id) {
                    plugin->OnFailedConnectionAttempt(packet, failed.reason);
                    break;
                }
            }
        }
    }
}

void RudpPeer::ShiftIncomingTimestamp(unsigned char* timeBytes, const SystemAddress& sender) const {
    const uint64_t remoteTime = ReadNetworkOrder64(timeBytes);
    // Rewrites the eight bytes in place, still in network order, so readers decode them as before.
    // A remote time of 10000 with a differential of 9000 becomes 1000. For a sender without an
    // active record the differential is 0 and the time stays as sent.
    WriteNetworkOrder64(remoteTime - GetBestClockDifferential(sender), timeBytes);
}

Time RudpPeer::GetBestClockDifferential(const SystemAddress sender) const {
    // Read from the user's thread: the scanning lookup never follows the
    // index chains the update thread edits; the record's ping history is
    // read entry by entry, each a relaxed atomic.
    updateThreadRole.AssertReadOnly();
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(sender, false, true);
    if (record == nullptr) {
        return 0;
    }
    return static_cast<Time>(GetClockDifferentialInt(record));
}

// Chooses the clock differential measured with the lowest ping, as a short round trip leaves the
// least room for error. Pings of 80, 30 and 45 with differentials of 105, 100 and 102 give 100. On
// equal pings the earlier entry stays, and a history without samples gives 0.
int64_t RudpPeer::GetClockDifferentialInt(RemoteSystemStruct* remoteSystem) const {
    int64_t best = 0;
    unsigned short lowest = 0xFFFF;
    for (const PingAndClockDifferential& sample : remoteSystem->pingHistory) {
        // Samples fill the history from the front, so the first unused entry ends the search.
        if (sample.pingTime == 0xFFFF) {
            break;
        }
        if (sample.pingTime < lowest) {
            lowest = sample.pingTime;
            best = sample.clockDifferential;
        }
    }
    return best;
}

void RudpPeer::DeallocatePacket(Packet* packet) {
    if (packet == nullptr) {
        return;
    }
    // A packet without deleteData is a single allocation that did not come from the pool, so it is
    // destroyed and freed directly and its data is not freed separately.
    if (!packet->deleteData) {
        packet->~Packet();
        rudpFree_Ex(packet, __FILE__, __LINE__);
        return;
    }
    // The data is freed before the lock is taken, so the pool is held just for returning the
    // packet record itself.
    peermemory::FreeBytes(packet->data, __FILE__, __LINE__);
    SimpleMutexGuard guard(packetPoolMutex);
    packetPool.Release(packet, __FILE__, __LINE__);
}

Packet* RudpPeer::AllocatePacket(unsigned dataSize) {
    return AllocPacket(dataSize, __FILE__, __LINE__);
}

Packet* RudpPeer::AllocPacket(unsigned dataSize, const char* file, unsigned int line) {
    unsigned char* data =
        static_cast<unsigned char*>(rudpMalloc_Ex(dataSize == 0 ? 1 : dataSize, file, line));
    if (data == nullptr) {
        notifyOutOfMemory(file, line);
        return nullptr;
    }
    Packet* packet = AllocPacket(dataSize, data, file, line);
    if (packet == nullptr) {
        // The other overload takes over the data on success alone, so on failure the buffer is
        // still ours to free.
        rudpFree_Ex(data, file, line);
    }
    return packet;
}

Packet* RudpPeer::AllocPacket(unsigned dataSize, unsigned char* data, const char* file, unsigned int line) {
    Packet* packet;
    {
        SimpleMutexGuard guard(packetPoolMutex);
        packet = packetPool.Allocate(file, line);
    }
    if (packet == nullptr) {
        return nullptr;
    }
    // Each field is set here because a record from the pool may have been used before. deleteData
    // marks the packet for DeallocatePacket as one with a separate data buffer and a place in the
    // pool.
    packet->systemAddress = SystemAddress();
    packet->guid = UNASSIGNED_RUDP_GUID;
    packet->data = data;
    packet->length = dataSize;
    packet->bitSize = dataSize * 8;
    packet->deleteData = true;
    packet->wasGeneratedLocally = false;
    return packet;
}

void RudpPeer::PushBackPacket(Packet* packet, bool pushAtHead) {
    if (packet == nullptr) {
        return;
    }
    // The plugins look at the packet before it is queued; after that, another thread could receive
    // and free it at any moment. NotifyPacketReady therefore runs last and is not given the
    // packet.
    for (unsigned i = 0; i < pluginList.Size(); ++i) {
        pluginList[i]->OnPushBackPacket(reinterpret_cast<const char*>(packet->data), packet->bitSize,
                                        packet->systemAddress);
    }
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnPushBackPacket(reinterpret_cast<const char*>(packet->data),
                                                   packet->bitSize, packet->systemAddress);
    }
    {
        SimpleMutexGuard guard(receivedPacketQueueMutex);
        // At the head it becomes the next packet Receive returns, ahead of those already waiting.
        if (pushAtHead) {
            receivedPacketQueue.PushAtHead(packet, __FILE__, __LINE__);
        } else {
            receivedPacketQueue.Push(packet, __FILE__, __LINE__);
        }
    }
    NotifyPacketReady();
}

void RudpPeer::NotifyPacketReady() {
    for (unsigned i = 0; i < pluginList.Size(); ++i) {
        pluginList[i]->OnPacketReadyToBeReceived();
    }
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnPacketReadyToBeReceived();
    }
}

// Takes over the packet in both cases: it is either queued or deallocated, so after false the
// caller must not use it.
bool RudpPeer::AddPacketToProducer(Packet* packet, bool bounded) {
    bool full;
    {
        SimpleMutexGuard guard(receivedPacketQueueMutex);
        // The size is checked and the packet pushed under one lock, so several threads adding at
        // once cannot exceed the bound together. Logging and freeing wait until the lock is
        // released.
        full = bounded && receivedPacketQueue.Size() >= MAX_RECEIVED_PACKETS;
        if (!full) {
            receivedPacketQueue.Push(packet, __FILE__, __LINE__);
        }
    }
    if (full) {
        logger.Warning("Receive queue full (%u packets), dropping a packet from %s", MAX_RECEIVED_PACKETS,
                       AddressForLog(logger, packet->systemAddress).text);
        DeallocatePacket(packet);
        return false;
    }
    return true;
}

bool RudpPeer::IsReceivedPacketQueueFull() {
    SimpleMutexGuard guard(receivedPacketQueueMutex);
    return receivedPacketQueue.Size() >= MAX_RECEIVED_PACKETS;
}

bool RudpPeer::HoldBackConnectedDatagram() {
    const bool full = IsReceivedPacketQueueFull();
    // The flag remembers the previous answer, so the warning comes once per full period, not once
    // per call. For the answers full, full, not full, full it is logged on the first and the
    // fourth.
    if (full && !holdingBackConnectedDatagrams) {
        logger.Warning("Receive queue full (%u packets), holding back datagrams of connected systems",
                       MAX_RECEIVED_PACKETS);
    }
    holdingBackConnectedDatagrams = full;
    return full;
}

unsigned int RudpPeer::GetReceiveBufferSize() {
    SimpleMutexGuard guard(receivedPacketQueueMutex);
    return receivedPacketQueue.Size();
}

void RudpPeer::AttachPlugin(PluginInterface2* plugin) {
    // GetIndexOf gives the list's size when the entry is absent, so this refuses a plugin that is
    // already in either list.
    if (plugin == nullptr || pluginList.GetIndexOf(plugin) != pluginList.Size() ||
        reliabilityPluginList.GetIndexOf(plugin) != reliabilityPluginList.Size()) {
        return;
    }
    // The peer pointer is set before OnAttach, so the plugin can already use it there. The plugin
    // joins its list afterwards and gets no other callbacks from these lists until OnAttach has
    // returned.
    plugin->SetRudpPeerInterface(this);
    plugin->OnAttach();
    if (plugin->UsesReliabilityLayer()) {
        reliabilityPluginList.Push(plugin, __FILE__, __LINE__);
    } else {
        pluginList.Push(plugin, __FILE__, __LINE__);
    }
}

void RudpPeer::DetachPlugin(PluginInterface2* plugin) {
    if (plugin == nullptr) {
        return;
    }
    DataStructures::List<PluginInterface2*>& plugins =
        plugin->UsesReliabilityLayer() ? reliabilityPluginList : pluginList;
    const unsigned index = plugins.GetIndexOf(plugin);
    if (index != plugins.Size()) {
        plugins.RemoveAtIndexFast(index);
    }
    // Called while the peer pointer is still set, so the plugin can use the peer to clean up; the
    // pointer is cleared afterwards.
    plugin->OnDetach();
    plugin->SetRudpPeerInterface(nullptr);
}

// Reuses a spare record where there is one and allocates otherwise, outside the lock. A reused
// record still holds the contents of its last datagram, so the receiver must fill in what it
// needs.
RS2RecvStruct* RudpPeer::AllocRS2RecvStruct(const char* file, unsigned int line) {
    RS2RecvStruct* received;
    {
        SimpleMutexGuard guard(spareRecvStructsMutex);
        received = spareRecvStructs.IsEmpty() ? nullptr : spareRecvStructs.Pop();
    }
    if (received != nullptr) {
        return received;
    }
    void* memory = rudpMalloc_Ex(sizeof(RS2RecvStruct), file, line);
    if (memory == nullptr) {
        notifyOutOfMemory(file, line);
        return nullptr;
    }
    return new (memory) RS2RecvStruct();
}

void RudpPeer::DeallocRS2RecvStruct(RS2RecvStruct* received, const char*, unsigned int) {
    SimpleMutexGuard guard(spareRecvStructsMutex);
    // The memory is not released here but kept for AllocRS2RecvStruct, so the steady flow of
    // datagrams needs no allocation for each one.
    spareRecvStructs.Push(received, __FILE__, __LINE__);
}

void RudpPeer::OnRS2Recv(RS2RecvStruct* received) {
    // Copied once, so that the null test and the call use the same handler even if it is changed
    // in between.
    const IncomingDatagramHandler handler = incomingDatagramEventHandler;
    bool accepted = true;
    if (handler != nullptr) {
        // A Shutdown or Startup made by the handler knows where it is.
        MarkReceiveThread(true);
        accepted = handler(received);
        MarkReceiveThread(false);
    }
    if (!accepted) {
        // Refused records come back to the spare list instead of leaking.
        DeallocRS2RecvStruct(received, __FILE__, __LINE__);
        return;
    }
    PushBufferedPacket(received);
    // Set after the push, so that the update thread finds the record when it wakes. The record may
    // already be in use there or back on the spare list, so it must not be touched from here on.
    updateEvent.SetEvent();
}

void RudpPeer::PushBufferedPacket(RS2RecvStruct* received) {
    bool full;
    {
        SimpleMutexGuard guard(bufferedPacketsMutex);
        // When the queue is full the new datagram is dropped and the waiting ones stay. The
        // counter changes under the same lock that GetBufferedDatagramsDropped takes to read it.
        full = bufferedPackets.Size() >= MAX_BUFFERED_DATAGRAMS;
        if (full) {
            ++bufferedPacketsDropped;
        } else {
            bufferedPackets.Push(received, __FILE__, __LINE__);
        }
    }
    if (full) {
        // A flood the update thread cannot keep up with is dropped here,
        // as the socket would drop it.
        DeallocRS2RecvStruct(received, __FILE__, __LINE__);
    }
}

uint64_t RudpPeer::GetBufferedDatagramsDropped() {
    SimpleMutexGuard guard(bufferedPacketsMutex);
    return bufferedPacketsDropped;
}

// Gives the oldest waiting record, or nullptr when there is none. The caller now owns it and gives
// it back through DeallocRS2RecvStruct.
RS2RecvStruct* RudpPeer::PopBufferedPacket() {
    SimpleMutexGuard guard(bufferedPacketsMutex);
    return bufferedPackets.IsEmpty() ? nullptr : bufferedPackets.Pop();
}

}  // namespace MorviaRudp
