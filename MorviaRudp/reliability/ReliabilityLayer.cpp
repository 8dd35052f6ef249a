// One connection's layer: reset and release, queueing a message (weights,
// splitting), the send lists, records, receipts and the published statistics.
#include "MorviaRudp/reliability/ReliabilityLayer.h"

#include <cstring>

#include "MorviaRudp/hashes/CSHA1.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/reliability/ReliabilityKinds.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/threading/RudpTime.h"
#include "MorviaRudp/types/SecurityProviderInterface.h"

namespace MorviaRudp {

using namespace reliability;

namespace {

using datagram::UDP_HEADER_SIZE;
// The smallest connection MTU the peer probes, until Reset gives the real one.
constexpr int DEFAULT_MTU_SIZE = datagram::MINIMUM_MTU_SIZE;
constexpr unsigned HISTORY_NODE_PAGE = 2048;
constexpr unsigned MESSAGE_PAGE = 2176;
constexpr unsigned SHARED_DATA_PAGE = 512;
constexpr unsigned PAYLOAD_PAGE = 8192;
// 350 ms, written in microseconds to match GetTimeUS.
constexpr uint64_t TIME_BETWEEN_PACKETS_US = 350000;
// Extra header bits of a split piece, 10 bytes; SplitPacket adds them to the plain header length
// before rounding up to bytes.
constexpr unsigned SPLIT_HEADER_BITS = 80;

// 2^p * p + p and 2^p * (p + 1) + p of the send weights.
uint64_t PriorityBase(int p) {
    // Starting weight of a priority: 0, 3, 10 and 27 for p = 0 to 3.
    return (uint64_t{1} << p) * p + p;
}
// Gap between consecutive weights of one priority: 1, 5, 14 and 35 for p = 0 to 3. Over the same
// stretch of weights priority 0 therefore gets five messages for one of priority 1, so a backlog
// in one priority still leaves places for the others.
uint64_t PriorityStep(int p) {
    return (uint64_t{1} << p) * (p + 1) + p;
}

}  // namespace

ReliabilityLayer::ReliabilityLayer()
    : messageNumberNodePool(HISTORY_NODE_PAGE),
      messagePool(MESSAGE_PAGE),
      payloadPool(PAYLOAD_PAGE),
      sharedDataPool(SHARED_DATA_PAGE) {
    // A burst's records and copies serve the next; Reset gives them back.
    messageNumberNodePool.SetKeepFreePages(true);
    messagePool.SetKeepFreePages(true);
    // A long queue's records in few long pages (up to 16 x 2176 bytes).
    messagePool.SetPageGrowth(16);
    payloadPool.SetKeepFreePages(true);
    sharedDataPool.SetKeepFreePages(true);
    // The array has no initializer in the class, so its slots hold garbage until this loop;
    // ResendBufferOverflow tests them against null.
    for (InternalPacket*& slot : resendBuffer) {
        slot = nullptr;
    }
    // Must precede PublishStatistics, which copies `statistics` and reads the metrics that are
    // started here.
    ResetVariables();
    congestionManager.Init(GetTimeUS(), DEFAULT_MTU_SIZE - UDP_HEADER_SIZE);
    PublishStatistics();
}

// Records go back while the member pools still exist. The provider is called here, so it has to
// outlive the layer.
ReliabilityLayer::~ReliabilityLayer() {
    FreeMemory(true);
    if (securityProvider != nullptr && connectionSecurity != nullptr) {
        securityProvider->ReleaseConnectionSecurity(connectionSecurity);
    }
}

// Only stores the pointers. The destructor releases just the object stored last, so a second call
// would leave the earlier one unreleased.
void ReliabilityLayer::SetSecurity(SecurityProviderInterface* provider, ConnectionSecurity* connection) {
    securityProvider = provider;
    connectionSecurity = connection;
}

void ReliabilityLayer::Reset(bool resetVariables, int MTUSize, bool secured) {
    // Has to run before ResetVariables, which sets the list heads to null without releasing
    // anything; in the other order the records on the resend list would be lost.
    FreeMemory(true);
    if (resetVariables) {
        ResetVariables();
        useSecurity = secured;
        securityOverhead = secured && securityProvider != nullptr ? securityProvider->GetOverheadBytes() : 0;
        // Computed signed, then raised to 0 if negative: an MTU smaller than the headers plus
        // overhead would otherwise become a huge unsigned payload size.
        const int room = MTUSize - UDP_HEADER_SIZE - static_cast<int>(securityOverhead);
        const int payload = room > 0 ? room : 0;
        congestionManager.Init(GetTimeUS(), static_cast<uint32_t>(payload));
    }
    PublishStatistics();
}

// Only assigns start values and releases nothing, so the lists must already be empty, as after
// FreeMemory or in the constructor. The security fields are left to Reset.
void ReliabilityLayer::ResetVariables() {
    const uint64_t now = GetTimeUS();
    for (unsigned ch = 0; ch < NUMBER_OF_ORDERED_STREAMS; ++ch) {
        nextOrderingIndex[ch] = nextSequencingIndex[ch] = uint24_t(0);
        expectedOrderingIndex[ch] = nextAcceptedSequencingIndex[ch] = uint24_t(0);
        orderingHeapBase[ch] = uint24_t(0);
    }
    statistics = RudpStatistics{};
    statistics.connectionStartTime = now;
    nextSplitPacketId = 0;
    nextMessageNumber = uint24_t(0);
    nextInternalOrder = uint24_t(0);
    datagramHistoryBase = uint24_t(0);
    unacknowledgedBytes = 0;
    resendHold = ResendHold();
    receivedDatagramCount = 0;
    nextUnreliableCull = 0;
    lastMetricsClear = 0;
    // -1 means no own value, so the getters fall back to the defaults. Settings made before such a
    // Reset are lost and must be given again after it.
    ownTimeoutMs = -1;
    ownUnreliableTimeoutMs = -1;
    ownSplitInterval = -1;
    deadConnection = false;
    lastUpdateTime = now;
    // Milliseconds, unlike the microsecond fields around it. Starting at the present gives a new
    // connection the whole time-out before it can count as silent.
    lastAckArriveTime = GetTimeMS();
    holeQueueBase = uint24_t(0);
    resetHoleQueue = true;
    resendListHead = nullptr;
    unreliableListHead = nullptr;
    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p) {
        nextWeights[p] = PriorityBase(p);
    }
    for (BPSTracker& metric : metrics) {
        metric.Reset(__FILE__, __LINE__);
    }
    timeBetweenPackets = TIME_BETWEEN_PACKETS_US;
    nextSendTime = now;
    bandwidthExceeded = false;
    remoteNeedsBAndAS = false;
}

// The data goes first, because its pointer, allocation scheme and shared count are read from the
// record, which must not be touched once it is back in the pool.
void ReliabilityLayer::ReleaseWithData(InternalPacket* packet) {
    FreeInternalPacketData(packet, __FILE__, __LINE__);
    ReleaseToInternalPacketPool(packet);
}

void ReliabilityLayer::FreeMemory(bool) {
    // Messages of an unfinished pass (ClearPacketsAndDatagrams empties the
    // lists, so this only holds after an interrupted one).
    for (unsigned i = 0; i < packetsToSendThisUpdate.Size(); ++i) {
        // Only flagged records are released here; the others are left to the lists emptied below.
        // Unlinking comes before the release because it writes to the neighbours through this
        // record's links.
        if (packetsToDeallocThisUpdate[i]) {
            RemoveFromUnreliableLinkedList(packetsToSendThisUpdate[i]);
            ReleaseWithData(packetsToSendThisUpdate[i]);
        }
    }
    ResetPacketsAndDatagrams();

    for (unsigned i = 0; i < splitPacketChannels.Size(); ++i) {
        FreeSplitPacketChannel(splitPacketChannels[i]);
    }
    splitPacketChannels.Clear();
    splitBytesHeld = 0;

    while (!outputQueue.IsEmpty()) {
        ReleaseWithData(outputQueue.Pop());
    }
    outputQueue.Clear(__FILE__, __LINE__);

    for (SendHeap& heap : orderingHeaps) {
        for (unsigned i = 0; i < heap.Size(); ++i) {
            ReleaseWithData(heap[i]);
        }
        heap.Clear();
    }
    orderingBytesHeld = 0;

    while (resendListHead != nullptr) {
        // The pointer is kept because popping moves the head on. The pop need not adjust
        // unacknowledgedBytes, which is zeroed below.
        InternalPacket* packet = resendListHead;
        PopListHead(false);
        ReleaseWithData(packet);
    }
    // The slots are just cleared, with no release: the records went back through the resend list
    // above, and a second release would return them twice.
    for (InternalPacket*& slot : resendBuffer) {
        slot = nullptr;
    }
    // IsOutgoingDataWaiting and NeedsUpdate read this count; left above 0 it would make an empty
    // layer report work.
    statistics.messagesInResendBuffer = 0;
    statistics.bytesInResendBuffer = 0;
    unacknowledgedBytes = 0;

    // The unreliable list links records that are in the send heap.
    unreliableListHead = nullptr;
    for (unsigned i = 0; i < sendHeap.Size(); ++i) {
        ReleaseWithData(sendHeap[i]);
    }
    sendHeap.Clear();
    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p) {
        statistics.messagesInSendBuffer[p] = 0;
        statistics.bytesInSendBuffer[p] = 0.0;
    }

    pendingUnreliableReceipts.Clear(false, __FILE__, __LINE__);
    packetsToSendThisUpdate.Clear(false, __FILE__, __LINE__);
    packetsToDeallocThisUpdate.Clear(false, __FILE__, __LINE__);
    datagramBoundaries.Clear(false, __FILE__, __LINE__);

    // The pools are cleared only after the loops above have returned their records, since
    // ReleaseWithData hands blocks back to all three of them.
    messagePool.Clear(__FILE__, __LINE__);
    payloadPool.Clear(__FILE__, __LINE__);
    sharedDataPool.Clear(__FILE__, __LINE__);

    while (!datagramHistory.IsEmpty()) {
        // Each entry's chain of nodes comes from messageNumberNodePool, so the chains are returned
        // before that pool is cleared.
        DatagramHistoryNode entry = datagramHistory.Pop();
        FreeHistoryNodes(entry);
    }
    datagramHistory.Clear(__FILE__, __LINE__);
    messageNumberNodePool.Clear(__FILE__, __LINE__);
    datagramHistoryBase = uint24_t(0);

    acksToSend.Clear();
    naksToSend.Clear();
}

// --- Queueing --------------------------------------------------------------

bool ReliabilityLayer::Send(char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                            PacketReliability reliability, uint8_t orderingChannel, bool makeDataCopy, int,
                            uint64_t currentTime, uint32_t receipt) {
    // The unsigned cast turns a negative value into a large one, so one comparison covers both
    // ends. Later code relies on these clamps: the priority indexes nextWeights and the
    // statistics, the channel indexes the per-channel arrays.
    if (static_cast<unsigned>(reliability) > RELIABLE_ORDERED_WITH_ACK_RECEIPT) {
        reliability = RELIABLE;
    }
    if (static_cast<unsigned>(priority) > LOW_PRIORITY) {
        priority = HIGH_PRIORITY;
    }
    if (orderingChannel >= NUMBER_OF_ORDERED_STREAMS) {
        orderingChannel = 0;
    }
    // Shared exit for refusals: a block handed over without copying is freed even on failure,
    // while in copy mode the data stays with the caller.
    auto refuse = [&]() {
        if (!makeDataCopy && data != nullptr) {
            rudpFree_Ex(data, __FILE__, __LINE__);
        }
        return false;
    };
    // Zero bits must be stopped here, because the piece count below uses bytes - 1, which would
    // wrap around.
    if (numberOfBitsToSend == 0 || data == nullptr) {
        return refuse();
    }
    const uint32_t bytes = BitsToBytes(numberOfBitsToSend);
    // Signed, so that a datagram size below the largest message header gives a value under 1,
    // which is refused, instead of wrapping to a huge piece size.
    const int pieceBytes = static_cast<int>(GetMaxDatagramSizeExcludingMessageHeaderBytes()) -
                           static_cast<int>(MAX_MESSAGE_HEADER_BITS / 8);
    // With pieceBytes at 1400, a message of 1400 bytes goes whole and one of 1401 is split: 1400 /
    // 1400 + 1 = 2 pieces. The pieceBytes < 1 test stands first in both conditions, which also
    // keeps the division from seeing 0.
    const bool split = pieceBytes < 1 || bytes > static_cast<uint32_t>(pieceBytes);
    if (split &&
        (pieceBytes < 1 || (bytes - 1) / static_cast<uint32_t>(pieceBytes) + 1 > MAX_SPLIT_PACKET_COUNT)) {
        return refuse();
    }

    // No ordering or sequencing index has been taken up to this point, so the refusals so far
    // leave no gap in a channel.
    InternalPacket* packet = AllocateFromInternalPacketPool();
    if (packet == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return refuse();
    }
    metrics[MESSAGE_BYTES_PUSHED].Push1(currentTime, bytes);
    packet->creationTime = currentTime;
    if (makeDataCopy) {
        // Split pieces share one heap block, never the record's inline buffer.
        PayloadBlock* block = nullptr;
        // A short message lives inside its record, one of up to 512 bytes in a pool block,
        // anything longer on the heap. When the payload pool gives no block, `block` is null and
        // the heap branch takes over.
        if (!split && bytes <= InternalPacket::INLINE_BYTES) {
            packet->data = packet->inlineData;
            packet->allocationScheme = InternalPacket::INLINE;
        } else if (!split && bytes <= PayloadBlock::BYTES &&
                   (block = payloadPool.Allocate(__FILE__, __LINE__)) != nullptr) {
            packet->data = block->bytes;
            packet->allocationScheme = InternalPacket::POOLED;
        } else {
            packet->data = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
            if (packet->data == nullptr) {
                notifyOutOfMemory(__FILE__, __LINE__);
                ReleaseToInternalPacketPool(packet);
                // No refuse() needed: this branch runs only in copy mode, where the caller keeps
                // `data`.
                return false;
            }
            packet->allocationScheme = InternalPacket::OWNED;
        }
        std::memcpy(packet->data, data, bytes);
    } else {
        // Taken over as it is. FreeInternalPacketData will pass it to rudpFree_Ex, so it must be
        // the start of a block from the allocation hooks.
        packet->data = reinterpret_cast<unsigned char*>(data);
        packet->allocationScheme = InternalPacket::OWNED;
    }
    packet->dataBitLength = numberOfBitsToSend;
    packet->internalOrder = nextInternalOrder++;
    packet->priority = priority;
    packet->receiptSerial = receipt;

    if (split) {
        // Pieces are resent until acknowledged, or the message could never
        // be put together.
        if (reliability == UNRELIABLE) {
            reliability = RELIABLE;
        } else if (reliability == UNRELIABLE_SEQUENCED) {
            reliability = RELIABLE_SEQUENCED;
        } else if (reliability == UNRELIABLE_WITH_ACK_RECEIPT) {
            reliability = RELIABLE_WITH_ACK_RECEIPT;
        }
    }
    // The kind is final only now. The index branches and the unreliable list test below depend on
    // it, so the raising for split messages has to come first.
    packet->reliability = reliability;

    // A sequenced message borrows the current ordering index and counts up its own sequencing
    // index; an ordered one uses up the ordering index and restarts sequencing at 0. From ordering
    // index 5, sending sequenced, sequenced, ordered, sequenced gives (5, 0), (5, 1), 5 and (6,
    // 0).
    if (reliability == UNRELIABLE_SEQUENCED || reliability == RELIABLE_SEQUENCED) {
        packet->orderingChannel = orderingChannel;
        packet->orderingIndex = nextOrderingIndex[orderingChannel];
        packet->sequencingIndex = nextSequencingIndex[orderingChannel]++;
    } else if (reliability == RELIABLE_ORDERED || reliability == RELIABLE_ORDERED_WITH_ACK_RECEIPT) {
        packet->orderingChannel = orderingChannel;
        packet->orderingIndex = nextOrderingIndex[orderingChannel]++;
        nextSequencingIndex[orderingChannel] = uint24_t(0);
    }

    // SplitPacket queues and counts the pieces itself. They skip the unreliable list, as splitting
    // has raised the unreliable kinds to reliable ones.
    if (split) {
        const bool queued = SplitPacket(packet);
        PublishStatistics();
        return queued;
    }
    if (IsUnreliableKind(reliability)) {
        AddToUnreliableLinkedList(packet);
    }
    sendHeap.Push(GetNextWeight(priority), packet);
    statistics.messagesInSendBuffer[priority]++;
    statistics.bytesInSendBuffer[priority] += bytes;
    PublishStatistics();
    return true;
}

// Gives a message its place in the send heap. Each priority keeps its own next weight and moves it
// by PriorityStep; a priority that has fallen behind the top of the heap is first pulled up to it,
// so that idle time does not earn it a long run of low weights.
uint64_t ReliabilityLayer::GetNextWeight(int priority) {
    uint64_t next = nextWeights[priority];
    // With nothing to compete against, all priorities start over. The message itself still gets
    // the weight read before the restart.
    if (sendHeap.IsEmpty()) {
        for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p) {
            nextWeights[p] = PriorityBase(p);
        }
        return next;
    }
    // The lowest weight the top's priority could be given now.
    const int topPriority = sendHeap.Peek()->priority;
    // Example: a top of priority 1 with weight 103 gives 103 - 3 + 2 = 102. A new priority 0
    // message whose next weight was 0 then gets 102, just below the top, and one of priority 2
    // gets 102 + 10 = 112. The signed step stops a negative result from wrapping to a huge weight.
    const int64_t lowestSigned = static_cast<int64_t>(sendHeap.PeekWeight()) -
                                 static_cast<int64_t>(PriorityBase(topPriority)) + 2 * topPriority;
    const uint64_t lowest = lowestSigned > 0 ? static_cast<uint64_t>(lowestSigned) : 0;
    if (next < lowest) {
        next = lowest + PriorityBase(priority);
    }
    nextWeights[priority] = next + PriorityStep(priority);
    return next;
}

// Turns one message into `count` records that point into its single data block, then queues them.
// Takes over `packet` in either outcome. The data must be a heap block, because the last piece
// frees it with rudpFree_Ex; Send therefore never stores a split message inline or in the payload
// pool.
bool ReliabilityLayer::SplitPacket(InternalPacket* packet) {
    const uint32_t headerBytes = BitsToBytes(GetMessageHeaderLengthBits(packet) + SPLIT_HEADER_BITS);
    // The same size as pieceBytes in Send, which has already refused values below 1, so this
    // neither wraps nor divides by 0.
    const uint32_t block = GetMaxDatagramSizeExcludingMessageHeaderBytes() - MAX_MESSAGE_HEADER_BITS / 8;
    const uint32_t bytes = BitsToBytes(packet->dataBitLength);
    const uint32_t count = (bytes - 1) / block + 1;

    // Every record first, so that a failure queues no part of the message.
    auto** pieces =
        static_cast<InternalPacket**>(rudpMalloc_Ex(sizeof(InternalPacket*) * count, __FILE__, __LINE__));
    InternalPacketRefCountedData* shared = sharedDataPool.Allocate(__FILE__, __LINE__);
    uint32_t made = 0;
    if (pieces != nullptr && shared != nullptr) {
        for (; made < count; ++made) {
            pieces[made] = AllocateFromInternalPacketPool();
            if (pieces[made] == nullptr) {
                break;
            }
        }
    }
    // `made` stays 0 if either allocation failed, so the loop below touches `pieces` only when it
    // exists. Nothing has reached the heap or the statistics yet.
    if (pieces == nullptr || shared == nullptr || made < count) {
        notifyOutOfMemory(__FILE__, __LINE__);
        for (uint32_t i = 0; i < made; ++i) {
            ReleaseToInternalPacketPool(pieces[i]);
        }
        if (shared != nullptr) {
            sharedDataPool.Release(shared, __FILE__, __LINE__);
        }
        rudpFree_Ex(pieces, __FILE__, __LINE__);
        ReleaseWithData(packet);
        return false;
    }

    shared->sharedDataBlock = packet->data;
    // One reference for each piece. FreeInternalPacketData counts them down, and the piece that
    // reaches 0 frees the block.
    shared->refCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        InternalPacket* piece = pieces[i];
        *piece = *packet;
        if (i >= 1) {
            packet->internalOrder = nextInternalOrder++;
        }
        piece->data = packet->data + uint64_t{i} * block;
        piece->allocationScheme = InternalPacket::SHARED;
        piece->sharedData = shared;
        // Pieces before the last are full, and the last takes the remaining bits, which need not
        // be whole bytes. For 24000 bits and a block of 1400 bytes the lengths are 11200, 11200
        // and 1600. The 32-bit product cannot overflow, since i * block * 8 stays below the
        // message's own bit length.
        piece->dataBitLength = i + 1 < count ? block * 8 : packet->dataBitLength - i * block * 8;
        piece->splitPacketIndex = i;
        piece->splitPacketId = nextSplitPacketId;
        piece->splitPacketCount = count;
        piece->headerBits = headerBytes;
    }
    // One id for the whole message. It has 16 bits and wraps from 65535 to 0.
    ++nextSplitPacketId;

    sendHeap.StartSeries();
    for (uint32_t i = 0; i < count; ++i) {
        InternalPacket* piece = pieces[i];
        // Each piece draws its own weight, so messages of other priorities can go between the
        // pieces of a long message.
        sendHeap.PushSeries(GetNextWeight(piece->priority), piece);
        statistics.messagesInSendBuffer[piece->priority]++;
        statistics.bytesInSendBuffer[piece->priority] += BitsToBytes(piece->dataBitLength);
    }
    rudpFree_Ex(pieces, __FILE__, __LINE__);
    // The data now belongs to the pieces.
    ReleaseToInternalPacketPool(packet);
    return true;
}

// --- Lists -------------------------------------------------------------------

void ReliabilityLayer::AddToUnreliableLinkedList(InternalPacket* packet) {
    if (!IsUnreliableKind(packet->reliability)) {
        return;
    }
    if (unreliableListHead == nullptr) {
        packet->unreliableNext = packet->unreliablePrev = packet;
        unreliableListHead = packet;
        return;
    }
    // The list is circular, so the head's previous record is the tail and no tail pointer has to
    // be kept.
    InternalPacket* tail = unreliableListHead->unreliablePrev;
    packet->unreliablePrev = tail;
    packet->unreliableNext = unreliableListHead;
    tail->unreliableNext = packet;
    unreliableListHead->unreliablePrev = packet;
}

void ReliabilityLayer::RemoveFromUnreliableLinkedList(InternalPacket* packet) {
    // Null links mark a record that is not on the list, so removing it again does nothing. The
    // kind test mirrors the one for adding: a record's reliability must not change while it is
    // linked.
    if (!IsUnreliableKind(packet->reliability) || packet->unreliableNext == nullptr) {
        return;
    }
    if (packet->unreliableNext == packet) {
        unreliableListHead = nullptr;
    } else {
        packet->unreliablePrev->unreliableNext = packet->unreliableNext;
        packet->unreliableNext->unreliablePrev = packet->unreliablePrev;
        if (unreliableListHead == packet) {
            unreliableListHead = packet->unreliableNext;
        }
    }
    packet->unreliableNext = packet->unreliablePrev = nullptr;
}

void ReliabilityLayer::AddToListTail(InternalPacket* packet, bool modifyUnacknowledgedBytes) {
    if (modifyUnacknowledgedBytes) {
        // RemoveFromList subtracts the same expression, so headerBits and dataBitLength have to
        // stay unchanged while a counted record is linked.
        unacknowledgedBytes += BitsToBytes(uint64_t{packet->headerBits} + packet->dataBitLength);
    }
    if (resendListHead == nullptr) {
        packet->resendNext = packet->resendPrev = packet;
        resendListHead = packet;
        return;
    }
    InternalPacket* tail = resendListHead->resendPrev;
    packet->resendPrev = tail;
    packet->resendNext = resendListHead;
    tail->resendNext = packet;
    resendListHead->resendPrev = packet;
}

void ReliabilityLayer::RemoveFromList(InternalPacket* packet, bool modifyUnacknowledgedBytes) {
    // Returning before the byte count is touched keeps a second removal from subtracting the
    // record twice.
    if (packet->resendNext == nullptr) {
        return;
    }
    if (packet->resendNext == packet) {
        resendListHead = nullptr;
    } else {
        packet->resendPrev->resendNext = packet->resendNext;
        packet->resendNext->resendPrev = packet->resendPrev;
        if (resendListHead == packet) {
            resendListHead = packet->resendNext;
        }
    }
    packet->resendNext = packet->resendPrev = nullptr;
    if (modifyUnacknowledgedBytes) {
        unacknowledgedBytes -= BitsToBytes(uint64_t{packet->headerBits} + packet->dataBitLength);
    }
}

void ReliabilityLayer::PopListHead(bool modifyUnacknowledgedBytes) {
    if (resendListHead != nullptr) {
        RemoveFromList(resendListHead, modifyUnacknowledgedBytes);
    }
}

// Relies on the ring: the place before the head is both the tail and the new front. From A B C,
// moving C removes it, appends it after B, then points the head at it, giving C A B. The byte
// count is left alone, as the same records remain.
void ReliabilityLayer::MoveToListHead(InternalPacket* packet) {
    if (packet == resendListHead || packet->resendNext == nullptr) {
        return;
    }
    RemoveFromList(packet, false);
    AddToListTail(packet, false);
    resendListHead = packet;
}

// --- Records -------------------------------------------------------------------

InternalPacket* ReliabilityLayer::AllocateFromInternalPacketPool() {
    // A fresh record: number 0xFFFFFF, whole, no data, owned, never sent.
    return messagePool.Allocate(__FILE__, __LINE__);
}

void ReliabilityLayer::ReleaseToInternalPacketPool(InternalPacket* packet) {
    messagePool.Release(packet, __FILE__, __LINE__);
}

// Releases the data the way it was obtained but keeps the record, which the caller still has to
// return to the pool.
void ReliabilityLayer::FreeInternalPacketData(InternalPacket* packet, const char* file, unsigned int line) {
    switch (packet->allocationScheme) {
        case InternalPacket::OWNED:
            if (packet->data != nullptr) {
                rudpFree_Ex(packet->data, file, line);
            }
            break;
        case InternalPacket::SHARED:
            // Only the last piece frees the common block, then the counter itself. Clearing
            // sharedData afterwards prevents this record from counting down twice.
            if (packet->sharedData != nullptr && --packet->sharedData->refCount == 0) {
                rudpFree_Ex(packet->sharedData->sharedDataBlock, file, line);
                sharedDataPool.Release(packet->sharedData, file, line);
            }
            packet->sharedData = nullptr;
            break;
        case InternalPacket::POOLED:
            // `data` is the address of the block's `bytes`, its only data member, so it is also
            // the address of the block. A member placed before `bytes` would break this cast.
            payloadPool.Release(reinterpret_cast<PayloadBlock*>(packet->data), file, line);
            break;
        case InternalPacket::INLINE:
            break;
    }
    // Inline data lies in the record and needs no release, but its pointer is cleared as well.
    packet->data = nullptr;
}

InternalPacket* ReliabilityLayer::CreateInternalPacketCopy(InternalPacket* original, int byteOffset,
                                                           int byteLength, uint64_t time) {
    InternalPacket* copy = AllocateFromInternalPacketPool();
    if (copy == nullptr) {
        return nullptr;
    }
    // A length below 1 gives a record with null data and 0 bits, which FreeInternalPacketData
    // accepts. The copy always has whole bytes, whatever the bit length of the original.
    if (byteLength >= 1) {
        copy->data =
            static_cast<unsigned char*>(rudpMalloc_Ex(static_cast<size_t>(byteLength), __FILE__, __LINE__));
        if (copy->data == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            ReleaseToInternalPacketPool(copy);
            return nullptr;
        }
        std::memcpy(copy->data, original->data + byteOffset, static_cast<size_t>(byteLength));
    }
    copy->dataBitLength = byteLength >= 1 ? static_cast<uint32_t>(byteLength) * 8 : 0;
    copy->creationTime = time;
    CopyMessageValues(*original, copy);
    return copy;
}

void ReliabilityLayer::CopyMessageValues(const InternalPacket& from, InternalPacket* to) {
    to->orderingIndex = from.orderingIndex;
    to->sequencingIndex = from.sequencingIndex;
    to->orderingChannel = from.orderingChannel;
    to->messageNumber = from.messageNumber;
    to->priority = from.priority;
    to->reliability = from.reliability;
}

// Builds a 5-byte record, the id followed by the serial, and puts it on the same queue as received
// messages, so the application gets it through Receive. If memory runs out the receipt is dropped
// after the notification.
void ReliabilityLayer::QueueReceipt(unsigned char messageId, uint32_t serial, uint64_t time) {
    InternalPacket* record = AllocateFromInternalPacketPool();
    if (record == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return;
    }
    // A heap block even for 5 bytes, since Receive gives the data away to be freed with
    // rudpFree_Ex.
    record->data = static_cast<unsigned char*>(rudpMalloc_Ex(5, __FILE__, __LINE__));
    if (record->data == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        ReleaseToInternalPacketPool(record);
        return;
    }
    record->data[0] = messageId;
    // Copied bytewise, because the position after the id is not aligned for a 32-bit store.
    std::memcpy(record->data + 1, &serial, sizeof serial);
    record->dataBitLength = 5 * 8;
    record->creationTime = time;
    outputQueue.Push(record, __FILE__, __LINE__);
}

// --- Queries -------------------------------------------------------------------

bool ReliabilityLayer::IsOutgoingDataWaiting() const {
    return !sendHeap.IsEmpty() || statistics.messagesInResendBuffer > 0;
}

bool ReliabilityLayer::NeedsUpdate() const {
    // Wider than IsOutgoingDataWaiting: acknowledgements, receipts, undelivered output and a dead
    // connection count too, so a layer with nothing to send may still need its turn.
    return !sendHeap.IsEmpty() || resendListHead != nullptr || statistics.messagesInResendBuffer > 0 ||
           !acksToSend.IsEmpty() || !naksToSend.IsEmpty() || !outputQueue.IsEmpty() ||
           pendingUnreliableReceipts.Size() > 0 || deadConnection;
}

bool ReliabilityLayer::ResendBufferOverflow() const {
    // The slot of the next number is still taken while the message 512 before it is
    // unacknowledged. For message 700 the slot is 188, the one message 188 used; numbering 700 now
    // would overwrite that entry.
    return resendBuffer[nextMessageNumber.val % RESEND_BUFFER_ARRAY_LENGTH] != nullptr;
}

// Builds the whole snapshot in a local first and holds the mutex only for the final copy, so a
// thread in GetStatistics waits briefly and never sees half-updated numbers.
void ReliabilityLayer::PublishStatistics() {
    RudpStatistics snapshot = statistics;
    for (int i = 0; i < RNS_PER_SECOND_METRICS_COUNT; ++i) {
        snapshot.perSecond[i] = metrics[i].GetLastSec1();
        snapshot.totals[i] = metrics[i].GetTotal1();
    }
    // Share of resent bytes in all bytes sent: 900 sent and 100 resent give 0.1. With no traffic
    // the result is 0, which avoids dividing by 0.
    auto ratio = [](uint64_t sent, uint64_t resent) {
        return sent + resent == 0
                   ? 0.0f
                   : static_cast<float>(static_cast<double>(resent) / static_cast<double>(sent + resent));
    };
    snapshot.packetLossLastSecond =
        ratio(snapshot.perSecond[MESSAGE_BYTES_SENT], snapshot.perSecond[MESSAGE_BYTES_RESENT]);
    snapshot.packetLossTotal =
        ratio(snapshot.totals[MESSAGE_BYTES_SENT], snapshot.totals[MESSAGE_BYTES_RESENT]);
    SimpleMutexGuard lock(publishedMutex);
    published = snapshot;
}

RudpStatistics* ReliabilityLayer::GetStatistics(RudpStatistics* rns) {
    SimpleMutexGuard lock(publishedMutex);
    *rns = published;
    return rns;
}

// `output` receives the raw digest bytes, not text, and gets no terminator. GetHash is read only
// after Final has completed the digest.
void ReliabilityLayer::GetSHA1(unsigned char* const buffer, uint32_t numberOfBytes, char output[20]) {
    CSHA1 sha1;
    sha1.Reset();
    sha1.Update(buffer, numberOfBytes);
    sha1.Final();
    std::memcpy(output, sha1.GetHash(), CSHA1::HASH_LENGTH);
}

bool ReliabilityLayer::CheckSHA1(char code[20], unsigned char* const buffer, uint32_t numberOfBytes) {
    char digest[20];
    GetSHA1(buffer, numberOfBytes, digest);
    return std::memcmp(digest, code, sizeof digest) == 0;
}

// Meant for an empty layer, since it moves the history base and the numbers without converting
// entries already held. The sequencing indexes are not moved: they count from 0 within each
// ordering index.
void ReliabilityLayer::StartNumbersAtForTesting(uint24_t start) {
    congestionManager.StartNumbersAtForTesting(start);
    datagramHistoryBase = start;
    nextMessageNumber = start;
    holeQueueBase = start;
    resetHoleQueue = false;
    // ClearWithRoom needs a power of two, which RESEND_BUFFER_ARRAY_LENGTH is.
    receivedHoles.ClearWithRoom(RESEND_BUFFER_ARRAY_LENGTH);
    for (unsigned ch = 0; ch < NUMBER_OF_ORDERED_STREAMS; ++ch) {
        nextOrderingIndex[ch] = expectedOrderingIndex[ch] = orderingHeapBase[ch] = start;
    }
}

// Returns 2.0 for 2.0, and 3.0 for 2.3, by truncating 3.3. Both x and x + 1 must fit in 32 signed
// bits, because converting a larger double to int32_t is undefined.
double Ceil(double x) {
    const int32_t whole = static_cast<int32_t>(x);
    if (static_cast<double>(whole) == x) {
        return x;
    }
    return static_cast<double>(static_cast<int32_t>(x + 1.0));
}

}  // namespace MorviaRudp
