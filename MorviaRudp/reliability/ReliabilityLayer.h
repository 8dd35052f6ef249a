#pragma once

#include <cstdint>

#include "MorviaRudp/bitstream/Uint24.h"
#include "MorviaRudp/containers/List.h"
#include "MorviaRudp/containers/MemoryPool.h"
#include "MorviaRudp/containers/OrderedList.h"
#include "MorviaRudp/containers/Queue.h"
#include "MorviaRudp/containers/RangeList.h"
#include "MorviaRudp/hooks/LoggerWrapper.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/reliability/BPSTracker.h"
#include "MorviaRudp/reliability/CCRudpSlidingWindow.h"
#include "MorviaRudp/reliability/InternalPacket.h"
#include "MorviaRudp/reliability/ReceivedHoles.h"
#include "MorviaRudp/reliability/RudpStatistics.h"
#include "MorviaRudp/reliability/SendHeap.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/threading/RelaxedAtomic.h"
#include "MorviaRudp/threading/SimpleMutex.h"
#include "MorviaRudp/types/PacketPriority.h"

namespace MorviaRudp {

class BitStream;
class PluginInterface2;
class RudpSocket2;
class SecurityProviderInterface;
class ConnectionSecurity;

// One message number recorded for a sent datagram.
struct MessageNumberNode {
    uint24_t messageNumber;
    MessageNumberNode* next = nullptr;
};

// One sent datagram: the reliable (and receipt) messages it carried.
struct DatagramHistoryNode {
    MessageNumberNode* head = nullptr;
    uint64_t timeSent = 0;
};

// A sent UNRELIABLE_WITH_ACK_RECEIPT message waiting for its datagram's ACK.
struct UnreliableWithAckReceiptNode {
    uint24_t datagramNumber;
    uint32_t sendReceiptSerial = 0;
    uint64_t nextActionTime = 0;  // µs; a lost receipt after this time
};

// The pieces of one split message under reassembly.
struct SplitPacketChannel;

// Settings a layer follows unless it was given its own: the peer keeps one
// set for all its layers and changes it from any thread.
struct LayerDefaults {
    RelaxedAtomic<uint32_t> timeoutMs{10000};
    RelaxedAtomic<uint32_t> unreliableTimeoutMs{0};  // 0: never dropped
    RelaxedAtomic<int> splitMessageProgressInterval{0};
};

// One connection's reliability layer: turns application messages into
// datagrams (priorities, ordering and sequencing channels, splitting,
// resends, acknowledgements, receipts) and received datagrams back into
// messages. Times are GetTimeUS microseconds unless marked ms.
//
// Threads: every operation runs on the peer's update thread, except
// GetStatistics, which any thread may call (it reads a copy that the update
// thread publishes after each Send, Update and received datagram).
//
// The datagram and message layout: reliability/WireFormat.h.
class ReliabilityLayer {
public:
    static constexpr unsigned MAX_MESSAGE_HEADER_BITS = datagram::MAX_MESSAGE_HEADER_BITS;
    static constexpr unsigned DATAGRAM_HEADER_BYTES = datagram::DATAGRAM_HEADER_BYTES;
    static constexpr uint8_t NUMBER_OF_ORDERED_STREAMS = 32;
    // Reliable messages awaiting acknowledgement, by message number mod this.
    static constexpr unsigned RESEND_BUFFER_ARRAY_LENGTH = 512;
    static constexpr unsigned DATAGRAM_HISTORY_LIMIT = 512;
    static constexpr uint32_t MAX_RANGES_VALUES = 1000;
    static constexpr uint32_t DEFAULT_TIMEOUT_MS = 10000;
    // Most pieces of one split message, sent or accepted. The reassembled
    // message stays below 2^32 bits.
    static constexpr uint32_t MAX_SPLIT_PACKET_COUNT = 65536;
    // Most memory held by unfinished split messages (data and records); room
    // for two of the largest messages this layer sends.
    static constexpr uint64_t MAX_SPLIT_BYTES_HELD = uint64_t{256} << 20;
    // Most memory held by messages waiting in the ordering heaps for an
    // earlier index (data and records, every channel); beyond it the
    // connection is dead. A message arriving at empty heaps is always taken.
    static constexpr uint64_t MAX_ORDERING_BYTES_HELD = uint64_t{16} << 20;

    ReliabilityLayer();
    ~ReliabilityLayer();
    ReliabilityLayer(const ReliabilityLayer&) = delete;
    ReliabilityLayer& operator=(const ReliabilityLayer&) = delete;

    // Releases every held message and block. With `resetVariables` the
    // counters, channels and statistics start over, the connection is
    // secured or not as `useSecurity` says, and the congestion control is set
    // up for `MTUSize` (IPv4 and UDP headers included) less the provider's
    // overhead when secured. A secured connection transforms every datagram
    // it sends and receives through the slot's per-connection object.
    void Reset(bool resetVariables, int MTUSize, bool useSecurity);

    // The slot's security hook: the provider and the per-connection object
    // it made, which it is asked to release when the layer is destroyed.
    // Set once, before the layer carries any connection.
    void SetSecurity(SecurityProviderInterface* provider, ConnectionSecurity* connection);
    ConnectionSecurity* GetConnectionSecurity() const { return connectionSecurity; }
    // The connection in the slot was made secured (the last Reset said so).
    bool IsSecured() const { return useSecurity; }

    // The defaults this layer reads while it has no value of its own (its
    // own set until then); `shared` outlives the layer.
    void UseDefaults(const LayerDefaults* shared) { defaults = shared != nullptr ? shared : &ownDefaults; }
    // Each setter gives the layer its own value until the next Reset that
    // resets the variables; the getters read it, or else the defaults.
    // Dead-connection time-out in ms (10000 after construction).
    void SetTimeoutTime(uint32_t timeoutMs) { ownTimeoutMs = int64_t{timeoutMs}; }
    uint32_t GetTimeoutTime() const { return Own(ownTimeoutMs, defaults->timeoutMs); }
    void FollowDefaultTimeoutTime() { ownTimeoutMs = -1; }
    // Pieces between split-progress records; 0 sends none.
    void SetSplitMessageProgressInterval(int interval) { ownSplitInterval = int64_t{interval}; }
    int GetSplitMessageProgressInterval() const {
        const int64_t own = ownSplitInterval;
        return own >= 0 ? static_cast<int>(own) : defaults->splitMessageProgressInterval.Load();
    }
    // Unreliable messages older than this are not sent; 0: never dropped.
    void SetUnreliableTimeout(uint32_t timeoutMs) { ownUnreliableTimeoutMs = int64_t{timeoutMs}; }
    uint64_t GetUnreliableTimeoutUs() const {
        return uint64_t{Own(ownUnreliableTimeoutMs, defaults->unreliableTimeoutMs)} * 1000;
    }

    // Queues one message. With `makeDataCopy` the bytes are copied; without
    // it the layer takes `data` over (a block from the allocation hooks) and
    // frees it also when it returns false. False for 0 bits, null data, a
    // message needing more than MAX_SPLIT_PACKET_COUNT pieces, or no record.
    // Out-of-range priority, reliability and channel are clamped. `MTUSize`
    // is not used.
    [[nodiscard]] bool Send(char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                            PacketReliability reliability, uint8_t orderingChannel, bool makeDataCopy,
                            int MTUSize, uint64_t currentTime, uint32_t receipt);

    // One sending pass: time-outs, acknowledgements, resends and new
    // datagrams within the congestion window. `bitsPerSecondLimit` 0 is
    // unlimited; `MTUSize` is not used; `scratch` is working storage.
    void Update(RudpSocket2* socket, const SystemAddress& systemAddress, int MTUSize, uint64_t time,
                uint32_t bitsPerSecondLimit, DataStructures::List<PluginInterface2*>& plugins,
                BitStream& scratch);

    // Processes one datagram received from the connected system; a secured
    // connection transforms `buffer` in place first. False when the transform
    // refuses it (nothing of it is read or acknowledged) or an ACK or NAK list
    // is rejected; true otherwise (bad data is dropped and reported to the
    // plugins). The socket and address serve the immediate acknowledgement
    // of a completed split message. With `acknowledgementsOnly`, a datagram
    // that carries messages is dropped after the transform, unread and
    // unacknowledged (the remote resends it); ACKs and NAKs are handled.
    bool HandleSocketReceiveFromConnectedPlayer(char* buffer, uint32_t length,
                                                const SystemAddress& systemAddress,
                                                DataStructures::List<PluginInterface2*>& plugins, int MTUSize,
                                                RudpSocket2* socket, uint64_t timeRead, BitStream& scratch,
                                                bool acknowledgementsOnly = false);

    // The next delivered record: its data block goes to the caller (free it
    // with rudpFree_Ex) and its bit length is returned; 0, *data untouched,
    // when nothing waits.
    uint32_t Receive(unsigned char** data);

    // True when no datagram arrived for more than the time-out before
    // `curTimeMs` (modular 32-bit difference).
    bool AckTimeout(uint64_t curTimeMs);
    // The send heap is not empty or a reliable message awaits acknowledgement.
    bool IsOutgoingDataWaiting() const;
    // Something for the next Update or Receive: messages to send or resend,
    // acknowledgements to send, receipts or delivered messages waiting.
    bool NeedsUpdate() const;
    bool AreAcksWaiting() const { return !acksToSend.IsEmpty(); }
    bool IsDeadConnection() const { return deadConnection; }
    void KillConnection() { deadConnection = true; }

    // Fills `rns` from the last published counters; any thread.
    RudpStatistics* GetStatistics(RudpStatistics* rns) EXCLUDES(publishedMutex);

    // Prefix and interface of this layer's log lines (silent by default).
    LoggerWrapper& GetLogger() { return logger; }

    // Wire format and size budget.
    uint32_t WriteToBitStreamFromInternalPacket(BitStream* stream, const InternalPacket* packet,
                                                uint64_t now);
    // Reads one message: a record from the pool with its own data, or null
    // when none is left or it is malformed. Never reads past the stream's bits.
    InternalPacket* CreateInternalPacketFromBitStream(BitStream* stream, uint64_t now);
    static uint32_t GetMessageHeaderLengthBits(const InternalPacket* packet);
    static uint32_t GetMaxMessageHeaderLengthBits() { return MAX_MESSAGE_HEADER_BITS; }
    uint32_t GetMaxDatagramSizeExcludingMessageHeaderBytes() const;
    uint32_t GetMaxDatagramSizeExcludingMessageHeaderBits() const {
        return 8 * GetMaxDatagramSizeExcludingMessageHeaderBytes();
    }

    // Records and their data.
    InternalPacket* AllocateFromInternalPacketPool();
    void ReleaseToInternalPacketPool(InternalPacket* packet);
    // Frees the data by its allocation scheme.
    void FreeInternalPacketData(InternalPacket* packet, const char* file, unsigned int line);
    // A record holding an owned copy of `byteLength` bytes of the source's
    // data from `byteOffset`, with its channel values, number and kind.
    InternalPacket* CreateInternalPacketCopy(InternalPacket* original, int byteOffset, int byteLength,
                                             uint64_t time);
    // Ordering and sequencing index, channel, number, priority and kind.
    static void CopyMessageValues(const InternalPacket& from, InternalPacket* to);
    // Releases as Reset does without touching the variables.
    void FreeMemory(bool freeAllImmediately);

    // Small queries.
    bool IsResendQueueEmpty() const { return resendListHead == nullptr; }
    bool ResendBufferOverflow() const;
    uint32_t GetResendListDataSize() const { return statistics.messagesInResendBuffer; }
    uint64_t GetTimeBetweenPackets() const { return timeBetweenPackets; }
    uint64_t GetNextSendTime() const { return nextSendTime; }
    bool IsSendThrottled(int) const { return false; }
    void SendAcknowledgementPacket(uint24_t datagramNumber, uint64_t time);
    static void GetSHA1(unsigned char* const buffer, uint32_t numberOfBytes, char output[20]);
    static bool CheckSHA1(char code[20], unsigned char* const buffer, uint32_t numberOfBytes);

    // Test seam: after a Reset, makes this layer number its datagrams,
    // messages and channel indexes from `start` and expect the same of the
    // remote, as if both had counted up to it.
    void StartNumbersAtForTesting(uint24_t start);
    // Test seam: the memory unfinished split messages may hold.
    void SetSplitBytesLimitForTesting(uint64_t bytes) { splitBytesLimit = bytes; }
    // Test seam: the memory the ordering heaps may hold.
    void SetOrderingBytesLimitForTesting(uint64_t bytes) { orderingBytesLimit = bytes; }
    uint64_t GetOrderingBytesHeldForTesting() const { return orderingBytesHeld; }

    CCRudpSlidingWindow congestionManager;

private:
    static int SplitPacketChannelComp(const uint16_t& splitPacketId, SplitPacketChannel* const& channel);
    using SplitPacketChannelList =
        DataStructures::OrderedList<uint16_t, SplitPacketChannel*, &ReliabilityLayer::SplitPacketChannelComp>;

    void ResetVariables();
    void PublishStatistics() EXCLUDES(publishedMutex);

    // Sending.
    uint64_t GetNextWeight(int priority);
    // False (message released) when records or memory ran out.
    bool SplitPacket(InternalPacket* packet);
    void SendBitStream(RudpSocket2* socket, const SystemAddress& address, BitStream* stream, uint64_t time);
    // The secured connection's transform of the `*length` bytes of `stream`;
    // false (logged) when the datagram must not be sent.
    bool TransformOutgoing(BitStream* stream, uint32_t* length);
    void SendACKs(RudpSocket2* socket, const SystemAddress& address, uint64_t time, BitStream& scratch);
    void SendNAKs(RudpSocket2* socket, const SystemAddress& address, uint64_t time, BitStream& scratch);
    // The phases of Update, in their order.
    void CullStaleUnreliable(uint64_t time, uint64_t elapsed);
    // True when something waits to be sent or resent.
    bool UpdateCongestionControl(uint64_t time, uint32_t bitsPerSecondLimit);
    void ClearExpiredMetrics(uint64_t time);
    void ExpireUnreliableReceipts(uint64_t time);
    void PackDueResends(uint64_t time, int retransmission, uint32_t maxBits,
                        const SystemAddress& systemAddress, DataStructures::List<PluginInterface2*>& plugins);
    void PackNewMessages(uint64_t time, int transmission, uint32_t maxBits, uint32_t bitsPerSecondLimit,
                         const SystemAddress& systemAddress,
                         DataStructures::List<PluginInterface2*>& plugins);
    void SendPackedDatagrams(RudpSocket2* socket, const SystemAddress& systemAddress, uint64_t time,
                             bool needsBAndAs, bool isContinuousSend, BitStream& scratch);
    void PushPacket(uint64_t time, InternalPacket* packet, bool isReliable);
    void PushDatagram();
    // The number the datagram being built in this pass will get.
    uint24_t DatagramNumberOfCurrent() const;
    void ResetPacketsAndDatagrams();
    void ClearPacketsAndDatagrams();
    void AddToUnreliableLinkedList(InternalPacket* packet);
    void RemoveFromUnreliableLinkedList(InternalPacket* packet);
    void AddToListTail(InternalPacket* packet, bool modifyUnacknowledgedBytes);
    void RemoveFromList(InternalPacket* packet, bool modifyUnacknowledgedBytes);
    void PopListHead(bool modifyUnacknowledgedBytes);
    void MoveToListHead(InternalPacket* packet);
    uint32_t RemovePacketFromResendListAndDeleteOlderReliableSequenced(
        uint24_t messageNumber, uint64_t time, DataStructures::List<PluginInterface2*>& plugins,
        const SystemAddress& address);
    // A local record [id, serial as host-order u32] on the output queue.
    void QueueReceipt(unsigned char messageId, uint32_t serial, uint64_t time);

    // Datagram history: entry k belongs to the k-th datagram number from
    // datagramHistoryBase, counted as the sender numbers them (0xFFFFFF is
    // never given to a datagram and has no entry).
    MessageNumberNode* AddFirstToDatagramHistory(uint24_t datagramNumber, uint64_t timeSent);
    MessageNumberNode* AddFirstToDatagramHistory(uint24_t datagramNumber, uint24_t messageNumber,
                                                 uint64_t timeSent);
    MessageNumberNode* AddSubsequentToDatagramHistory(MessageNumberNode* previous, uint24_t messageNumber);
    MessageNumberNode* GetMessageNumberNodeByDatagramIndex(uint24_t datagramNumber, uint64_t* timeSent);
    void RemoveFromDatagramHistory(uint24_t datagramNumber);
    void FreeHistoryNodes(DatagramHistoryNode& entry);

    // Receiving.
    // Reads and checks a received ACK or NAK list; false (plugins told) when refused.
    bool ReadReceivedRanges(BitStream& stream, DataStructures::RangeList<uint24_t>& list, bool isAck,
                            DataStructures::List<PluginInterface2*>& plugins, const SystemAddress& address);
    // ResendTimer's restart and collapse over the resend list, for an
    // acknowledgement that reached what went out at `sent`.
    void RestartTimeOutsSentAfter(uint64_t sent, uint64_t time);
    void CollapseTimeOutsSentBefore(uint64_t sent);
    bool HandleAcks(BitStream& stream, DataStructures::List<PluginInterface2*>& plugins,
                    const SystemAddress& address, uint64_t timeRead);
    bool HandleNaks(BitStream& stream, DataStructures::List<PluginInterface2*>& plugins,
                    const SystemAddress& address, uint64_t timeRead);
    void HandleData(BitStream& stream, const DatagramHeaderFormat& header, uint32_t length,
                    DataStructures::List<PluginInterface2*>& plugins, const SystemAddress& address,
                    RudpSocket2* socket, uint64_t timeRead, BitStream& scratch);
    // False: the message was a duplicate or out of range and is released.
    bool FilterDuplicate(InternalPacket* packet, DataStructures::List<PluginInterface2*>& plugins,
                         const SystemAddress& address, uint64_t timeRead);
    void DeliverOrderedOrSequenced(InternalPacket* packet, uint64_t timeRead);
    void DeliverToOutput(InternalPacket* packet, uint64_t timeRead);
    void ReleaseWithData(InternalPacket* packet);
    void InsertIntoSplitPacketList(InternalPacket* piece, uint64_t time);
    InternalPacket* BuildPacketFromSplitPacketList(uint16_t splitPacketId, uint64_t time, RudpSocket2* socket,
                                                   const SystemAddress& address, BitStream& scratch);
    InternalPacket* BuildPacketFromSplitPacketList(SplitPacketChannel* channel, uint64_t time);
    void FreeSplitPacketChannel(SplitPacketChannel* channel);
    void DropSplitMessagesExcept(const SplitPacketChannel* kept);
    static bool IsOlderOrderedPacket(uint24_t newIndex, uint24_t waitingFor);
    static void Notify(DataStructures::List<PluginInterface2*>& plugins, const char* text, uint32_t bits,
                       const SystemAddress& address, bool isError);

    DataStructures::Queue<InternalPacket*> outputQueue;
    // The three settings: the layer's own (-1: none), else the defaults;
    // any thread may set them.
    static uint32_t Own(const RelaxedAtomic<int64_t>& own, const RelaxedAtomic<uint32_t>& fallback) {
        const int64_t value = own;
        return value >= 0 ? static_cast<uint32_t>(value) : fallback.Load();
    }
    LayerDefaults ownDefaults;
    const LayerDefaults* defaults = &ownDefaults;
    RelaxedAtomic<int64_t> ownTimeoutMs{-1};
    RelaxedAtomic<int64_t> ownUnreliableTimeoutMs{-1};
    RelaxedAtomic<int64_t> ownSplitInterval{-1};

    DataStructures::Queue<DatagramHistoryNode> datagramHistory;
    DataStructures::MemoryPool<MessageNumberNode> messageNumberNodePool;
    DataStructures::List<UnreliableWithAckReceiptNode> pendingUnreliableReceipts;
    uint24_t datagramHistoryBase;

    DataStructures::MemoryPool<InternalPacket> messagePool;
    // Copies of whole messages too long for a record's inline bytes.
    struct PayloadBlock {
        static constexpr uint32_t BYTES = 512;
        PayloadBlock() {}  // the bytes are written by the copy, not zeroed
        unsigned char bytes[BYTES];
    };
    DataStructures::MemoryPool<PayloadBlock> payloadPool;
    InternalPacket* resendBuffer[RESEND_BUFFER_ARRAY_LENGTH];
    InternalPacket* resendListHead = nullptr;      // circular, oldest (re)send first
    InternalPacket* unreliableListHead = nullptr;  // circular, queued kinds 0, 1 and 5
    uint32_t lastAckArriveTime = 0;                // ms

    SendHeap sendHeap;
    uint64_t nextWeights[NUMBER_OF_PRIORITIES];

    SplitPacketChannelList splitPacketChannels;
    uint64_t splitBytesHeld = 0;
    uint64_t splitBytesLimit = MAX_SPLIT_BYTES_HELD;

    uint24_t nextMessageNumber;
    uint24_t nextInternalOrder;
    bool deadConnection = false;
    uint16_t nextSplitPacketId = 0;
    RudpStatistics statistics;

    // Sender side, per channel.
    uint24_t nextOrderingIndex[NUMBER_OF_ORDERED_STREAMS];
    uint24_t nextSequencingIndex[NUMBER_OF_ORDERED_STREAMS];
    // Receiver side, per channel.
    uint24_t expectedOrderingIndex[NUMBER_OF_ORDERED_STREAMS];
    uint24_t nextAcceptedSequencingIndex[NUMBER_OF_ORDERED_STREAMS];
    SendHeap orderingHeaps[NUMBER_OF_ORDERED_STREAMS];
    uint24_t orderingHeapBase[NUMBER_OF_ORDERED_STREAMS];
    uint64_t orderingBytesHeld = 0;
    uint64_t orderingBytesLimit = MAX_ORDERING_BYTES_HELD;

    ReceivedHoles receivedHoles;
    uint24_t holeQueueBase;
    bool resetHoleQueue = true;

    uint64_t lastUpdateTime = 0;
    uint64_t timeBetweenPackets = 0;
    uint64_t nextSendTime = 0;
    bool bandwidthExceeded = false;
    uint32_t unacknowledgedBytes = 0;
    ResendHold resendHold;

    DataStructures::List<InternalPacket*> packetsToSendThisUpdate;
    DataStructures::List<bool> packetsToDeallocThisUpdate;
    DataStructures::List<unsigned> datagramBoundaries;
    uint32_t datagramSizeSoFar = 0;      // bits
    uint32_t allDatagramSizesSoFar = 0;  // bits

    uint64_t nextUnreliableCull = 0;
    DataStructures::RangeList<uint24_t> incomingAcks;
    DataStructures::RangeList<uint24_t> acksToSend;
    DataStructures::RangeList<uint24_t> naksToSend;
    bool remoteNeedsBAndAS = false;

    DataStructures::MemoryPool<InternalPacketRefCountedData> sharedDataPool;
    BPSTracker metrics[RNS_PER_SECOND_METRICS_COUNT];
    uint64_t lastMetricsClear = 0;
    SecurityProviderInterface* securityProvider = nullptr;
    ConnectionSecurity* connectionSecurity = nullptr;
    bool useSecurity = false;
    uint32_t securityOverhead = 0;  // bytes, while secured
    LoggerWrapper logger;
    uint32_t receivedDatagramCount = 0;

    SimpleMutex publishedMutex;
    RudpStatistics published GUARDED_BY(publishedMutex){};
};

// x when it is a whole number in the 32-bit range, else x + 1 truncated.
double Ceil(double x);

}  // namespace MorviaRudp
