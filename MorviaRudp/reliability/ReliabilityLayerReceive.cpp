/*
 * Takes one received datagram through optional decryption, header parsing and dispatch, and turns
 * data datagrams into messages for the application. Acknowledgements clear messages from the
 * resend state, while negative acknowledgements make them due again. Data messages pass a
 * duplicate filter, then reassembly if they are split, then per-channel ordering, and end in
 * outputQueue, from which Receive hands them out one at a time. A message held back waits in an
 * ordering heap or a split channel, and both stores are held to byte limits. Packet ownership
 * moves along with the message: a step that refuses a packet also releases it.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/containers/HalvingSearch.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/reliability/ReliabilityKinds.h"
#include "MorviaRudp/reliability/ReliabilityLayer.h"
#include "MorviaRudp/threading/RudpTime.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "MorviaRudp/types/SecurityProviderInterface.h"

namespace MorviaRudp {

using namespace reliability;

// The pieces received of one split message, sorted by index. Every piece
// must announce the count of the first one filed.
struct SplitPacketChannel {
    // Key under which the channel is filed in splitPacketChannels.
    uint16_t splitPacketId = 0;
    uint32_t splitPacketCount = 0;
    DataStructures::List<InternalPacket*> pieces;
    InternalPacket* firstPacket = nullptr;  // the piece with index 0
};

namespace {

// Half of the 24-bit number space. A wrapped difference of this size or more is read as a number
// behind, a smaller one as a number ahead.
constexpr uint32_t HALF_SPAN = 0x800000;
// How far ahead of holeQueueBase a message number may jump. Each skipped number costs one queue
// entry, so this bounds what a single message can make the queue grow by.
constexpr uint32_t MAX_HOLES = 1000000;
// Room the hole queue gets on a reset, and the allocation size up to which it is never shrunk.
constexpr unsigned HOLE_QUEUE_ROOM = 512;
// Set on split pieces that are not delivered in order and so use none of the ordering heaps.
constexpr unsigned char UNORDERED_SPLIT_CHANNEL = 255;

// Builds a whole string, so callers check ShouldLog first and pay for it only when tracing is on.
std::string RangesText(const DataStructures::RangeList<uint24_t>& list) {
    std::ostringstream text;
    text << list;
    return text.str();
}

// What a filed piece holds: its data, its record and its list slot.
uint64_t SplitPieceCost(const InternalPacket* piece) {
    // Added to splitBytesHeld when the piece is filed and subtracted when it is freed, so it must
    // give the same value both times: a filed piece's dataBitLength must not change.
    return BitsToBytes(piece->dataBitLength) + sizeof(InternalPacket) + 2 * sizeof(InternalPacket*);
}

// What a message waiting in an ordering heap holds: its data, its record and its heap entry.
uint64_t OrderingHeapCost(const InternalPacket* packet) {
    // Charged on entry to a heap and credited on leaving it, under the same rule that the packet's
    // length stays fixed in between.
    return BitsToBytes(packet->dataBitLength) + sizeof(InternalPacket) + sizeof(uint64_t) +
           sizeof(InternalPacket*);
}

}  // namespace

// Three-way comparison that keeps the channel list sorted by id. Ids compare as plain numbers,
// with no wrap-around, because only lookup depends on the order.
int ReliabilityLayer::SplitPacketChannelComp(const uint16_t& splitPacketId,
                                             SplitPacketChannel* const& channel) {
    if (splitPacketId < channel->splitPacketId) {
        return -1;
    }
    return splitPacketId == channel->splitPacketId ? 0 : 1;
}

// The size is given in bits, so callers that hold a byte count multiply it by 8.
void ReliabilityLayer::Notify(DataStructures::List<PluginInterface2*>& plugins, const char* text,
                              uint32_t bits, const SystemAddress& address, bool isError) {
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        plugins[i]->OnReliabilityLayerNotification(text, bits, address, isError);
    }
}

// Returns false when the security transform refuses the datagram or when an acknowledgement list
// is malformed. Datagrams that are too short, have an invalid header or are skipped under
// acknowledgementsOnly still return true. Statistics are published on each way out.
bool ReliabilityLayer::HandleSocketReceiveFromConnectedPlayer(
    char* buffer, uint32_t length, const SystemAddress& systemAddress,
    DataStructures::List<PluginInterface2*>& plugins, int, RudpSocket2* socket, uint64_t timeRead,
    BitStream& scratch, bool acknowledgementsOnly) {
    // Counted before any check, with the length as it came off the wire, so refused datagrams show
    // up in the metrics too.
    metrics[DATAGRAM_BYTES_RECEIVED].Push1(timeRead, length);
    ++statistics.datagramsReceived;
    if (buffer == nullptr || length <= 2) {
        Notify(plugins, "length <= 2 || buffer == 0", 8 * length, systemAddress, true);
        PublishStatistics();
        return true;
    }
    // A secured connection counts only datagrams its transform takes as signs
    // of life, so that forged ones cannot hold a dead connection open.
    if (useSecurity) {
        // The transform works in place and reports the plain length through opened. A result
        // longer than the input is refused, since the stream below would then read past the
        // received bytes.
        unsigned int opened = length;
        if (connectionSecurity == nullptr ||
            !connectionSecurity->TransformIncoming(reinterpret_cast<unsigned char*>(buffer), &opened) ||
            opened > length) {
            logger.Trace("Received datagram of %u bytes refused by the security transform: %s", length,
                         connectionSecurity != nullptr ? connectionSecurity->GetErrorDescription()
                                                       : "no connection security");
            PublishStatistics();
            return false;
        }
        length = opened;
    }

    // Read in place, without a copy.
    BitStream stream(reinterpret_cast<unsigned char*>(buffer), length, false);
    DatagramHeaderFormat header;
    header.Deserialize(&stream);
    // This return comes before lastAckArriveTime is set, so data skipped in this mode does not
    // count as a sign of life.
    if (acknowledgementsOnly && header.isValid && !header.isACK && !header.isNAK) {
        PublishStatistics();
        return true;
    }
    lastAckArriveTime = GetTimeMS();
    bool result = true;
    if (!header.isValid) {
        Notify(plugins, "dhf.isValid==false", 8 * length, systemAddress, true);
        logger.Trace("dhf.isValid==false");
    } else if (header.isACK) {
        result = HandleAcks(stream, plugins, systemAddress, timeRead);
    } else if (header.isNAK) {
        result = HandleNaks(stream, plugins, systemAddress, timeRead);
    } else {
        HandleData(stream, header, length, plugins, systemAddress, socket, timeRead, scratch);
    }
    PublishStatistics();
    return result;
}

// Fills the list and checks it before a caller acts on any number in it. On false the plugins have
// been told and the caller must not use the list, which may be partly filled.
bool ReliabilityLayer::ReadReceivedRanges(BitStream& stream, DataStructures::RangeList<uint24_t>& list,
                                          bool isAck, DataStructures::List<PluginInterface2*>& plugins,
                                          const SystemAddress& address) {
    const uint32_t bits = stream.GetNumberOfBitsUsed();
    const char* kind = isAck ? "ACK" : "NAK";
    if (!list.Deserialize(&stream)) {
        Notify(plugins, isAck ? "incomingAcks.Deserialize failed" : "incomingNAKs.Deserialize failed", bits,
               address, true);
        logger.Trace(isAck ? "incomingAcks.Deserialize() failed" : "incomingNAKs.Deserialize() failed");
        return false;
    }
    // A null result means the list passed. This has to come before the callers' loops, which step
    // through every number from minIndex to maxIndex and rely on the bounds being sound.
    if (const char* error = DataStructures::ValidateReceivedRanges(list)) {
        Notify(plugins, error, bits, address, true);
        if (logger.ShouldLog(LoggerInterface::Trace)) {
            logger.Trace("received %s sequence error=%s, sequence=%s", kind, error, RangesText(list).c_str());
        }
        return false;
    }
    if (logger.ShouldLog(LoggerInterface::Trace)) {
        logger.Trace("received %s ranges=%s", kind, RangesText(list).c_str());
    }
    return true;
}

// For each acknowledged datagram, settles its unreliable receipts, then removes the messages it
// carried from the resend list. Round-trip and time-out work happens once at the end, and only if
// some datagram still had a history entry, so a repeated acknowledgement does not disturb the
// timers.
bool ReliabilityLayer::HandleAcks(BitStream& stream, DataStructures::List<PluginInterface2*>& plugins,
                                  const SystemAddress& address, uint64_t timeRead) {
    if (!ReadReceivedRanges(stream, incomingAcks, true, plugins, address)) {
        return false;
    }
    bool acknowledgedNew = false;
    uint64_t latestAcknowledgedSend = 0;
    for (unsigned r = 0; r < incomingAcks.Size(); ++r) {
        // Validated: no range touches 0xFFFFFF, so the loop ends.
        for (uint32_t value = incomingAcks[r].minIndex.val; value <= incomingAcks[r].maxIndex.val; ++value) {
            const uint24_t datagramNumber(value);
            // The index stays where it is after a removal, because that slot now holds an entry
            // not yet looked at.
            for (unsigned i = 0; i < pendingUnreliableReceipts.Size();) {
                if (pendingUnreliableReceipts[i].datagramNumber == datagramNumber) {
                    QueueReceipt(RECEIPT_ACKED_ID, pendingUnreliableReceipts[i].sendReceiptSerial, timeRead);
                    pendingUnreliableReceipts.RemoveAtIndex(i);
                } else {
                    ++i;
                }
            }
            uint64_t timeSent = 0;
            // Null when the history has no messages for this number, for example when an earlier
            // acknowledgement already removed the entry.
            MessageNumberNode* node = GetMessageNumberNodeByDatagramIndex(datagramNumber, &timeSent);
            if (node == nullptr) {
                continue;
            }
            acknowledgedNew = true;
            latestAcknowledgedSend = std::max(latestAcknowledgedSend, timeSent);
            congestionManager.OnAckedDatagram(bandwidthExceeded, datagramNumber);
            for (; node != nullptr; node = node->next) {
                RemovePacketFromResendListAndDeleteOlderReliableSequenced(node->messageNumber, timeRead,
                                                                          plugins, address);
            }
            // Comes after the walk, which still follows the entry's message nodes.
            RemoveFromDatagramHistory(datagramNumber);
        }
    }
    if (acknowledgedNew) {
        // One round trip per acknowledgement, from the newest datagram it
        // acknowledges: the numbers it repeats from the peer's previous one
        // waited there for this one.
        congestionManager.OnRoundTrip(timeRead > latestAcknowledgedSend ? timeRead - latestAcknowledgedSend : 0);
        resendHold.End();
        RestartTimeOutsSentAfter(latestAcknowledgedSend, timeRead);
        CollapseTimeOutsSentBefore(latestAcknowledgedSend);
    }
    ++receivedDatagramCount;
    return true;
}

void ReliabilityLayer::RestartTimeOutsSentAfter(uint64_t sent, uint64_t time) {
    // The list holds messages in the order they (re)went out: the walk from
    // its tail ends at the first one sent no later.
    if (resendListHead == nullptr) {
        return;
    }
    // The list is circular, so the head's resendPrev is the tail. The loop condition also tries
    // the head itself and then stops, so the walk never goes round twice.
    InternalPacket* packet = resendListHead->resendPrev;
    while (packet->timer.RestartIfSentAfter(sent, time, &packet->nextActionTime) && packet != resendListHead) {
        packet = packet->resendPrev;
    }
}

void ReliabilityLayer::CollapseTimeOutsSentBefore(uint64_t sent) {
    // From the head, to the first one sent later.
    if (resendListHead == nullptr) {
        return;
    }
    InternalPacket* packet = resendListHead;
    // Mirror of the walk above: it stops at the first message whose timer declines, or once the
    // next one would be the head again. A list of one message is tried once.
    while (packet->timer.CollapseIfSentBefore(sent, congestionManager, &packet->nextActionTime) &&
           packet->resendNext != resendListHead) {
        packet = packet->resendNext;
    }
}

// Makes the messages of each reported datagram due for resending. Nothing is sent here: the timers
// and the list order are changed, and a later update does the sending.
bool ReliabilityLayer::HandleNaks(BitStream& stream, DataStructures::List<PluginInterface2*>& plugins,
                                  const SystemAddress& address, uint64_t timeRead) {
    DataStructures::RangeList<uint24_t> incomingNAKs;
    if (!ReadReceivedRanges(stream, incomingNAKs, false, plugins, address)) {
        return false;
    }
    for (unsigned r = 0; r < incomingNAKs.Size(); ++r) {
        for (uint32_t value = incomingNAKs[r].minIndex.val; value <= incomingNAKs[r].maxIndex.val; ++value) {
            const uint24_t datagramNumber(value);
            // Told about every reported number, including those whose messages are no longer in
            // the history.
            congestionManager.OnNAK(timeRead, datagramNumber);
            uint64_t timeSent = 0;
            for (MessageNumberNode* node = GetMessageNumberNodeByDatagramIndex(datagramNumber, &timeSent);
                 node != nullptr; node = node->next) {
                // Messages sit in a fixed array at their number modulo its length. An empty slot
                // means there is nothing to resend.
                InternalPacket* packet = resendBuffer[node->messageNumber.val % RESEND_BUFFER_ARRAY_LENGTH];
                // Due in the next update, ahead of older messages whose
                // time-outs still run.
                if (packet != nullptr && packet->timer.AskFor(timeSent, timeRead, &packet->nextActionTime)) {
                    MoveToListHead(packet);
                }
            }
        }
    }
    ++receivedDatagramCount;
    return true;
}

// Registers the datagram with congestion control, schedules NAKs for the gap before it,
// acknowledges it, then reads its messages until the stream yields no more. A datagram that
// OnGotPacket refuses is neither acknowledged nor read.
void ReliabilityLayer::HandleData(BitStream& stream, const DatagramHeaderFormat& header, uint32_t length,
                                  DataStructures::List<PluginInterface2*>& plugins,
                                  const SystemAddress& address, RudpSocket2* socket, uint64_t timeRead,
                                  BitStream& scratch) {
    logger.Trace("Received packet, datagramNumber=%u", header.datagramNumber.val);
    uint32_t skipped = 0;
    if (!congestionManager.OnGotPacket(header.datagramNumber, header.isContinuousSend, timeRead, length,
                                       &skipped)) {
        Notify(plugins, "congestionManager.OnGotPacket failed", 8 * length, address, true);
        return;
    }
    if (header.isPacketPair) {
        congestionManager.OnGotPacketPair(header.datagramNumber, length, timeRead);
    }
    // The skipped numbers just below this one, as the sender numbers them.
    if (skipped > 0) {
        // Datagram numbers skip 0xFFFFFF, so plain 24-bit subtraction lands one too high when the
        // gap spans it. With datagram 1 and 3 skipped, 1 - 3 gives 0xFFFFFE, which is only 2 steps
        // away, so it drops to 0xFFFFFD. The loop then schedules 0xFFFFFD, 0xFFFFFE and 0.
        uint24_t missing = header.datagramNumber - uint24_t(skipped);
        if (CCRudpSlidingWindow::DatagramNumberDistance(missing, header.datagramNumber) < skipped) {
            --missing;  // the span crosses 0xFFFFFF
        }
        for (uint32_t k = 0; k < skipped; ++k) {
            naksToSend.Insert(missing);
            logger.Debug("Scheduled NAK for packet %u", missing.val);
            missing = CCRudpSlidingWindow::NextDatagramNumber(missing);
        }
    }
    remoteNeedsBAndAS = header.needsBAndAs;
    // Done before the messages are read, so that the SendACKs call made when a split message
    // completes can cover this datagram as well.
    SendAcknowledgementPacket(header.datagramNumber, timeRead);

    InternalPacket* packet = CreateInternalPacketFromBitStream(&stream, timeRead);
    // Only a datagram without a single readable message is reported. Once one has been read, a
    // null from the loop is the normal end.
    if (packet == nullptr) {
        Notify(plugins, "CreateInternalPacketFromBitStream failed", 8 * length, address, true);
        return;
    }
    for (; packet != nullptr; packet = CreateInternalPacketFromBitStream(&stream, timeRead)) {
        // Plugins see every message as it arrived, before the duplicate filter, so they also see
        // repeats and single split pieces. The time is divided by 1000 for them.
        for (unsigned i = 0; i < plugins.Size(); ++i) {
            plugins[i]->OnInternalPacket(packet, receivedDatagramCount, address,
                                         static_cast<uint32_t>(timeRead / 1000), 0);
        }
        // The reset is put off until the first message arrives. Numbering then starts again from
        // 0, with no holes remembered.
        if (resetHoleQueue) {
            receivedHoles.ClearWithRoom(HOLE_QUEUE_ROOM);
            holeQueueBase = uint24_t(0);
            resetHoleQueue = false;
        }
        const uint8_t wire = static_cast<uint8_t>(packet->reliability);
        // On false the filter has already released the packet. The continue runs the loop's read
        // step, which replaces the dangling pointer.
        if (HasMessageNumber(wire) && !FilterDuplicate(packet, plugins, address, timeRead)) {
            continue;
        }
        // Gives memory back after a burst of loss. With 2048 entries allocated, the queue shrinks
        // once fewer than 683 are in use.
        if (receivedHoles.AllocationSize() > HOLE_QUEUE_ROOM &&
            receivedHoles.AllocationSize() > 3 * receivedHoles.Size()) {
            receivedHoles.Shrink();
        }
        if (packet->splitPacketCount > 0) {
            if (!IsOrderedDelivery(wire)) {
                packet->orderingChannel = UNORDERED_SPLIT_CHANNEL;
            }
            // Copied first, because the insertion takes over the piece and may release it.
            const uint16_t id = packet->splitPacketId;
            InsertIntoSplitPacketList(packet, timeRead);
            // From here packet is the whole message or null, no longer the piece, which belongs to
            // its channel or is gone.
            packet = BuildPacketFromSplitPacketList(id, timeRead, socket, address, scratch);
            if (packet == nullptr) {
                continue;
            }
        }
        // A reassembled message has the kind and channel of its first
        // piece, whatever the last one said.
        if (IsOrderedDelivery(static_cast<uint8_t>(packet->reliability))) {
            DeliverOrderedOrSequenced(packet, timeRead);
        } else {
            DeliverToOutput(packet, timeRead);
        }
    }
    ++receivedDatagramCount;
}

// Entry i of receivedHoles stands for message holeQueueBase + i: true means still missing, false
// means received. With base 10 and an empty queue, message 10 moves the base to 11. Message 13
// then has holeCount 2 and pushes true, true, false for 11, 12 and 13. Message 11 pops its entry,
// message 12 does the same, and the last loop pops 13 as well, leaving base 14. Returns false,
// with the packet released, for anything that must not be delivered.
bool ReliabilityLayer::FilterDuplicate(InternalPacket* packet,
                                       DataStructures::List<PluginInterface2*>& plugins,
                                       const SystemAddress& address, uint64_t timeRead) {
    const uint32_t holeCount = (packet->messageNumber - holeQueueBase).val;
    const uint32_t bytes = BitsToBytes(packet->dataBitLength);
    // The number waited for longest. A queue that is not empty has a hole at its front, so the
    // popped entry is this message's own.
    if (holeCount == 0) {
        if (!receivedHoles.IsEmpty()) {
            receivedHoles.PopFront();
        }
        // The subtraction wraps at 24 bits, so a number behind the base gives a huge count:
        // message 11 at base 12 gives 0xFFFFFF. Such a message was received before.
        ++holeQueueBase;
    } else if (holeCount >= HALF_SPAN) {
        metrics[MESSAGE_BYTES_RECEIVED_IGNORED].Push1(timeRead, bytes);
        Notify(plugins, "holeCount > typeRange/(DatagramSequenceNumberType) 2", packet->dataBitLength,
               address, false);
        ReleaseWithData(packet);
        return false;
    } else if (holeCount < receivedHoles.Size()) {
        // Its entry already says received, so this is a repeat of a message that came early.
        if (!receivedHoles.Get(holeCount)) {
            metrics[MESSAGE_BYTES_RECEIVED_IGNORED].Push1(timeRead, bytes);
            ReleaseWithData(packet);
            return false;
        }
        receivedHoles.Set(holeCount, false);
    } else {
        if (holeCount > MAX_HOLES) {
            Notify(plugins, "holeCount > 1000000", packet->dataBitLength, address, true);
            metrics[MESSAGE_BYTES_RECEIVED_IGNORED].Push1(timeRead, bytes);
            ReleaseWithData(packet);
            return false;
        }
        // Every number between the end of the queue and this message becomes a hole.
        while (receivedHoles.Size() < holeCount) {
            if (!receivedHoles.Push(true)) {
                ReleaseWithData(packet);
                return false;
            }
        }
        if (!receivedHoles.Push(false)) {
            ReleaseWithData(packet);
            return false;
        }
    }
    // Drops received entries from the front so the queue starts with a hole or is empty, which the
    // zero case above relies on.
    while (!receivedHoles.IsEmpty() && !receivedHoles.Front()) {
        receivedHoles.PopFront();
        ++holeQueueBase;
    }
    return true;
}

// Decides whether newIndex lies behind waitingFor when indexes wrap at 24 bits. Waiting for 5, the
// older ones are 0 to 4 and everything from 0x800005 up. Waiting for 0x900000, the older ones run
// from 0x100002 to 0x8FFFFF, and small numbers count as ahead. An index equal to waitingFor is not
// older.
bool ReliabilityLayer::IsOlderOrderedPacket(uint24_t newIndex, uint24_t waitingFor) {
    const uint32_t n = newIndex.val;
    const uint32_t w = waitingFor.val;
    if (w >= HALF_SPAN) {
        const uint32_t lowest = (w + HALF_SPAN + 2) & uint24_t::MASK;
        return lowest <= n && n < w;
    }
    return n < w || n >= w + HALF_SPAN;
}

void ReliabilityLayer::DeliverToOutput(InternalPacket* packet, uint64_t timeRead) {
    metrics[MESSAGE_BYTES_RECEIVED_PROCESSED].Push1(timeRead, BitsToBytes(packet->dataBitLength));
    outputQueue.Push(packet, __FILE__, __LINE__);
}

// Ordered messages come out strictly by orderingIndex. Sequenced ones share the index of the
// ordered message they precede and are delivered only if newer than the last one delivered, so
// gaps among them are never waited for. If sequencing index 3 arrives after 1, the next accepted
// becomes 4 and a late 2 is released.
void ReliabilityLayer::DeliverOrderedOrSequenced(InternalPacket* packet, uint64_t timeRead) {
    const unsigned ch = packet->orderingChannel;
    const bool sequenced = IsSequenced(static_cast<uint8_t>(packet->reliability));
    SendHeap& heap = orderingHeaps[ch];
    if (packet->orderingIndex == expectedOrderingIndex[ch]) {
        if (sequenced) {
            if (IsOlderOrderedPacket(packet->sequencingIndex, nextAcceptedSequencingIndex[ch])) {
                ReleaseWithData(packet);
                return;
            }
            nextAcceptedSequencingIndex[ch] = packet->sequencingIndex + uint24_t(1);
            DeliverToOutput(packet, timeRead);
            // The ordering index does not advance for a sequenced message: only the ordered
            // message of that index ends the run.
            return;
        }
        DeliverToOutput(packet, timeRead);
        ++expectedOrderingIndex[ch];
        nextAcceptedSequencingIndex[ch] = uint24_t(0);
        // What waited for this one.
        while (!heap.IsEmpty() && heap.Peek()->orderingIndex == expectedOrderingIndex[ch]) {
            InternalPacket* waiting = heap.Pop();
            const uint64_t cost = OrderingHeapCost(waiting);
            // Clamped so that a mismatch cannot wrap the unsigned total.
            orderingBytesHeld = orderingBytesHeld > cost ? orderingBytesHeld - cost : 0;
            if (IsSequenced(static_cast<uint8_t>(waiting->reliability))) {
                // Only newer than the newest delivered, as on arrival.
                if (IsOlderOrderedPacket(waiting->sequencingIndex, nextAcceptedSequencingIndex[ch])) {
                    ReleaseWithData(waiting);
                    continue;
                }
                nextAcceptedSequencingIndex[ch] = waiting->sequencingIndex + uint24_t(1);
                DeliverToOutput(waiting, timeRead);
            } else {
                DeliverToOutput(waiting, timeRead);
                ++expectedOrderingIndex[ch];
                // A new run of sequenced messages follows each ordered one.
                nextAcceptedSequencingIndex[ch] = uint24_t(0);
            }
        }
        return;
    }
    if (!IsOlderOrderedPacket(packet->orderingIndex, expectedOrderingIndex[ch])) {
        // Early: wait in the channel's heap. Sequenced messages at one
        // ordering index come out before the ordered message of that index.
        // The expected one need never come: past the limit the connection
        // is given up.
        const uint64_t cost = OrderingHeapCost(packet);
        // The total covers the heaps of all channels together. While nothing is held, one message
        // is accepted whatever its size.
        if (orderingBytesHeld > 0 && orderingBytesHeld + cost > orderingBytesLimit) {
            // Later packets can reach this point while the connection is already dead, so the
            // warning and the kill happen only once.
            if (!deadConnection) {
                logger.Warning(
                    "ordering heaps hold %llu bytes waiting for earlier messages, closing the "
                    "connection as lost",
                    static_cast<unsigned long long>(orderingBytesHeld));
                KillConnection();
            }
            ReleaseWithData(packet);
            return;
        }
        orderingBytesHeld += cost;
        if (heap.IsEmpty()) {
            // Fixed while the heap holds anything, so that weights computed at different times
            // stay comparable even though the expected index moves on.
            orderingHeapBase[ch] = expectedOrderingIndex[ch];
        }
        // Room for every 24-bit sequencing index below the ordered message
        // of its slot: a long sequenced run never sorts into the next slot.
        const uint64_t slot = (packet->orderingIndex - orderingHeapBase[ch]).val;
        // With base 5, an ordered message at index 7 has slot 2 and weight 2 * 2^25 + 2^24 =
        // 83886080. A sequenced one at index 7 with sequencing index 9 gets 67108873 and comes out
        // first. Slot 3 starts at 100663296, above both.
        const uint64_t weight = (slot << 25) + (sequenced ? packet->sequencingIndex.val : uint64_t{1} << 24);
        heap.Push(weight, packet);
        return;
    }
    // Older than the expected index: its turn has passed.
    ReleaseWithData(packet);
}

// --- Split messages ---------------------------------------------------------------

void ReliabilityLayer::InsertIntoSplitPacketList(InternalPacket* piece, uint64_t time) {
    // Pieces before the last are whole bytes, so the reassembled bytes are
    // the pieces' bytes end to end; the count is bounded.
    const bool lastPiece = piece->splitPacketIndex + 1 == piece->splitPacketCount;
    if (piece->splitPacketCount > MAX_SPLIT_PACKET_COUNT || (!lastPiece && piece->dataBitLength % 8 != 0)) {
        ReleaseWithData(piece);
        return;
    }
    bool exists = false;
    unsigned index = splitPacketChannels.GetIndexFromKey(piece->splitPacketId, &exists);
    SplitPacketChannel* channel = exists ? splitPacketChannels[index] : nullptr;
    // Only the piece that disagrees is dropped; those already collected stay.
    if (exists && channel->splitPacketCount != piece->splitPacketCount) {
        ReleaseWithData(piece);
        return;
    }
    // Unfinished messages never complete on their own: past the limit the
    // others are dropped, and a message too large alone goes too.
    const uint64_t cost = SplitPieceCost(piece) + (exists ? 0 : sizeof(SplitPacketChannel));
    if (splitBytesHeld + cost > splitBytesLimit) {
        logger.Warning("unfinished split messages hold %llu bytes, dropping them",
                       static_cast<unsigned long long>(splitBytesHeld));
        // The piece's own message is spared at first. For a new message channel is null, so all
        // the others go.
        DropSplitMessagesExcept(channel);
        if (splitBytesHeld + cost > splitBytesLimit) {
            DropSplitMessagesExcept(nullptr);
            ReleaseWithData(piece);
            return;
        }
        index = splitPacketChannels.GetIndexFromKey(piece->splitPacketId, &exists);
    }
    if (!exists) {
        void* memory = rudpMalloc_Ex(sizeof(SplitPacketChannel), __FILE__, __LINE__);
        if (memory == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            ReleaseWithData(piece);
            return;
        }
        channel = new (memory) SplitPacketChannel();
        channel->splitPacketId = piece->splitPacketId;
        channel->splitPacketCount = piece->splitPacketCount;
        splitPacketChannels.Insert(piece->splitPacketId, channel);
        // Counted once per channel; FreeSplitPacketChannel takes the same amount off again.
        splitBytesHeld += sizeof(SplitPacketChannel);
    }

    DataStructures::List<InternalPacket*>& pieces = channel->pieces;
    bool duplicate = false;
    // Binary search for the piece's place. Keeping the list sorted lets reassembly copy the pieces
    // in list order, and refusing duplicates keeps a repeated piece from making the count look
    // complete.
    const unsigned position = DataStructures::HalvingSearch(
        pieces.Size(),
        [&](unsigned i) {
            const uint32_t other = pieces[i]->splitPacketIndex;
            return piece->splitPacketIndex < other ? -1 : (piece->splitPacketIndex == other ? 0 : 1);
        },
        &duplicate);
    if (duplicate) {
        ReleaseWithData(piece);
        return;
    }
    const unsigned before = pieces.Size();
    pieces.Insert(piece, position, __FILE__, __LINE__);
    if (pieces.Size() == before) {
        ReleaseWithData(piece);  // no room
        return;
    }
    splitBytesHeld += SplitPieceCost(piece);
    if (piece->splitPacketIndex == 0) {
        channel->firstPacket = piece;
    }

    // Progress goes out each time the number of pieces reaches a multiple of the interval,
    // provided piece 0 is there and the message is unfinished. With an interval of 10 and 25
    // pieces, that is at 10 and 20.
    const int progressInterval = GetSplitMessageProgressInterval();
    if (progressInterval > 0 && channel->firstPacket != nullptr &&
        pieces.Size() != channel->firstPacket->splitPacketCount &&
        pieces.Size() % static_cast<unsigned>(progressInterval) == 0) {
        const InternalPacket* first = channel->firstPacket;
        const uint32_t firstBytes = BitsToBytes(first->dataBitLength);
        const uint32_t received = pieces.Size();
        const uint32_t count = piece->splitPacketCount;
        InternalPacket* progress = AllocateFromInternalPacketPool();
        // Running out of memory here costs only the progress notice; the piece itself stays filed.
        if (progress == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            return;
        }
        progress->data = static_cast<unsigned char*>(rudpMalloc_Ex(13 + firstBytes, __FILE__, __LINE__));
        if (progress->data == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            ReleaseToInternalPacketPool(progress);
            return;
        }
        // Layout: 1 byte id, then pieces received, total pieces and length of the first piece at 4
        // bytes each in host byte order, then a copy of the first piece. A first piece of 1000
        // bytes makes 1013 bytes, or 8104 bits.
        progress->data[0] = SPLIT_PROGRESS_ID;
        std::memcpy(progress->data + 1, &received, 4);
        std::memcpy(progress->data + 5, &count, 4);
        std::memcpy(progress->data + 9, &firstBytes, 4);
        std::memcpy(progress->data + 13, first->data, firstBytes);
        progress->dataBitLength = 8 * (13 + firstBytes);
        progress->creationTime = time;
        outputQueue.Push(progress, __FILE__, __LINE__);
    }
}

InternalPacket* ReliabilityLayer::BuildPacketFromSplitPacketList(uint16_t splitPacketId, uint64_t time,
                                                                 RudpSocket2* socket,
                                                                 const SystemAddress& address,
                                                                 BitStream& scratch) {
    bool exists = false;
    const unsigned index = splitPacketChannels.GetIndexFromKey(splitPacketId, &exists);
    // Happens when the piece just offered was refused and its message has no channel.
    if (!exists) {
        return nullptr;
    }
    SplitPacketChannel* channel = splitPacketChannels[index];
    if (channel->pieces.Size() != channel->splitPacketCount) {
        return nullptr;
    }
    // The sender is told at once that its message arrived whole.
    SendACKs(socket, address, time, scratch);
    // Taken off the list before the build, which frees the channel; otherwise the list would keep
    // a dangling pointer.
    splitPacketChannels.RemoveAtIndex(index);
    return BuildPacketFromSplitPacketList(channel, time);
}

// Joins the pieces into one new packet and frees the channel whatever the outcome. Null means that
// the message was too large or memory ran out, and its pieces are gone.
InternalPacket* ReliabilityLayer::BuildPacketFromSplitPacketList(SplitPacketChannel* channel, uint64_t time) {
    DataStructures::List<InternalPacket*>& pieces = channel->pieces;
    // Summed in 64 bits, because the total may exceed what the 32-bit dataBitLength can hold; such
    // a message is not built.
    uint64_t totalBits = 0;
    for (unsigned i = 0; i < pieces.Size(); ++i) {
        totalBits += pieces[i]->dataBitLength;
    }
    InternalPacket* whole = totalBits <= UINT32_MAX ? AllocateFromInternalPacketPool() : nullptr;
    if (whole != nullptr) {
        whole->creationTime = time;
        // The list is sorted, so the first entry is the piece whose kind and channel the whole
        // message takes.
        CopyMessageValues(*pieces[0], whole);
        whole->dataBitLength = static_cast<uint32_t>(totalBits);
        const uint32_t bytes = BitsToBytes(totalBits);
        whole->data = static_cast<unsigned char*>(rudpMalloc_Ex(bytes, __FILE__, __LINE__));
        if (whole->data == nullptr) {
            notifyOutOfMemory(__FILE__, __LINE__);
            ReleaseToInternalPacketPool(whole);
            whole = nullptr;
        } else {
            whole->allocationScheme = InternalPacket::OWNED;
            uint64_t offset = 0;
            // Every piece but the last is whole bytes, so byte offsets are enough. Pieces of 1000
            // bytes, 1000 bytes and 5 bits total 16005 bits, fill 2001 bytes and start at 0, 1000
            // and 2000.
            for (unsigned i = 0; i < pieces.Size(); ++i) {
                const InternalPacket* piece = pieces[i];
                const uint32_t pieceBytes = BitsToBytes(piece->dataBitLength);
                if (offset + pieceBytes > bytes) {
                    break;  // cannot happen with whole-byte pieces; never written past the block
                }
                std::memcpy(whole->data + offset, piece->data, pieceBytes);
                offset += pieceBytes;
            }
        }
    }
    FreeSplitPacketChannel(channel);
    return whole;
}

// Releases the pieces as well as the channel. The caller must already have taken the channel off
// splitPacketChannels.
void ReliabilityLayer::FreeSplitPacketChannel(SplitPacketChannel* channel) {
    uint64_t held = sizeof(SplitPacketChannel);
    for (unsigned i = 0; i < channel->pieces.Size(); ++i) {
        // Added up before the release, after which the piece can no longer be read.
        held += SplitPieceCost(channel->pieces[i]);
        ReleaseWithData(channel->pieces[i]);
    }
    splitBytesHeld = splitBytesHeld > held ? splitBytesHeld - held : 0;
    // The channel was built with placement new in rudpMalloc_Ex memory, so its destructor is
    // called by hand before the block is returned. That also destroys the piece list.
    channel->~SplitPacketChannel();
    rudpFree_Ex(channel, __FILE__, __LINE__);
}

// A null argument drops every unfinished message.
void ReliabilityLayer::DropSplitMessagesExcept(const SplitPacketChannel* kept) {
    // Runs from the end, so a removal does not shift the entries still to be visited. Testing
    // before the decrement keeps the unsigned index right for an empty list.
    for (unsigned i = splitPacketChannels.Size(); i-- > 0;) {
        SplitPacketChannel* channel = splitPacketChannels[i];
        if (channel != kept) {
            splitPacketChannels.RemoveAtIndex(i);
            FreeSplitPacketChannel(channel);
        }
    }
}

// --- Delivery ---------------------------------------------------------------------

uint32_t ReliabilityLayer::Receive(unsigned char** data) {
    if (outputQueue.IsEmpty()) {
        return 0;
    }
    InternalPacket* record = outputQueue.Pop();
    *data = record->data;
    const uint32_t bits = record->dataBitLength;
    // Only the record goes back to the pool. The data block now belongs to the caller, which is
    // why ReleaseWithData is not used here; the length was read beforehand because the record may
    // be reused.
    ReleaseToInternalPacketPool(record);
    return bits;
}

}  // namespace MorviaRudp
