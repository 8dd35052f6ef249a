/*
 * Drives the sending side of one reliable UDP connection, one timed pass per Update call. A pass
 * drops stale unreliable messages, checks for a silent peer, flushes pending ACK and NAK ranges,
 * then packs due resends and new messages into datagrams within the congestion manager's budgets.
 * Packing stores packet pointers and end indexes, and SendPackedDatagrams turns them into bytes
 * afterwards, so datagram numbers predicted while packing must match those taken while sending. A
 * reliable message stays in the resend buffer until its acknowledgement removes it; a sent
 * unreliable one is released when its pass ends.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/reliability/ReliabilityKinds.h"
#include "MorviaRudp/reliability/ReliabilityLayer.h"
#include "MorviaRudp/sockets/RudpSocket2.h"
#include "MorviaRudp/types/PluginInterface2.h"
#include "MorviaRudp/types/SecurityProviderInterface.h"

namespace MorviaRudp {

using namespace reliability;

namespace {

constexpr uint64_t MAX_ELAPSED_US = 100000;
constexpr uint64_t METRICS_CLEAR_INTERVAL_US = 100000;
// An arrival read from the clock may be this much later than the update's time.
constexpr uint32_t ARRIVAL_SLACK_MS = 10000;

// Builds a whole string from the list, so both callers check that Trace logging is on first.
std::string RangesText(const DataStructures::RangeList<uint24_t>& list) {
    std::ostringstream text;
    text << list;
    return text.str();
}

// Time `a` is at or after `b` (wrap-aware, half the 64-bit span).
bool NotBefore(uint64_t a, uint64_t b) {
    // Unsigned subtraction handles the wrap: a = 3 and b = 2^64 - 2 give 5, so a counts as later.
    // With a = 4 and b = 5 the difference is 2^64 - 1, which is above the bound, so the result is
    // false.
    return a - b < UINT64_C(0x7FFFFFFFFFFFFFFF);
}

}  // namespace

// Times are in microseconds and are divided by 1000 where milliseconds are wanted. The ACK, NAK
// and data datagrams of a pass share the scratch stream, so each must be sent before the stream is
// reset for the next.
void ReliabilityLayer::Update(RudpSocket2* socket, const SystemAddress& systemAddress, int, uint64_t time,
                              uint32_t bitsPerSecondLimit, DataStructures::List<PluginInterface2*>& plugins,
                              BitStream& scratch) {
    // A repeated or earlier time does no work but still becomes the new baseline. After the clock
    // steps back, the next later call therefore runs, instead of waiting until the old time is
    // reached again.
    if (time <= lastUpdateTime) {
        lastUpdateTime = time;
        return;
    }
    // A long gap between calls is capped: 250000 us since the last pass counts as 100000 us for
    // the cull countdown and the bandwidth budgets.
    const uint64_t elapsed = time - lastUpdateTime < MAX_ELAPSED_US ? time - lastUpdateTime : MAX_ELAPSED_US;
    lastUpdateTime = time;
    ++statistics.updatePasses;

    CullStaleUnreliable(time, elapsed);
    // Silence matters only while reliable messages await an acknowledgement; with none
    // outstanding, a quiet peer is not treated as dead. On a time-out the pass ends before
    // anything is sent.
    if (statistics.messagesInResendBuffer > 0 && AckTimeout(time / 1000)) {
        deadConnection = true;
        PublishStatistics();
        return;
    }
    // ACKs and NAKs go out before the check for data, so a side with nothing of its own to send
    // still answers its peer. They take no datagram number and leave no history entry.
    SendACKs(socket, systemAddress, time, scratch);
    SendNAKs(socket, systemAddress, time, scratch);

    const bool needsBAndAs = congestionManager.IsInSlowStart();
    // Must be read before UpdateCongestionControl, which overwrites bandwidthExceeded. Here it
    // still tells whether the previous pass left messages in the send heap.
    const bool isContinuousSend = bandwidthExceeded;
    // Runs before the early return below, so congestion control, metrics and receipt deadlines
    // advance on idle passes too.
    const bool hasData = UpdateCongestionControl(time, bitsPerSecondLimit);
    ClearExpiredMetrics(time);
    ExpireUnreliableReceipts(time);
    if (!hasData) {
        PublishStatistics();
        return;
    }

    ResetPacketsAndDatagrams();
    // Both budgets are compared in bytes, while packing counts bits in allDatagramSizesSoFar;
    // hence the division by 8 at each comparison.
    const int transmission =
        congestionManager.GetTransmissionBandwidth(time, elapsed, unacknowledgedBytes, isContinuousSend);
    const int retransmission =
        congestionManager.GetRetransmissionBandwidth(time, elapsed, unacknowledgedBytes, isContinuousSend);
    const uint32_t maxBits = GetMaxDatagramSizeExcludingMessageHeaderBits();
    if (transmission < 1 && retransmission < 1) {
        statistics.limitedByCongestionControl = true;
    } else {
        statistics.limitedByCongestionControl = false;
        allDatagramSizesSoFar = 0;
        PackDueResends(time, retransmission, maxBits, systemAddress, plugins);
        // Resent bytes decide whether new messages get a turn, but PackNewMessages then restarts
        // the count. With a transmission budget of 2500 bytes, 3000 bytes of resends skip new
        // messages, while 2000 bytes leave them the full 2500.
        if (transmission > 0 && allDatagramSizesSoFar / 8 < static_cast<uint32_t>(transmission) &&
            !ResendBufferOverflow()) {
            PackNewMessages(time, transmission, maxBits, bitsPerSecondLimit, systemAddress, plugins);
        }
    }
    SendPackedDatagrams(socket, systemAddress, time, needsBAndAs, isContinuousSend, scratch);

    // Must follow the send: the unreliable packets released here were read while the datagrams
    // were being written.
    ClearPacketsAndDatagrams();
    bandwidthExceeded = !sendHeap.IsEmpty();
    PublishStatistics();
}

void ReliabilityLayer::CullStaleUnreliable(uint64_t time, uint64_t elapsed) {
    // Unreliable messages that waited too long lose their data; the record
    // leaves the send heap when it reaches the top.
    const uint64_t unreliableTimeout = GetUnreliableTimeoutUs();
    // A timeout of zero turns culling off, so unreliable messages wait without limit.
    if (unreliableTimeout == 0) {
        return;
    }
    // A countdown spaces the scans half a timeout apart. With a timeout of 1000000 us it starts at
    // 500000; four passes of 100000 us bring it down to 100000 and the fifth scans. A message can
    // thus outlive its timeout by about half of it, or longer when the cap on elapsed time
    // applies.
    if (nextUnreliableCull <= elapsed) {
        // The scan stops at the first message that is still fresh, so it relies on the list being
        // ordered oldest first.
        while (unreliableListHead != nullptr && unreliableListHead->creationTime + unreliableTimeout < time) {
            InternalPacket* stale = unreliableListHead;
            // The record itself is not released, because the send heap still points to it. Its
            // null data is the mark by which PackNewMessages recognises and discards it.
            FreeInternalPacketData(stale, __FILE__, __LINE__);
            RemoveFromUnreliableLinkedList(stale);
        }
        nextUnreliableCull = unreliableTimeout / 2;
    } else {
        nextUnreliableCull -= elapsed;
    }
}

bool ReliabilityLayer::UpdateCongestionControl(uint64_t time, uint32_t bitsPerSecondLimit) {
    bandwidthExceeded = !sendHeap.IsEmpty();
    // Messages in the resend list count as data even when none is due yet, so the pass goes on to
    // ask for budgets and look at the list head.
    const bool hasData = resendListHead != nullptr || !sendHeap.IsEmpty();
    congestionManager.Update(time, hasData);

    // Rounds up to whole bytes, so 1001 bits give 126. The 64-bit sum keeps a limit near the
    // 32-bit maximum from wrapping to a tiny value.
    statistics.outgoingBandwidthBytesPerSecondLimit = (uint64_t{bitsPerSecondLimit} + 7) / 8;
    statistics.congestionControlBytesPerSecondLimit =
        congestionManager.GetBytesPerSecondLimitByCongestionControl();
    return hasData;
}

void ReliabilityLayer::ClearExpiredMetrics(uint64_t time) {
    if (time > lastMetricsClear + METRICS_CLEAR_INTERVAL_US) {
        for (BPSTracker& metric : metrics) {
            metric.ClearExpired1(time);
        }
        lastMetricsClear = time;
    }
}

void ReliabilityLayer::ExpireUnreliableReceipts(uint64_t time) {
    // The index moves on only when nothing was removed, since a removal brings the next entry to
    // index i and advancing would skip it.
    for (unsigned i = 0; i < pendingUnreliableReceipts.Size();) {
        if (NotBefore(time, pendingUnreliableReceipts[i].nextActionTime)) {
            // The deadline was set when the message was packed. An entry still listed at that time
            // is reported as lost and dropped, so it yields one such receipt.
            QueueReceipt(RECEIPT_LOST_ID, pendingUnreliableReceipts[i].sendReceiptSerial, time);
            pendingUnreliableReceipts.RemoveAtIndex(i);
        } else {
            ++i;
        }
    }
}

void ReliabilityLayer::PackDueResends(uint64_t time, int retransmission, uint32_t maxBits,
                                      const SystemAddress& systemAddress,
                                      DataStructures::List<PluginInterface2*>& plugins) {
    // Due resends first, one datagram at a time, from the resend list's head.
    bool resendsDone = retransmission <= 0;
    // The budget is tested before a message is added, so the last one may overshoot it: with 1000
    // bytes allowed and 900 used, a 400-byte message still goes in.
    while (!resendsDone && resendListHead != nullptr &&
           allDatagramSizesSoFar / 8 < static_cast<uint32_t>(retransmission)) {
        bool filled = false;
        resendHold.BeginDatagram();
        while (resendListHead != nullptr &&
               allDatagramSizesSoFar / 8 < static_cast<uint32_t>(retransmission)) {
            InternalPacket* packet = resendListHead;
            // The first message that is not due, or that is held, ends all resending for this
            // pass; entries behind it are not examined. Resent messages go back to the tail with a
            // renewed timer.
            if (time < packet->nextActionTime || resendHold.Holds(packet->timer, time)) {
                resendsDone = true;
                break;
            }
            // The 64-bit sum cannot wrap. The message stays at the list head when it does not fit,
            // ready to open the next datagram.
            if (uint64_t{packet->headerBits} + packet->dataBitLength + datagramSizeSoFar > maxBits) {
                break;
            }
            PopListHead(false);
            metrics[MESSAGE_BYTES_RESENT].Push1(time, BitsToBytes(packet->dataBitLength));
            logger.Info(
                "Re-scheduling internal reliable packet (%u) for re-send: timesSent = %u, "
                "timeSinceCreation = %llu ms",
                packet->messageNumber.val, unsigned{packet->timesSent},
                static_cast<unsigned long long>((time - packet->creationTime) / 1000));
            // Taken before the datagram is closed, because PushDatagram adds the boundary that
            // moves the prediction on to the next number.
            const uint24_t datagramNumber = DatagramNumberOfCurrent();
            PushPacket(time, packet, true);
            // Incremented after PushPacket, which logs timesSent + 1 as the number of the current
            // attempt.
            packet->timesSent++;
            // Needs the deadline that has just passed, so it must come before timer.Resent, which
            // is handed a pointer to that same field.
            congestionManager.OnResend(time, packet->nextActionTime);
            resendHold.Resending(packet->timer, time, congestionManager);
            packet->timer.Resent(time, &packet->nextActionTime);
            for (unsigned i = 0; i < plugins.Size(); ++i) {
                plugins[i]->OnInternalPacket(packet, datagramNumber.val, systemAddress,
                                             static_cast<uint32_t>(time / 1000), 1);
            }
            AddToListTail(packet, false);
            filled = true;
        }
        PushDatagram();
        // A due message too large even for an empty datagram adds nothing to the size count.
        // Without this exit the outer loop would try the same list head forever.
        if (!filled) {
            break;
        }
    }
}

void ReliabilityLayer::PackNewMessages(uint64_t time, int transmission, uint32_t maxBits,
                                       uint32_t bitsPerSecondLimit, const SystemAddress& systemAddress,
                                       DataStructures::List<PluginInterface2*>& plugins) {
    // New messages from the send heap within the window.
    allDatagramSizesSoFar = 0;
    bool slotTaken = false;
    while (!slotTaken && allDatagramSizesSoFar / 8 < static_cast<uint32_t>(transmission)) {
        // Evaluated once per datagram, so one already begun is filled even if it crosses the
        // limit, and the next sees the new total. A limit of zero means no limit. When limited,
        // the inner loop is skipped and the empty datagram ends packing.
        statistics.limitedByOutgoingBandwidth =
            bitsPerSecondLimit != 0 &&
            statistics.outgoingBandwidthBytesPerSecondLimit < metrics[MESSAGE_BYTES_SENT].GetLastSec1();
        while (!sendHeap.IsEmpty() && !statistics.limitedByOutgoingBandwidth) {
            // Peeked rather than popped, so a message that does not fit keeps its place at the top
            // of the heap for the next datagram.
            InternalPacket* packet = sendHeap.Peek();
            const uint32_t bytes = BitsToBytes(packet->dataBitLength);
            if (packet->data == nullptr) {
                // Timed out while queued.
                sendHeap.Pop();
                statistics.messagesInSendBuffer[packet->priority]--;
                statistics.bytesInSendBuffer[packet->priority] -= bytes;
                // The cull has already freed the data and unlinked the record, so just the record
                // goes back to the pool.
                ReleaseToInternalPacketPool(packet);
                continue;
            }
            // Stored in the packet because the fit check, PushPacket and later resends all reuse
            // this length without measuring it again.
            packet->headerBits = GetMessageHeaderLengthBits(packet);
            if (uint64_t{packet->headerBits} + packet->dataBitLength + datagramSizeSoFar > maxBits) {
                break;
            }
            sendHeap.Pop();
            statistics.messagesInSendBuffer[packet->priority]--;
            statistics.bytesInSendBuffer[packet->priority] -= bytes;
            const bool reliable = IsReliable(packet->reliability);
            const uint24_t datagramNumber = DatagramNumberOfCurrent();
            if (reliable) {
                // Numbers are given at the first send, not when the message is queued. They
                // therefore follow the order of sending without gaps for messages that timed out,
                // and a resend keeps its number.
                packet->messageNumber = nextMessageNumber;
                packet->timer.Start(time, congestionManager, &packet->nextActionTime);
                // The slot is the message number modulo the array length, so two unacknowledged
                // messages that far apart would collide. ResendBufferOverflow is checked before
                // packing starts and after each message packed for this reason.
                resendBuffer[packet->messageNumber.val % RESEND_BUFFER_ARRAY_LENGTH] = packet;
                statistics.messagesInResendBuffer++;
                statistics.bytesInResendBuffer += bytes;
                logger.Info(
                    "Scheduling internal reliable packet (%u) for re-send for the first time: "
                    "timeSinceCreation = %llu ms",
                    packet->messageNumber.val,
                    static_cast<unsigned long long>((time - packet->creationTime) / 1000));
                AddToListTail(packet, true);
                ++nextMessageNumber;
            } else if (packet->reliability == UNRELIABLE_WITH_ACK_RECEIPT) {
                UnreliableWithAckReceiptNode receipt;
                // This must be the number the datagram really gets, since the receipt is matched
                // by datagram number and not by message number.
                receipt.datagramNumber = datagramNumber;
                receipt.sendReceiptSerial = packet->receiptSerial;
                // timesSent has not been incremented yet, so a first send asks for the time-out of
                // attempt 1.
                receipt.nextActionTime =
                    time + congestionManager.GetRTOForRetransmission(packet->timesSent + 1);
                pendingUnreliableReceipts.Insert(receipt, __FILE__, __LINE__);
            }
            metrics[MESSAGE_BYTES_SENT].Push1(time, bytes);
            PushPacket(time, packet, reliable);
            packet->timesSent++;
            for (unsigned i = 0; i < plugins.Size(); ++i) {
                plugins[i]->OnInternalPacket(packet, datagramNumber.val, systemAddress,
                                             static_cast<uint32_t>(time / 1000), 1);
            }
            // Stops after the message just packed; the outer loop still closes the datagram that
            // holds it before it ends.
            if (ResendBufferOverflow()) {
                slotTaken = true;
                break;
            }
        }
        // Nothing was packed: the heap is empty, the bandwidth limit applies, or the top message
        // does not fit even an empty datagram. Looping again would change nothing.
        if (datagramSizeSoFar == 0) {
            break;
        }
        PushDatagram();
    }
}

void ReliabilityLayer::SendPackedDatagrams(RudpSocket2* socket, const SystemAddress& systemAddress,
                                           uint64_t time, bool needsBAndAs, bool isContinuousSend,
                                           BitStream& scratch) {
    // Every datagram closed in this pass, with its history entry.
    unsigned first = 0;
    // Each boundary is the index one past a datagram's last packet. Boundaries 3 and 5 mean
    // packets 0 to 2 in the first datagram and 3 to 4 in the second.
    for (unsigned d = 0; d < datagramBoundaries.Size(); ++d) {
        DatagramHeaderFormat header;
        header.isValid = true;
        // The first datagram continues a run only if the previous pass left messages queued; the
        // later ones directly follow another datagram.
        header.isContinuousSend = d == 0 ? isContinuousSend : true;
        header.needsBAndAs = needsBAndAs;
        header.isPacketPair = false;
        // Numbers are taken in packing order, one per boundary, which is what
        // DatagramNumberOfCurrent counted on.
        header.datagramNumber = congestionManager.GetAndIncrementNextDatagramSequenceNumber();
        scratch.Reset();
        header.Serialize(&scratch);
        MessageNumberNode* last = nullptr;
        bool recorded = false;
        for (unsigned i = first; i < datagramBoundaries[d]; ++i) {
            InternalPacket* packet = packetsToSendThisUpdate[i];
            WriteToBitStreamFromInternalPacket(&scratch, packet, time);
            // Only resent kinds are recorded: a receipt of an unreliable
            // message is found by its datagram number instead.
            if (!IsReliable(packet->reliability)) {
                continue;
            }
            MessageNumberNode* node =
                recorded ? AddSubsequentToDatagramHistory(last, packet->messageNumber)
                         : AddFirstToDatagramHistory(header.datagramNumber, packet->messageNumber, time);
            // Set even when no node could be allocated, because the history entry has been pushed
            // by then. A second AddFirstToDatagramHistory call would add another entry and shift
            // the lookup of all later datagrams.
            recorded = true;
            // After a failed allocation the last good node is kept, so later messages still link
            // to the chain; just the failed one is missing from it.
            if (node != nullptr) {
                last = node;
            }
        }
        // A datagram without reliable messages still needs an entry, because the history is
        // indexed by distance from its base number and must hold one entry per datagram.
        if (!recorded) {
            AddFirstToDatagramHistory(header.datagramNumber, time);
        }
        if (logger.ShouldLog(LoggerInterface::Trace)) {
            std::string list;
            for (unsigned i = first; i < datagramBoundaries[d]; ++i) {
                char entry[32];
                const InternalPacket* packet = packetsToSendThisUpdate[i];
                std::snprintf(entry, sizeof entry, "%s%u [0x%02x]", i == first ? "" : ", ", i,
                              packet->data != nullptr ? packet->data[0] : 0u);
                list += entry;
            }
            logger.Trace("Sending datagram=%u (packets: %s)", header.datagramNumber.val, list.c_str());
        }
        SendBitStream(socket, systemAddress, &scratch, time);
        bandwidthExceeded = !sendHeap.IsEmpty();
        first = datagramBoundaries[d];
    }
}

// Predicts the number of the datagram being packed: the next free number, advanced once for each
// datagram already closed. With 50 next and two closed, the result is 52. This holds only if no
// number is taken between packing and sending.
uint24_t ReliabilityLayer::DatagramNumberOfCurrent() const {
    uint24_t number = congestionManager.GetNextDatagramSequenceNumber();
    for (unsigned i = 0; i < datagramBoundaries.Size(); ++i) {
        number = CCRudpSlidingWindow::NextDatagramNumber(number);
    }
    return number;
}

bool ReliabilityLayer::AckTimeout(uint64_t curTimeMs) {
    const uint32_t now = static_cast<uint32_t>(curTimeMs);
    // Modular difference: a 32-bit millisecond clock wraps every 49.7 days.
    const int32_t sinceArrival = static_cast<int32_t>(now - lastAckArriveTime);
    if (sinceArrival <= 0) {
        logger.Warning(
            "AckTimeout: datagram is from the far future: curTime = %llu, lastAckArriveTime = %llu, "
            "resendListDataSize = %llu",
            static_cast<unsigned long long>(now), static_cast<unsigned long long>(lastAckArriveTime),
            static_cast<unsigned long long>(statistics.messagesInResendBuffer));
        // An arrival stamped up to 10000 ms ahead is tolerated and left alone. At 10001 ms ahead
        // the stamp is replaced, or the time-out could not begin until the clock caught up. The
        // 64-bit negation also covers the smallest 32-bit value, whose negative does not fit in 32
        // bits.
        if (static_cast<uint32_t>(-static_cast<int64_t>(sinceArrival)) > ARRIVAL_SLACK_MS) {
            // The clock stepped back: the time-out counts from now.
            lastAckArriveTime = now;
        }
        return false;
    }
    if (static_cast<uint32_t>(sinceArrival) > GetTimeoutTime()) {
        logger.Warning(
            "AckTimeout: no datagram: curTime = %llu, lastAckArriveTime = %llu, resendListDataSize = %llu",
            static_cast<unsigned long long>(now), static_cast<unsigned long long>(lastAckArriveTime),
            static_cast<unsigned long long>(statistics.messagesInResendBuffer));
        return true;
    }
    return false;
}

void ReliabilityLayer::SendACKs(RudpSocket2* socket, const SystemAddress& address, uint64_t time,
                                BitStream& scratch) {
    if (acksToSend.IsEmpty()) {
        return;
    }
    if (logger.ShouldLog(LoggerInterface::Trace)) {
        logger.Trace("Sending ACKs for ranges: %s", RangesText(acksToSend).c_str());
    }
    const uint32_t maxBits = 8 * GetMaxDatagramSizeExcludingMessageHeaderBytes();
    // Each turn sends one datagram and takes the written ranges off the list, so a long list
    // spreads over several datagrams in one pass.
    while (!acksToSend.IsEmpty()) {
        scratch.Reset();
        DatagramHeaderFormat header;
        header.isValid = true;
        header.isACK = true;
        header.hasBAndAS = false;
        if (remoteNeedsBAndAS) {
            double b = 0.0, as = 0.0;
            bool supplied = false;
            congestionManager.OnSendAckGetBAndAS(time, &supplied, &b, &as);
        }
        header.Serialize(&scratch);
        logger.Trace("Flush scheduled ACKs to be sent");
        const uint32_t before = scratch.GetNumberOfBitsUsed();
        acksToSend.SerializeAndClear(&scratch, maxBits, MAX_RANGES_VALUES);
        // A budget too small for one range would never empty the list.
        const bool wroteNothing = scratch.GetNumberOfBitsUsed() - before <= 16;
        SendBitStream(socket, address, &scratch, time);
        ++statistics.acknowledgementDatagramsSent;
        // The size is read after SendBitStream, so with security on it includes what the transform
        // added.
        congestionManager.OnSendAck(time, scratch.GetNumberOfBytesUsed());
        if (wroteNothing) {
            // Drops the remaining ranges so that the loop can end.
            acksToSend.Clear();
        }
    }
}

void ReliabilityLayer::SendNAKs(RudpSocket2* socket, const SystemAddress& address, uint64_t time,
                                BitStream& scratch) {
    if (naksToSend.IsEmpty()) {
        return;
    }
    if (logger.ShouldLog(LoggerInterface::Trace)) {
        logger.Trace("Sending NAKs for ranges: %s", RangesText(naksToSend).c_str());
    }
    scratch.Reset();
    DatagramHeaderFormat header;
    header.isValid = true;
    header.isNAK = true;
    header.Serialize(&scratch);
    // One datagram per pass: ranges that do not fit stay listed for the next Update.
    naksToSend.SerializeAndClear(&scratch, 8 * GetMaxDatagramSizeExcludingMessageHeaderBytes(),
                                 MAX_RANGES_VALUES);
    SendBitStream(socket, address, &scratch, time);
    congestionManager.OnSendNACK(time, scratch.GetNumberOfBytesUsed());
}

void ReliabilityLayer::SendBitStream(RudpSocket2* socket, const SystemAddress& address, BitStream* stream,
                                     uint64_t time) {
    uint32_t length = stream->GetNumberOfBytesUsed();
    // A failed transform returns before the counters, so the datagram is not counted as sent. A
    // data datagram has already used up its number and history entry by then.
    if (useSecurity && !TransformOutgoing(stream, &length)) {
        // Never sent in the clear; a reliable message in it is resent.
        return;
    }
    // Counted before the socket check, so the statistics grow even when there is no socket.
    metrics[DATAGRAM_BYTES_SENT].Push1(time, length);
    ++statistics.datagramsSent;
    if (socket == nullptr) {
        return;
    }
    RS2_SendParameters parameters;
    parameters.data = reinterpret_cast<char*>(stream->GetData());
    parameters.length = static_cast<int>(length);
    parameters.systemAddress = address;
    parameters.ttl = 0;
    // A datagram that does not leave counts as lost.
    socket->Send(&parameters, __FILE__, __LINE__);
}

bool ReliabilityLayer::TransformOutgoing(BitStream* stream, uint32_t* length) {
    const uint32_t plain = *length;
    // Room for what the transform adds.
    stream->PadWithZeroToByteLength(plain + securityOverhead);
    // Goes in as the plain length and comes back as the transformed length; the bytes themselves
    // are changed in place.
    unsigned int sent = plain;
    const char* failure = nullptr;
    if (connectionSecurity == nullptr) {
        failure = "no connection security";
    } else if (stream->GetNumberOfBytesUsed() < plain + securityOverhead) {
        failure = "no room for the security overhead";
    } else if (!connectionSecurity->TransformOutgoing(stream->GetData(), &sent)) {
        failure = connectionSecurity->GetErrorDescription();
    } else if (sent > plain + securityOverhead) {
        failure = "the transform grew the datagram beyond the overhead";
    }
    if (failure != nullptr) {
        // Removes the padding so the stream reports its plain length again. The length output is
        // left as it was, but the bytes may already have been altered.
        stream->SetWriteOffset(plain * 8);
        logger.Warning("Outgoing datagram of %u bytes not sent, security transform failed: %s", plain,
                       failure);
        return false;
    }
    // The stream must report the transformed size, since callers read it for their own accounting.
    stream->SetWriteOffset(sent * 8);
    *length = sent;
    return true;
}

void ReliabilityLayer::PushPacket(uint64_t, InternalPacket* packet, bool isReliable) {
    const unsigned firstByte = packet->data != nullptr ? packet->data[0] : 0u;
    if (isReliable) {
        logger.Debug("Schedule reliable packet %u [0x%02x] to be sent now for the %u time",
                     packet->internalOrder.val, firstByte, packet->timesSent + 1u);
    } else {
        logger.Trace("Schedule unreliable packet %u [0x%02x] to be sent now for the %u time",
                     packet->internalOrder.val, firstByte, packet->timesSent + 1u);
    }
    // Data and then the whole message are each rounded up to full bytes. A 20-bit header with 9
    // bits of data counts as 16 data bits, 36 in total, and so 40 bits.
    const uint32_t dataBits = BitsToBytes(packet->dataBitLength) * 8;
    const uint32_t bits = BitsToBytes(uint64_t{packet->headerBits} + dataBits) * 8;
    datagramSizeSoFar += bits;
    allDatagramSizesSoFar += bits;
    packetsToSendThisUpdate.Insert(packet, __FILE__, __LINE__);
    // Kept in step with packetsToSendThisUpdate: the same index tells whether that packet is
    // released at the end of the pass. Reliable packets stay, because the resend buffer still
    // refers to them.
    packetsToDeallocThisUpdate.Insert(!isReliable, __FILE__, __LINE__);
}

void ReliabilityLayer::PushDatagram() {
    // An empty datagram gets no boundary; one would use up a datagram number and send a bare
    // header.
    if (datagramSizeSoFar > 0) {
        datagramBoundaries.Insert(packetsToSendThisUpdate.Size(), __FILE__, __LINE__);
        datagramSizeSoFar = 0;
    }
}

void ReliabilityLayer::ResetPacketsAndDatagrams() {
    // Storage for up to 512 entries is kept for the next pass, while a larger block left by a
    // burst is not.
    const bool keep = packetsToSendThisUpdate.AllocationSize() <= 512;
    packetsToSendThisUpdate.Clear(keep, __FILE__, __LINE__);
    packetsToDeallocThisUpdate.Clear(packetsToDeallocThisUpdate.AllocationSize() <= 512, __FILE__, __LINE__);
    datagramBoundaries.Clear(datagramBoundaries.AllocationSize() <= 512, __FILE__, __LINE__);
    datagramSizeSoFar = 0;
    allDatagramSizesSoFar = 0;
}

void ReliabilityLayer::ClearPacketsAndDatagrams() {
    for (unsigned i = 0; i < packetsToSendThisUpdate.Size(); ++i) {
        if (packetsToDeallocThisUpdate[i]) {
            InternalPacket* packet = packetsToSendThisUpdate[i];
            // Unlinked before release, or the unreliable list would keep pointing at a record that
            // is back in the pool.
            RemoveFromUnreliableLinkedList(packet);
            ReleaseWithData(packet);
        }
    }
    // Nothing of this pass is referenced any more.
    ResetPacketsAndDatagrams();
}

// --- Datagram history ---------------------------------------------------------

void ReliabilityLayer::FreeHistoryNodes(DatagramHistoryNode& entry) {
    MessageNumberNode* node = entry.head;
    while (node != nullptr) {
        // Read before the release, because the node belongs to the pool afterwards.
        MessageNumberNode* next = node->next;
        messageNumberNodePool.Release(node, __FILE__, __LINE__);
        node = next;
    }
    entry.head = nullptr;
}

MessageNumberNode* ReliabilityLayer::AddFirstToDatagramHistory(uint24_t, uint64_t timeSent) {
    // The check comes before the push, so the history holds at most DATAGRAM_HISTORY_LIMIT + 1
    // entries. Popping an entry and advancing the base must happen together, or every lookup would
    // be off by one.
    if (datagramHistory.Size() > DATAGRAM_HISTORY_LIMIT) {
        DatagramHistoryNode oldest = datagramHistory.Pop();
        FreeHistoryNodes(oldest);
        datagramHistoryBase = CCRudpSlidingWindow::NextDatagramNumber(datagramHistoryBase);
    }
    DatagramHistoryNode entry;
    entry.timeSent = timeSent;
    datagramHistory.Push(entry, __FILE__, __LINE__);
    return nullptr;
}

MessageNumberNode* ReliabilityLayer::AddFirstToDatagramHistory(uint24_t datagramNumber,
                                                               uint24_t messageNumber, uint64_t timeSent) {
    AddFirstToDatagramHistory(datagramNumber, timeSent);
    MessageNumberNode* node = messageNumberNodePool.Allocate(__FILE__, __LINE__);
    // The entry stays in the history without nodes, so the numbering holds but this datagram no
    // longer leads back to its messages.
    if (node == nullptr) {
        return nullptr;
    }
    node->messageNumber = messageNumber;
    node->next = nullptr;
    datagramHistory.PeekTail().head = node;
    return node;
}

MessageNumberNode* ReliabilityLayer::AddSubsequentToDatagramHistory(MessageNumberNode* previous,
                                                                    uint24_t messageNumber) {
    if (previous == nullptr) {
        return nullptr;
    }
    MessageNumberNode* node = messageNumberNodePool.Allocate(__FILE__, __LINE__);
    if (node == nullptr) {
        return nullptr;
    }
    node->messageNumber = messageNumber;
    node->next = nullptr;
    previous->next = node;
    return node;
}

MessageNumberNode* ReliabilityLayer::GetMessageNumberNodeByDatagramIndex(uint24_t datagramNumber,
                                                                         uint64_t* timeSent) {
    // Null means the datagram is outside the history or that its entry has no nodes; the time is
    // written only when an entry is found.
    if (datagramHistory.IsEmpty() || datagramNumber.val == uint24_t::MASK ||
        CCRudpSlidingWindow::LessThan(datagramNumber, datagramHistoryBase)) {
        return nullptr;
    }
    // The distance from the base is the queue index: with base 100, datagram 103 is entry 3.
    const uint32_t offset = CCRudpSlidingWindow::DatagramNumberDistance(datagramHistoryBase, datagramNumber);
    if (offset >= datagramHistory.Size()) {
        return nullptr;
    }
    DatagramHistoryNode& entry = datagramHistory[offset];
    *timeSent = entry.timeSent;
    return entry.head;
}

void ReliabilityLayer::RemoveFromDatagramHistory(uint24_t datagramNumber) {
    uint64_t timeSent = 0;
    if (GetMessageNumberNodeByDatagramIndex(datagramNumber, &timeSent) == nullptr) {
        return;
    }
    const uint32_t offset = CCRudpSlidingWindow::DatagramNumberDistance(datagramHistoryBase, datagramNumber);
    // Frees the nodes but keeps the entry, since taking it out of the middle would shift the index
    // of later datagrams. A repeated acknowledgement then finds no messages.
    FreeHistoryNodes(datagramHistory[offset]);
}

// --- Acknowledged messages ------------------------------------------------------

uint32_t ReliabilityLayer::RemovePacketFromResendListAndDeleteOlderReliableSequenced(
    uint24_t messageNumber, uint64_t time, DataStructures::List<PluginInterface2*>& plugins,
    const SystemAddress& address) {
    // Plugins hear of the acknowledgement even if the message is no longer held, as with a
    // duplicate.
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        plugins[i]->OnAck(messageNumber.val, address, static_cast<uint32_t>(time / 1000));
    }
    InternalPacket*& slot = resendBuffer[messageNumber.val % RESEND_BUFFER_ARRAY_LENGTH];
    InternalPacket* packet = slot;
    // Different message numbers can share a slot, so the stored number must match before anything
    // is removed. The return value is 0 for a removed message and the largest 32-bit value
    // otherwise.
    if (packet == nullptr || packet->messageNumber != messageNumber) {
        return static_cast<uint32_t>(-1);
    }
    slot = nullptr;
    logger.Trace("Received ack for packet %u", packet->internalOrder.val);
    statistics.messagesInResendBuffer--;
    statistics.bytesInResendBuffer -= BitsToBytes(packet->dataBitLength);
    // A split message raises one receipt, not one per part: of four parts, the one with index 3
    // triggers it.
    if ((packet->reliability == RELIABLE_WITH_ACK_RECEIPT ||
         packet->reliability == RELIABLE_ORDERED_WITH_ACK_RECEIPT) &&
        (packet->splitPacketCount == 0 || packet->splitPacketIndex + 1 == packet->splitPacketCount)) {
        QueueReceipt(RECEIPT_ACKED_ID, packet->receiptSerial, time);
    }
    // Unlinking must come before the release, which ends the use of the record and its data.
    RemoveFromList(packet, IsReliable(packet->reliability));
    ReleaseWithData(packet);
    return 0;
}

void ReliabilityLayer::SendAcknowledgementPacket(uint24_t datagramNumber, uint64_t) {
    // Nothing is sent here; the number joins the ranges that SendACKs flushes on a later Update,
    // so several arrivals can share one ACK datagram.
    acksToSend.Insert(datagramNumber);
    logger.Debug("Scheduled ACK for packet %u", datagramNumber.val);
}

}  // namespace MorviaRudp
