#pragma once

#include <atomic>
#include <cstdint>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/containers/List.h"
#include "MorviaRudp/containers/MemoryPool.h"
#include "MorviaRudp/containers/Queue.h"
#include "MorviaRudp/containers/ThreadsafeAllocatingQueue.h"
#include "MorviaRudp/hooks/LoggerWrapper.h"
#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeerInterface.h"
#include "MorviaRudp/reliability/ReliabilityLayer.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/sockets/RudpSocket2.h"
#include "MorviaRudp/strings/RudpString.h"
#include "MorviaRudp/threading/RelaxedAtomic.h"
#include "MorviaRudp/threading/RudpTime.h"
#include "MorviaRudp/threading/SignaledEvent.h"
#include "MorviaRudp/threading/SimpleMutex.h"
#include "MorviaRudp/types/Packet.h"
#include "MorviaRudp/types/PublicKey.h"
#include "MorviaRudp/types/SecurityProviderInterface.h"

namespace MorviaRudp {

// The reliable-UDP peer. Its update thread owns the remote-system table and
// the reliability layers; other threads reach it through locked queues.
// Each group of member functions below names the source that defines it.
class RudpPeer : public RudpPeerInterface, public RS2EventHandler {
public:
    static constexpr int MAXIMUM_NUMBER_OF_INTERNAL_IDS = 10;
    // Packets the update thread queues for the application beyond this are
    // dropped, so unread traffic cannot grow memory; a record's one end
    // notice and the notice ending an own connection attempt are queued
    // past it. While the queue is this full, datagrams of connected systems
    // that carry messages are not taken by their layer (nothing acknowledged
    // is dropped: the remote resends); their acknowledgements still are.
    static constexpr unsigned MAX_RECEIVED_PACKETS = 4096;
    // Datagrams waiting for the update thread beyond this are dropped.
    static constexpr unsigned MAX_BUFFERED_DATAGRAMS = 4096;
    static constexpr int PING_TIMES_ARRAY_SIZE = 5;
    // Longest message sent: its bit count fits a queued command's signed field.
    static constexpr uint32_t MAX_SEND_BYTES = 0x0FFFFFFF;
    // The MTU a remote names is taken within these: a receiver reads at most
    // RS2RecvStruct::MAX_BYTES per datagram.
    static constexpr int MINIMUM_MTU_SIZE = datagram::MINIMUM_MTU_SIZE;
    static constexpr int MAXIMUM_MTU_SIZE = RS2RecvStruct::MAX_BYTES;
    static_assert(RS2RecvStruct::MAX_BYTES == datagram::MAXIMUM_MTU_SIZE,
                  "a receive record holds the largest datagram");

    // The scalar fields the table queries read from the caller's thread are
    // relaxed atomics. The addresses and the GUID are plain values: the
    // update thread writes them when it takes, re-keys or closes a slot, and
    // a query reading them meanwhile may see the old value or a mix, which
    // at worst fails its match.
    struct PingAndClockDifferential {
        RelaxedAtomic<unsigned short> pingTime{0xFFFF};
        RelaxedAtomic<int64_t> clockDifferential{0};
    };

    // A slot's reliability layer: built and freed by the update thread,
    // which uses it without a lock; the queries of other threads use it
    // only under the peer's layersMutex, which the free takes too.
    class LayerPointer {
    public:
        ReliabilityLayer* Get() const { return layer.load(std::memory_order_acquire); }
        ReliabilityLayer* operator->() const { return Get(); }
        ReliabilityLayer& operator*() const { return *Get(); }
        void Set(ReliabilityLayer* built) { layer.store(built, std::memory_order_release); }

    private:
        std::atomic<ReliabilityLayer*> layer{nullptr};
    };

    struct RemoteSystemStruct {
        enum ConnectMode {
            CM_IDLE = 0,
            CM_DISCONNECT_WHEN_SENT = 1,
            CM_DISCONNECT_SILENTLY = 2,
            CM_DISCONNECT_WHEN_ACKED = 3,
            CM_CONNECTING = 4,
            CM_ACCEPTING = 5,
            CM_UNVERIFIED = 6,
            CM_CONNECTED = 7,
        };

        RelaxedAtomic<bool> isActive{false};
        SystemAddress systemAddress;
        SystemAddress myExternalSystemAddress;
        SystemAddress theirInternalSystemAddress[MAXIMUM_NUMBER_OF_INTERNAL_IDS];
        // Built when the slot is taken and freed when its record closes,
        // so that an idle slot holds none.
        LayerPointer reliabilityLayer;
        RelaxedAtomic<bool> initiatedLocally{false};
        PingAndClockDifferential pingHistory[PING_TIMES_ARRAY_SIZE];
        RelaxedAtomic<uint32_t> pingHistoryWriteIndex{0};
        RelaxedAtomic<unsigned short> lowestPing{0xFFFF};
        Time nextPingTime = 0;
        Time lastReliableSendTime = 0;
        Time connectionTime = 0;
        RudpGUID guid;
        RelaxedAtomic<int> MTUSize{0};
        RudpSocket2* socket = nullptr;
        uint16_t remoteSystemIndex = 0;
        unsigned char* securityAnswer = nullptr;
        unsigned char* theirPublicKey = nullptr;
        RelaxedAtomic<ConnectMode> connectMode{CM_IDLE};
        // In the update thread's list of records to service in its next pass.
        bool awaitingService = false;
    };

    struct RequestedConnectionStruct {
        SystemAddress systemAddress;
        RudpGUID expectedGuid;
        Time nextRequestTime = 0;
        unsigned char requestsMade = 0;
        char* data = nullptr;
        char outgoingPassword[256] = {};
        unsigned char outgoingPasswordLength = 0;
        unsigned socketIndex = 0;
        unsigned int extraData = 0;
        unsigned sendConnectionAttemptCount = 0;
        unsigned timeBetweenAttemptsMS = 0;
        uint32_t timeoutTime = 0;
        int publicKeyMode = 0;
        RudpSocket2* socket = nullptr;
        int action = 1;
        SecurityProviderInterface* securityProvider = nullptr;
        unsigned char* challenge = nullptr;
        // Made and released by `securityProvider`.
        ClientHandshake* clientHandshake = nullptr;
        unsigned char* remotePublicKey = nullptr;
        // A notice ending this attempt was queued (update thread).
        bool endReported = false;
    };

    struct BufferedCommandStruct {
        enum {
            COMMAND_SEND = 0,
            COMMAND_CLOSE_CONNECTION = 1,
            COMMAND_GET_SOCKET = 2,
            COMMAND_CHANGE_SYSTEM_ADDRESS = 3,
        };
        int numberOfBitsToSend = 0;
        PacketPriority priority = HIGH_PRIORITY;
        PacketReliability reliability = UNRELIABLE;
        char orderingChannel = 0;
        AddressOrGUID systemIdentifier;
        bool broadcast = false;
        RemoteSystemStruct::ConnectMode connectionMode = RemoteSystemStruct::CM_IDLE;
        char* data = nullptr;
        uint32_t receipt = 0;
        int command = COMMAND_SEND;
    };

    struct SocketQueryOutput {
        DataStructures::List<RudpSocket2*> sockets;
    };

    struct RemoteSystemIndex {
        unsigned index = 0;
        RemoteSystemIndex* next = nullptr;
    };

    struct BanEntry {
        char text[16];
        TimeMS endTime;
    };

    RudpPeer();
    ~RudpPeer() override;
    RudpPeer(const RudpPeer&) = delete;
    RudpPeer& operator=(const RudpPeer&) = delete;

    // RudpPeer.cpp: start-up and shutdown, sockets, local addresses.
    StartupResult Startup(unsigned int maxConnections, SocketDescriptor* descriptors,
                          unsigned int descriptorCount, RudpGUID guid, int threadPriority,
                          const threading::IRudpThreadFactory* factory) override;
    void Shutdown(unsigned int blockDuration, unsigned char orderingChannel,
                  PacketPriority disconnectionNotificationPriority) override;
    bool IsActive() const override { return !stopThreads.load(); }
    const threading::IRudpThreadFactory* GetThreadFactory() const override { return threadFactory; }
    unsigned int GetMaximumNumberOfPeers() const override { return maximumNumberOfPeers; }
    RudpGUID GetMyGUID() const override { return myGuid; }
    SystemAddress GetMyBoundAddress(const int socketIndex = 0) override;
    RudpSocket2* GetSocket(const SystemAddress target) override;
    // Test seam: how long GetSocket waits for the update thread (normally
    // GET_SOCKET_WAIT_MS), for every peer.
    static void SetSocketWaitForTesting(unsigned milliseconds);
    static constexpr unsigned GET_SOCKET_WAIT_MS = 1000;
    void GetSockets(DataStructures::List<RudpSocket2*>& sockets) override;
    void ReleaseSockets(DataStructures::List<RudpSocket2*>& sockets) override;
    unsigned GetNumberOfAddresses() override;
    const char* GetLocalIP(unsigned int index) override;
    bool IsLocalIP(const char* ip) override;

    // RudpPeerRemoteSystems.cpp: the remote-system table.
    unsigned short NumberOfConnections() const override;
    bool GetConnectionList(SystemAddress* addresses, unsigned short* count) const override;
    ConnectionState GetConnectionState(const AddressOrGUID target) override;
    int GetIndexFromSystemAddress(const SystemAddress address) const override;
    SystemAddress GetSystemAddressFromIndex(unsigned int index) override;
    RudpGUID GetGUIDFromIndex(unsigned int index) override;
    void GetSystemList(DataStructures::List<SystemAddress>& addresses,
                       DataStructures::List<RudpGUID>& guids) const override;
    SystemAddress GetInternalID(const SystemAddress address = SystemAddress(),
                                const int index = 0) const override;
    void SetInternalID(SystemAddress address, int index = 0) override;
    SystemAddress GetExternalID(const SystemAddress target) const override;
    RudpGUID GetGuidFromSystemAddress(const SystemAddress address) const override;
    SystemAddress GetSystemAddressFromGuid(const RudpGUID guid) const override;
    void ChangeSystemAddress(RudpGUID guid, const SystemAddress& address) override;

    // RudpPeerSendReceive.cpp: sending and receiving.
    uint32_t GetNextSendReceipt() override;
    uint32_t IncrementNextSendReceipt() override;
    uint32_t Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
                  char orderingChannel, const AddressOrGUID target, bool broadcast,
                  uint32_t forcedReceipt = 0) override;
    void SendLoopback(const char* data, int length) override;
    uint32_t Send(const BitStream* stream, PacketPriority priority, PacketReliability reliability,
                  char orderingChannel, const AddressOrGUID target, bool broadcast,
                  uint32_t forcedReceipt = 0) override;
    uint32_t SendList(const char** data, const int* lengths, int count, PacketPriority priority,
                      PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                      bool broadcast, uint32_t forcedReceipt = 0) override;
    Packet* Receive() override;
    void DeallocatePacket(Packet* packet) override;
    void AttachPlugin(PluginInterface2* plugin) override;
    void DetachPlugin(PluginInterface2* plugin) override;
    void PushBackPacket(Packet* packet, bool pushAtHead) override;
    Packet* AllocatePacket(unsigned dataSize) override;

    // RudpPeerConnections.cpp: connecting, closing, cancelling.
    ConnectionAttemptResult Connect(const char* host, unsigned short port, const char* password,
                                    int passwordLength, PublicKey* publicKey, RudpGUID expectedGuid,
                                    unsigned socketIndex, unsigned attemptCount,
                                    unsigned timeBetweenAttemptsMs, unsigned timeoutMs) override;
    ConnectionAttemptResult ConnectWithSocket(const char* host, unsigned short port, const char* password,
                                              int passwordLength, RudpSocket2* socket, PublicKey* publicKey,
                                              RudpGUID expectedGuid, unsigned attemptCount,
                                              unsigned timeBetweenAttemptsMs, unsigned timeoutMs) override;
    void CloseConnection(const AddressOrGUID target, bool sendDisconnectionNotification,
                         unsigned char orderingChannel = 0,
                         PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) override;
    void CancelConnectionAttempt(const AddressOrGUID target) override;

    // RudpPeerSettings.cpp: settings (GetReceiveBufferSize is
    // RudpPeerSendReceive.cpp's).
    void SetLogger(LoggerInterface* logger) override;
    bool InitializeSecurity(const char* publicKey, const char* privateKey,
                            SecurityProviderInterface* provider, bool requireClientKey) override;
    void DisableSecurity() override;
    void AddToSecurityExceptionList(const char* ip) override;
    void RemoveFromSecurityExceptionList(const char* ip) override;
    bool IsInSecurityExceptionList(const char* ip) override;
    bool IsInSecurityExceptionList(const SystemAddress& address);
    void SetMaximumIncomingConnections(unsigned short count) override { maximumIncomingConnections = count; }
    unsigned short GetMaximumIncomingConnections() const override { return maximumIncomingConnections; }
    void AddToBanList(const char* ip, unsigned int milliseconds = 0) override;
    void RemoveFromBanList(const char* ip) override;
    void ClearBanList() override;
    bool IsBanned(const char* ip) override;
    void SetLimitIPConnectionFrequency(bool limit) override { limitIPConnectionFrequency = limit; }
    int GetAveragePing(const AddressOrGUID target) override;
    int GetLastPing(const AddressOrGUID target) const override;
    int GetLowestPing(const AddressOrGUID target) const override;
    void SetOccasionalPing(bool doPing) override { occasionalPing = doPing; }
    int64_t GetClockDifferential(const AddressOrGUID target) override;
    bool GetClientPublicKeyFromSystemAddress(const SystemAddress address, char* destination) const override;
    void SetTimeoutTime(uint32_t timeMs, const SystemAddress target) override;
    uint32_t GetTimeoutTime(const SystemAddress target) override;
    int GetMTUSize(const SystemAddress target) const override;
    void AllowConnectionResponseIPMigration(bool allow) override {
        allowConnectionResponseIPMigration = allow;
    }
    void SetSplitMessageProgressInterval(int interval) override;
    int GetSplitMessageProgressInterval() const override {
        return layerDefaults.splitMessageProgressInterval;
    }
    void SetUnreliableTimeout(uint32_t timeoutMs) override;
    void SetUserUpdateThread(UserUpdateThread function, void* data) override;
    void SetIncomingDatagramEventHandler(IncomingDatagramHandler handler) override {
        incomingDatagramEventHandler = handler;
    }
    void ApplyNetworkSimulator(float, unsigned short, unsigned short) override {}
    void SetPerConnectionOutgoingBandwidthLimit(unsigned maxBitsPerSecond) override {
        perConnectionOutgoingBandwidthLimit = maxBitsPerSecond;
    }
    bool IsNetworkSimulatorActive() override { return false; }
    RudpStatistics* GetStatistics(const SystemAddress address,
                                  RudpStatistics* destination = nullptr) override;
    bool GetStatistics(const unsigned int index, RudpStatistics* destination) override;
    void GetStatisticsList(DataStructures::List<SystemAddress>& addresses,
                           DataStructures::List<RudpGUID>& guids,
                           DataStructures::List<RudpStatistics>& statistics) override;
    unsigned int GetReceiveBufferSize() override;
    // Datagrams dropped since the peer was made because MAX_BUFFERED_DATAGRAMS
    // already waited for the update thread.
    uint64_t GetBufferedDatagramsDropped() override;
    // The layers' interface alone, as SetLogger sets it.
    void SetLoggerInterfaceForReliabilityLayers(LoggerInterface* logger);

    // RudpPeerOffline.cpp: offline messages (the incoming password and the
    // connected Ping are RudpPeerProtocol.cpp's).
    void SetIncomingPassword(const char* password, int length) override;
    void GetIncomingPassword(char* destination, int* length) override;
    void Ping(const SystemAddress target) override;
    bool Ping(const char* host, unsigned short port, bool onlyReplyOnAcceptingConnections,
              unsigned socketIndex = 0) override;
    void SetOfflinePingResponse(const char* data, const unsigned int length) override;
    void GetOfflinePingResponse(char** data, unsigned int* length) override;
    bool AdvertiseSystem(const char* host, unsigned short port, const char* data, int length,
                         unsigned socketIndex = 0) override;
    void SendTTL(const char* host, unsigned short port, int ttl, unsigned socketIndex = 0) override;
    void WriteOutOfBandHeader(BitStream* stream) override;
    bool SendOutOfBand(const char* host, unsigned short port, const char* data, uint32_t length,
                       unsigned socketIndex = 0) override;

    // RudpPeerUpdate.cpp: the update cycle.
    bool RunUpdateCycle(BitStream& scratch) override;

    // RudpPeerHandshake.cpp: the clock, in ms, that times the connection
    // attempts' probes (their interval, and how long a probe's send took);
    // null, the default, is the update cycle's clock. For tests; set it
    // before Startup.
    using AttemptClock = Time (*)();
    void SetConnectionAttemptClock(AttemptClock clock) { connectionAttemptClock = clock; }

    // RudpPeerSendReceive.cpp: datagram records (receive threads and update
    // thread).
    void DeallocRS2RecvStruct(RS2RecvStruct* received, const char* file, unsigned int line) override;
    RS2RecvStruct* AllocRS2RecvStruct(const char* file, unsigned int line) override;
    void OnRS2Recv(RS2RecvStruct* received) override;

    // Used inside the library and by the protocol handling, by file.

    // RudpPeerRemoteSystems.cpp: slots, the active list and the address index.
    RemoteSystemStruct* AssignSystemAddressToRemoteSystemList(
        const SystemAddress& address, RemoteSystemStruct::ConnectMode connectionMode,
        RudpSocket2* incomingSocket, bool* thisIPConnectedRecently, SystemAddress bindingAddress,
        int incomingMTU, RudpGUID guid, bool useSecurity) REQUIRES(updateThreadRole);
    void ReferenceRemoteSystem(const SystemAddress& address, unsigned int remoteSystemListIndex)
        REQUIRES(updateThreadRole);
    void DereferenceRemoteSystem(const SystemAddress& address) REQUIRES(updateThreadRole);
    void AddToActiveSystemList(unsigned int remoteSystemListIndex) REQUIRES(updateThreadRole);
    void RemoveFromActiveSystemList(const SystemAddress& address) REQUIRES(updateThreadRole);
    unsigned int RemoteSystemLookupHashIndex(const SystemAddress& address) const;
    // The index readers: the update thread's (calledFromNetworkThread) forms.
    unsigned int GetRemoteSystemIndex(const SystemAddress& address) const REQUIRES_SHARED(updateThreadRole);
    RemoteSystemStruct* GetRemoteSystem(const SystemAddress& address) const REQUIRES_SHARED(updateThreadRole);
    RemoteSystemStruct* GetRemoteSystemFromSystemAddress(const SystemAddress address,
                                                         bool calledFromNetworkThread, bool onlyActive) const
        REQUIRES_SHARED(updateThreadRole);
    RemoteSystemStruct* GetRemoteSystemFromGUID(const RudpGUID guid, bool onlyActive) const
        REQUIRES_SHARED(updateThreadRole);
    RemoteSystemStruct* GetRemoteSystem(const AddressOrGUID target, bool calledFromNetworkThread,
                                        bool onlyActive) const REQUIRES_SHARED(updateThreadRole);
    int GetIndexFromSystemAddress(const SystemAddress address, bool calledFromNetworkThread) const
        REQUIRES_SHARED(updateThreadRole);
    unsigned int GetSystemIndexFromGuid(const RudpGUID guid) const REQUIRES_SHARED(updateThreadRole);
    unsigned int GetIndexFromGuid(const RudpGUID guid) REQUIRES_SHARED(updateThreadRole);
    void ValidateRemoteSystemLookup() const {}
    void ClearRemoteSystemLookup() REQUIRES(updateThreadRole);
    bool AllowIncomingConnections() const REQUIRES_SHARED(updateThreadRole);
    unsigned int GetNumberOfRemoteInitiatedConnections() const REQUIRES_SHARED(updateThreadRole);

    // RudpPeerSendReceive.cpp: sends, packets, buffered datagrams, the clock.
    SystemAddress GetLoopbackAddress() const { return ipList[0]; }
    bool IsLoopbackAddress(const AddressOrGUID& target, bool matchPort) const;
    void SendBuffered(const char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                      PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                      bool broadcast, RemoteSystemStruct::ConnectMode connectionMode, uint32_t receipt);
    void SendBufferedList(const char** data, const int* lengths, int count, PacketPriority priority,
                          PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                          bool broadcast, RemoteSystemStruct::ConnectMode connectionMode, uint32_t receipt);
    bool SendImmediate(char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                       PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                       bool broadcast, bool useCallerDataAllocation, TimeUS currentTime, uint32_t receipt)
        REQUIRES(updateThreadRole);
    void ResetSendReceipt();
    Packet* AllocPacket(unsigned dataSize, const char* file, unsigned int line);
    Packet* AllocPacket(unsigned dataSize, unsigned char* data, const char* file, unsigned int line);
    void CallPluginCallbacks(DataStructures::List<PluginInterface2*>& plugins, Packet* packet);
    void PushBufferedPacket(RS2RecvStruct* received);
    RS2RecvStruct* PopBufferedPacket();
    void SetupBufferedPackets() {}
    void ShiftIncomingTimestamp(unsigned char* timeBytes, const SystemAddress& sender) const;
    Time GetBestClockDifferential(const SystemAddress sender) const;
    int64_t GetClockDifferentialInt(RemoteSystemStruct* remoteSystem) const;
    // Hands an update-thread message to the application; false when the
    // queue is full and the packet was freed. A message of a connected
    // system, taken from its layer while there was room, is never dropped
    // (`bounded` false): the application's own pushes may have filled it since.
    bool AddPacketToProducer(Packet* packet, bool bounded = true);
    bool IsReceivedPacketQueueFull();
    // True while the queue is full: the connected system's datagram is
    // taken only for its acknowledgements. Warns once each time the queue
    // fills.
    bool HoldBackConnectedDatagram();

    // RudpPeerConnections.cpp: closing, cancelling, socket indexes.
    void CloseConnectionInternal(const AddressOrGUID& target, bool sendDisconnectionNotification,
                                 bool performImmediate, unsigned char orderingChannel,
                                 PacketPriority disconnectionNotificationPriority);
    void HandleConnectionCancelQueue();
    void ClearRequestedConnectionList();
    unsigned int GetRudpSocketFromUserConnectionSocketIndex(unsigned int userIndex) const;

    // RudpPeerHandshake.cpp: a new connection attempt.
    ConnectionAttemptResult SendConnectionRequest(const char* host, unsigned short port, const char* password,
                                                  int passwordLength, PublicKey* publicKey,
                                                  RudpGUID expectedGuid, unsigned socketIndex,
                                                  unsigned extraData, unsigned attemptCount,
                                                  unsigned timeBetweenAttemptsMs, unsigned timeoutMs,
                                                  RudpSocket2* socket);
    bool GenerateConnectionRequestChallenge(RequestedConnectionStruct* attempt, PublicKey* publicKey);

    // RudpPeerProtocol.cpp: the connected phase.
    void NotifyAndFlagForShutdown(const SystemAddress address, bool performImmediate,
                                  unsigned char orderingChannel,
                                  PacketPriority disconnectionNotificationPriority);
    void PingInternal(const SystemAddress target, bool performImmediate, PacketReliability reliability);
    void ParseConnectionRequestPacket(RemoteSystemStruct* remoteSystem, const SystemAddress& address,
                                      const char* data, int byteSize) REQUIRES(updateThreadRole);
    void OnConnectionRequest(RemoteSystemStruct* remoteSystem, Time incomingTimestamp)
        REQUIRES(updateThreadRole);
    void OnConnectedPong(Time sendPingTime, Time sendPongTime, RemoteSystemStruct* remoteSystem);

    // RudpPeerOffline.cpp.
    // The datagram handling behind ProcessOfflineNetworkPacket.
    bool ProcessOfflineDatagram(const SystemAddress& sender, const char* data, int length,
                                RudpSocket2* socket, bool* isOfflineMessage, TimeUS timeRead)
        REQUIRES(updateThreadRole);

    // RudpPeerUpdate.cpp.
    // One received datagram, on the update thread; a secured connection's
    // transform works on `data` in place.
    void ProcessNetworkPacket(const SystemAddress systemAddress, char* data, const int length,
                              RudpSocket2* socket, TimeUS timeRead, BitStream& scratch)
        REQUIRES(updateThreadRole);

    // RudpPeer.cpp: local addresses, the GUID, clean-up, socket queries, the
    // update thread.
    void FillIPList();
    void GenerateGUID() { myGuid.value = Get64BitUniqueRandomNumber(); }
    uint64_t GenerateSeedFromGuid() const { return (myGuid.value >> 32) ^ (myGuid.value & 0xFFFFFFFFu); }
    void DerefAllSockets();
    void ClearSocketQueryOutput();
    // Pops one answer into first (its first socket) or all; false when none.
    bool TakeSocketAnswer(RudpSocket2** first, DataStructures::List<RudpSocket2*>* all);
    // Update thread: queues the answer, or drops it when its query was given up.
    void AnswerSocketQuery(SocketQueryOutput* answer);
    void ClearBufferedCommands();
    void ClearBufferedPackets();
    static void* UpdateNetworkLoop(void* peer);
    // The update thread's role, for a harness that parks that thread and
    // drives the cycle itself: it declares so with UpdateThreadRole().Assert().
    const ThreadRole& UpdateThreadRole() const RETURN_CAPABILITY(updateThreadRole) {
        return updateThreadRole;
    }

    LoggerWrapper logger;
    LoggerWrapper securityLogger;  // logs through logger's hook
    // The interface of every reliability layer's logger, built or not.
    LoggerHook layersLoggerHook;
    // This thread is this peer's running update thread.
    bool OnUpdateThread() const;
    // This thread is one of the peer's receive threads, in its callback.
    bool OnReceiveThread() const;
    bool OnPeerThread() const { return OnUpdateThread() || OnReceiveThread(); }
    // Marks this thread as inside the peer's receive callback, or no more.
    void MarkReceiveThread(bool inside) const;

private:
    // RudpPeer.cpp: the table's life, the records' layers, Shutdown's first part.
    // Whether Startup made the table; any thread may ask, as Startup and
    // Shutdown set it while the update thread is not running.
    bool HasTable() const {
        updateThreadRole.AssertReadOnly();
        return remoteSystemList != nullptr;
    }
    // What every table query asks first: a stopped peer, or one that never
    // started, gives the empty answer.
    bool TableIsLive() const { return HasTable() && IsActive(); }
    // Startup's steps, in their order: the GUID chosen (the caller's, else
    // the one the peer has, made anew when that is 0), the sockets bound (none
    // kept after a failure), their receive threads started, the local
    // addresses given the first socket's port, the table allocated, the
    // update thread started (Shutdown after a failure), the plugins told.
    StartupResult ChooseGuid(RudpGUID guid);
    StartupResult BindSockets(const SocketDescriptor* descriptors, unsigned int descriptorCount,
                              int priority);
    void StartReceiveThreads(int priority);
    void SetLocalAddressPorts();
    void AllocateRemoteSystemTable(unsigned int maxConnections);
    StartupResult StartUpdateThread(int priority);
    void NotifyPluginsOfStartup();
    void FreeRemoteSystemTable(unsigned int count) REQUIRES(updateThreadRole);
    // Sets the layers' logger hook, and the peer's with `peerToo`; `call`
    // names the user's call in the Warning of a refusal.
    void SetLoggerHooks(const char* call, LoggerInterface* loggerInterface, bool peerToo);
    // The slot's layer, built with the peer's security and logger on first
    // use; false when there is no memory for it.
    bool BuildReliabilityLayer(RemoteSystemStruct& record) REQUIRES(updateThreadRole);
    // Frees the slot's layer when its record closes (a slot again holds none).
    void FreeReliabilityLayer(RemoteSystemStruct& record) REQUIRES(updateThreadRole) EXCLUDES(layersMutex);
    // Puts the record in the next pass's service list.
    void MarkForService(RemoteSystemStruct& record) REQUIRES(updateThreadRole);
    // Queues a command that carries no data; false when no record was had.
    bool QueueCommand(int command, const AddressOrGUID& target, char orderingChannel = 0,
                      PacketPriority priority = LOW_PRIORITY);
    // Shutdown's steps, in their order: the notices to the connected
    // systems and the wait for them to close (the first call's parameters
    // when a stop was asked on the peer's threads), the plugins told, the
    // threads stopped, the records closed, the queues and sockets released,
    // the table freed.
    struct StopRequest {
        unsigned int blockDuration = 0;
        unsigned char orderingChannel = 0;
        PacketPriority priority = LOW_PRIORITY;
    };
    // On the update thread or a receive thread: the update thread is asked
    // to stop, and the first such call's parameters kept.
    void RequestStop(const StopRequest& request) EXCLUDES(stopRequestMutex);
    StopRequest PendingStopOr(const StopRequest& call) EXCLUDES(stopRequestMutex);
    void NotifyRemoteSystems(unsigned count, const StopRequest& notices);
    // Notifies every active record and waits for them to close; with
    // `drive` this thread runs the update cycle meanwhile.
    void NotifyAndWaitForClosing(unsigned count, unsigned blockDuration, unsigned char orderingChannel,
                                 PacketPriority disconnectionNotificationPriority, BitStream* drive = nullptr);
    void NotifyPluginsOfShutdown();
    // The update cycle's scratch stream, through the allocation hook (null
    // without memory); peermemory::Delete frees it.
    BitStream* NewScratchStream() const;
    void StopThreads();
    void CloseRecords(unsigned count) REQUIRES(updateThreadRole);
    void ReleaseQueues();

    // RudpPeerRemoteSystems.cpp: lookups in the table.
    RemoteSystemStruct* GetActiveRemoteSystem(const AddressOrGUID& target) const
        REQUIRES_SHARED(updateThreadRole);
    // Stores slot `index` into its record's GUID, from any thread: the one
    // write the table queries make, a 16-bit store of a value that only ever
    // names that same slot, made once (tests/tsan.supp says why it is not
    // atomic).
    void CacheSlotIndex(unsigned index) const NO_THREAD_SAFETY_ANALYSIS {
        uint16_t& cached = remoteSystemList[index].guid.systemIndex;
        const uint16_t slot = static_cast<uint16_t>(index);
        if (cached != slot) {
            cached = slot;
        }
    }

    // RudpPeerSendReceive.cpp: queued sends, the packet-ready notice.
    // Queues a COMMAND_SEND that owns `data`.
    void QueueSend(char* data, uint32_t numberOfBitsToSend, PacketPriority priority,
                   PacketReliability reliability, char orderingChannel, const AddressOrGUID& target,
                   bool broadcast, RemoteSystemStruct::ConnectMode connectionMode, uint32_t receipt);
    void SendLoopbackWithReceipt(const char* data, int length, PacketReliability reliability,
                                 uint32_t receipt);
    void NotifyPacketReady();

    // RudpPeerUpdate.cpp: the update cycle.
    // RunUpdateCycle's steps, in their order, each on the update thread.
    // The pass's time, read when a step first needs it.
    class PassClock;
    // The datagrams a socket layer override holds, until it has none.
    void ReceiveFromSocketOverride(BitStream& scratch) REQUIRES(updateThreadRole);
    // The datagrams the receive threads buffered, each record back to the
    // spare list.
    void ProcessBufferedDatagrams(BitStream& scratch) REQUIRES(updateThreadRole);
    // Each queued command in its order, then freed; a send's data goes to
    // its layer, or is freed when refused.
    void RunBufferedCommands(PassClock& clock) REQUIRES(updateThreadRole);
    void RunSendCommand(BufferedCommandStruct& command, TimeUS nowUs) REQUIRES(updateThreadRole);
    void RunSocketQuery(const BufferedCommandStruct& command) REQUIRES(updateThreadRole);
    void RunAddressChange(const BufferedCommandStruct& command) REQUIRES(updateThreadRole);
    bool ConnectionAttemptsQueued() EXCLUDES(requestedConnectionQueueMutex);
    // The periodic tick: every active record, in list order.
    void ServiceEveryRecord(TimeUS nowUs, BitStream& scratch) REQUIRES(updateThreadRole);
    // Between ticks: only the records marked before this pass.
    void ServiceMarkedRecords(TimeUS nowUs, BitStream& scratch) REQUIRES(updateThreadRole);
    // One record's turn in a pass: keep-alive, the layer's update, the
    // closing test, the occasional ping and the dispatch of its messages.
    // False when the record was closed.
    bool ServiceRemoteSystem(RemoteSystemStruct* record, TimeUS nowUs, BitStream& scratch)
        REQUIRES(updateThreadRole);
    // Queues a record's end notice, past the queue's bound.
    void QueueLocalPacket(unsigned char id, RemoteSystemStruct* remoteSystem);

    // RudpPeerOffline.cpp: unconnected sends and their handling (update thread
    // unless said).
    int SendRaw(RudpSocket2* socket, const char* data, int length, const SystemAddress& target, int ttl = 0,
                bool doNotFragment = false);
    RudpSocket2* SocketForUserIndex(unsigned userSocketIndex) const;
    // Queues `length` bytes for the application, from the update thread;
    // `attempt`'s first ending notice goes past the queue's bound.
    void QueueOfflinePacket(const unsigned char* bytes, unsigned length, const SystemAddress& sender,
                            RudpGUID guid, RequestedConnectionStruct* attempt = nullptr)
        REQUIRES(updateThreadRole);
    void AnswerRefusal(unsigned char id, RudpSocket2* socket, const SystemAddress& target);
    void OnOfflinePing(const SystemAddress& sender, const char* data, int length, RudpSocket2* socket)
        REQUIRES(updateThreadRole);
    void OnOfflinePong(const SystemAddress& sender, const char* data, int length) REQUIRES(updateThreadRole);
    void OnOutOfBand(const SystemAddress& sender, const char* data, int length) REQUIRES(updateThreadRole);
    friend bool ProcessOfflineNetworkPacket(SystemAddress, const char*, int, RudpPeer* peer, RudpSocket2*,
                                            bool*, TimeUS) REQUIRES(peer->updateThreadRole);

    // RudpPeerHandshake.cpp: the unconnected exchanges and the queued attempts.
    void OnOpenConnectionRequest1(const SystemAddress& sender, const char* data, int length,
                                  RudpSocket2* socket);
    void OnOpenConnectionReply1(const SystemAddress& sender, const char* data, int length,
                                RudpSocket2* socket) REQUIRES(updateThreadRole);
    // The secured part of a first reply, checked against the matching
    // attempt; on PROCEED the request's security fields are written.
    enum class Reply1Outcome { PROCEED, REMOTE_LACKS_SECURITY, KEY_MISMATCH, HANDSHAKE_FAILED, BAD_KEY };
    Reply1Outcome CheckReply1Security(RequestedConnectionStruct* attempt, bool offersSecurity,
                                      const unsigned char* serverKey, unsigned keyLength, BitStream& request)
        REQUIRES(requestedConnectionQueueMutex);
    void OnOpenConnectionRequest2(const SystemAddress& sender, const char* data, int length,
                                  RudpSocket2* socket) REQUIRES(updateThreadRole);
    // OnOpenConnectionRequest2's steps: read the request, the secured
    // checks that refuse it, the answer to a sender the table knows, the
    // new record's slot, the reply.
    struct Request2 {
        LogText addressText;
        uint32_t cookie = 0;
        uint8_t hasChallenge = 0;
        SystemAddress bindingAddress;
        uint16_t mtu = 0;
        RudpGUID guid;
        uint64_t handshakeId = 0;
    };
    // False when the request is cut short before its GUID.
    bool ReadRequest2(BitStream& in, bool secured, const peermemory::ScopedBytes& challenge,
                      unsigned challengeLength, Request2* request);
    bool Request2PassesSecurity(const SystemAddress& sender, const Request2& request, bool* secureRequired);
    // True when a record for the sender's address or GUID exists and was
    // answered (a repeated reply or ID_ALREADY_CONNECTED).
    bool AnswerKnownSender(const SystemAddress& sender, const Request2& request, RudpSocket2* socket)
        REQUIRES(updateThreadRole);
    // Takes a slot and replies; false when the table is full (nothing was
    // answered).
    bool AcceptRequest2(const SystemAddress& sender, const Request2& request,
                        const peermemory::ScopedBytes& challenge, bool secureRequired, RudpSocket2* socket)
        REQUIRES(updateThreadRole);
    // Sends `record`'s ID_OPEN_CONNECTION_REPLY_2; gives its length.
    int SendReply2(const RemoteSystemStruct* record, const SystemAddress& sender, const Request2& request,
                   RudpSocket2* socket);
    // Our challenge's answer in a second reply; false when it does not hold
    // (the attempt stays queued). On success the handshake is released.
    bool ProcessReply2Answer(RequestedConnectionStruct* attempt, ConnectionSecurity* connection,
                             const unsigned char* answerBytes, bool answerRead,
                             peermemory::ScopedBytes& identity, bool withIdentity,
                             const SystemAddress& sender, RudpGUID serverGuid, uint64_t handshakeId);
    void OnOpenConnectionReply2(const SystemAddress& sender, const char* data, int length,
                                RudpSocket2* socket, TimeUS timeRead) REQUIRES(updateThreadRole);
    // A second reply's record set up for the attempt, and the connection
    // request sent on it.
    void BeginConnecting(RemoteSystemStruct* record, const RequestedConnectionStruct* attempt,
                         bool requiresSecurity, const unsigned char* identity, bool withIdentity,
                         TimeUS timeRead) REQUIRES(updateThreadRole);
    void OnReceivedRefusal(const SystemAddress& sender, const char* data, int length)
        REQUIRES(updateThreadRole);
    // The first queued attempt that a reply from `sender` with `guid`
    // answers; null when none. Call under the queue mutex.
    RequestedConnectionStruct* MatchingAttempt(const SystemAddress& sender, RudpGUID guid, int* how)
        REQUIRES(requestedConnectionQueueMutex);
    void RemoveAttempt(RequestedConnectionStruct* attempt) REQUIRES(requestedConnectionQueueMutex);
    void ProbeConnectionAttempts(Time nowMs) REQUIRES(updateThreadRole);
    // The attempt clock's time, else `libraryMs`.
    Time AttemptNowMs(Time libraryMs) const;
    // Security is initialised and its server-side objects exist.
    bool SecurityIsOn() const {
        return securityEnabled && securityProvider != nullptr && cookieIssuer != nullptr &&
               serverHandshake != nullptr && myPublicKey != nullptr;
    }
    // The secured part of a connection request: the record's proof, then
    // the identity byte and, with one, the identity.
    void WriteConnectionProof(RemoteSystemStruct* record, BitStream& request, const unsigned char* identity,
                              bool withIdentity);

    // RudpPeerProtocol.cpp: the connected phase.
    // The connected phase's dispatch of one delivered message; false ends
    // the record's turn in this cycle.
    bool DispatchConnectedMessage(RemoteSystemStruct* remoteSystem, unsigned char* data, uint32_t bitSize)
        REQUIRES(updateThreadRole);
    // DispatchConnectedMessage's steps; true when the message's data was
    // queued for the application (the caller no longer frees it).
    void OnUnverifiedMessage(RemoteSystemStruct* remoteSystem, unsigned char* data, uint32_t length)
        REQUIRES(updateThreadRole);
    void OnConnectionRequestMessage(RemoteSystemStruct* remoteSystem, BitStream& in, unsigned char* data,
                                    uint32_t length, RemoteSystemStruct::ConnectMode mode)
        REQUIRES(updateThreadRole);
    // A ping or pong of the connected phase, of its exact length.
    void OnConnectedPong(RemoteSystemStruct* remoteSystem, BitStream& in);
    void OnConnectedPing(RemoteSystemStruct* remoteSystem, BitStream& in) REQUIRES(updateThreadRole);
    bool OnNewIncomingConnection(RemoteSystemStruct* remoteSystem, BitStream& in, unsigned char* data,
                                 uint32_t bitSize, RemoteSystemStruct::ConnectMode mode)
        REQUIRES(updateThreadRole);
    bool OnConnectionRequestAccepted(RemoteSystemStruct* remoteSystem, BitStream& in, unsigned char* data,
                                     uint32_t bitSize, RemoteSystemStruct::ConnectMode mode)
        REQUIRES(updateThreadRole);
    void RecordPingSample(RemoteSystemStruct* remoteSystem, Time pingTime, Time pongTime);
    void StoreExternalAddress(RemoteSystemStruct* remoteSystem, SystemAddress address);
    // Reads what an acceptance or a new-incoming notice says of the link:
    // the address the remote sees, its internal addresses and one ping
    // sample. Gives the remote's time stamp.
    Time TakeConnectionDetails(RemoteSystemStruct* remoteSystem, BitStream& in, bool withIndex);
    void QueueConnectedMessage(RemoteSystemStruct* remoteSystem, unsigned char* data, uint32_t bitSize);
    void SendHandshakeMessage(RemoteSystemStruct* remoteSystem, BitStream& message,
                              PacketReliability reliability, TimeUS now) REQUIRES(updateThreadRole);
    // The responder's checks of a secured connection request, reading on
    // from `in`; false when the request ends here.
    bool CheckConnectionRequestSecurity(RemoteSystemStruct* remoteSystem, BitStream& in, uint8_t secured,
                                        const SystemAddress& address, const RudpGUID& guid)
        REQUIRES(updateThreadRole);
    // ID_SECURITY_REQUIRED with `reason` (1: no identity, 2: an invalid
    // one), at once; the record then closes silently.
    void SendSecurityRequired(RemoteSystemStruct* remoteSystem, uint8_t reason) REQUIRES(updateThreadRole);

    // The struct-valued fields of the records (addresses, GUIDs, the
    // remote's public key) and firstExternalID, which the caller's-thread
    // queries read without a lock: the update thread writes them only
    // through these. A query reading one meanwhile may see the old value, the
    // new one or a mix, which at worst fails its match or gives an address
    // about to change; tests/tsan.supp names these writers.
    template <typename T>
    static __attribute__((noinline)) void StoreShared(T& field, const T& value) {
        field = value;
    }
    // Null `value`: zeros.
    static __attribute__((noinline)) void StoreSharedBytes(unsigned char* field, const unsigned char* value,
                                                           unsigned length);

    // RudpPeerConnections.cpp: connection attempts.
    void FreeRequestedConnection(RequestedConnectionStruct* attempt);

    const threading::IRudpThreadFactory* threadFactory = nullptr;
    std::atomic<bool> stopThreads{true};
    std::atomic<bool> updateThreadActive{false};
    // A stop asked on the peer's threads, not yet finished.
    bool stopRequested GUARDED_BY(stopRequestMutex) = false;
    StopRequest stopRequest GUARDED_BY(stopRequestMutex);
    SimpleMutex stopRequestMutex;
    // The settings below that any thread may set while the update thread
    // reads them are relaxed atomics: a pass sees the old value or the new.
    RelaxedAtomic<bool> occasionalPing{false};
    uint32_t maximumNumberOfPeers = 0;
    RelaxedAtomic<uint16_t> maximumIncomingConnections{0};
    BitStream offlinePingResponse GUARDED_BY(offlinePingResponseMutex);
    SimpleMutex offlinePingResponseMutex;
    char incomingPassword[256] GUARDED_BY(incomingPasswordMutex) = {};
    unsigned char incomingPasswordLength GUARDED_BY(incomingPasswordMutex) = 0;
    SimpleMutex incomingPasswordMutex;

    // The update thread's own state: the table with its records and their
    // reliability layers, the active list and the address index. Startup and
    // Shutdown take the role while that thread is not running; the table
    // queries read it from the caller's thread (see AssertReadOnly there).
    ThreadRole updateThreadRole;
    RemoteSystemStruct* remoteSystemList GUARDED_BY(updateThreadRole)
        PT_GUARDED_BY(updateThreadRole) = nullptr;
    RelaxedAtomic<RemoteSystemStruct*>* activeSystemList GUARDED_BY(updateThreadRole)
        PT_GUARDED_BY(updateThreadRole) = nullptr;
    // Written by the update thread, zeroed by Shutdown while that thread may
    // still walk the list.
    std::atomic<unsigned int> activeSystemCount{0};
    // The records that have work for the next pass (a datagram, a queued
    // send, a layer with data, acknowledgements or messages waiting, a
    // handshake or a close under way), each once; the pass takes them over
    // into `servicing`. Every active record is walked on the periodic tick.
    RemoteSystemStruct** serviceList GUARDED_BY(updateThreadRole) PT_GUARDED_BY(updateThreadRole) = nullptr;
    RemoteSystemStruct** servicing GUARDED_BY(updateThreadRole) PT_GUARDED_BY(updateThreadRole) = nullptr;
    unsigned int serviceCount GUARDED_BY(updateThreadRole) = 0;
    TimeUS lastFullWalkUs GUARDED_BY(updateThreadRole) = 0;
    // Held by another thread's query while it uses a record's layer, and by
    // the update thread while it unpublishes one to free it.
    SimpleMutex layersMutex;
    RemoteSystemIndex** remoteSystemLookup GUARDED_BY(updateThreadRole)
        PT_GUARDED_BY(updateThreadRole) = nullptr;
    DataStructures::MemoryPool<RemoteSystemIndex> remoteSystemIndexPool GUARDED_BY(updateThreadRole);

    DataStructures::List<BanEntry*> banList GUARDED_BY(banListMutex);
    SimpleMutex banListMutex;
    DataStructures::List<PluginInterface2*> pluginList;
    DataStructures::List<PluginInterface2*> reliabilityPluginList;
    DataStructures::Queue<RequestedConnectionStruct*> requestedConnectionQueue
        GUARDED_BY(requestedConnectionQueueMutex);
    // A cancel holds its queue's lock while it looks through the requests.
    SimpleMutex requestedConnectionQueueMutex ACQUIRED_AFTER(connectionCancelQueueMutex);
    DataStructures::Queue<AddressOrGUID> connectionCancelQueue GUARDED_BY(connectionCancelQueueMutex);
    SimpleMutex connectionCancelQueueMutex;
    DataStructures::ThreadsafeAllocatingQueue<BufferedCommandStruct> bufferedCommands;
    DataStructures::Queue<RS2RecvStruct*> spareRecvStructs GUARDED_BY(spareRecvStructsMutex);
    SimpleMutex spareRecvStructsMutex;
    DataStructures::Queue<RS2RecvStruct*> bufferedPackets GUARDED_BY(bufferedPacketsMutex);
    uint64_t bufferedPacketsDropped GUARDED_BY(bufferedPacketsMutex) = 0;
    SimpleMutex bufferedPacketsMutex;
    DataStructures::ThreadsafeAllocatingQueue<SocketQueryOutput> socketQueryOutput;
    SimpleMutex socketQueryMutex;   // one socket query in flight
    // Guards abandonedSocketQueries with the answer's push.
    SimpleMutex socketAnswerMutex ACQUIRED_AFTER(socketQueryMutex);
    unsigned abandonedSocketQueries GUARDED_BY(socketAnswerMutex) = 0;
    static std::atomic<unsigned> socketWaitMs;
    DataStructures::List<RudpString> securityExceptionList GUARDED_BY(securityExceptionMutex);
    SimpleMutex securityExceptionMutex;

    int defaultMTUSize = MINIMUM_MTU_SIZE;
    DataStructures::List<RudpSocket2*> socketList;
    RudpGUID myGuid;
    uint64_t handshakeCounter = 0;
    RelaxedAtomic<uint32_t> perConnectionOutgoingBandwidthLimit{0};
    RelaxedAtomic<bool> allowConnectionResponseIPMigration{false};
    SystemAddress firstExternalID;
    // The time-out, unreliable time-out and split-progress interval every
    // layer reads unless it was given its own: set from any thread, read at
    // each use, so no layer keeps a value copied before a change.
    LayerDefaults layerDefaults;
    // Set from the caller's thread, read by the receive threads.
    RelaxedAtomic<IncomingDatagramHandler> incomingDatagramEventHandler{nullptr};
    SystemAddress ipList[MAXIMUM_NUMBER_OF_INTERNAL_IDS];
    // The user's update call, a function and its data published as one pair.
    struct UserUpdateCall {
        UserUpdateThread function = nullptr;
        void* data = nullptr;
    };
    // Held by the update thread over the call, and by a change made on
    // another thread, which so waits for the call to return.
    SimpleMutex userUpdateRunMutex;
    UserUpdateCall userUpdateCall GUARDED_BY(userUpdateCallMutex);
    SimpleMutex userUpdateCallMutex ACQUIRED_AFTER(userUpdateRunMutex);
    // A function is set: a pass without one takes no lock.
    std::atomic<bool> hasUserUpdateCall{false};
    void PublishUserUpdateCall(UserUpdateThread function, void* data) EXCLUDES(userUpdateCallMutex);
    // The update thread's call of the pair, if one is set.
    void RunUserUpdateCall() EXCLUDES(userUpdateCallMutex, userUpdateRunMutex);
    SignaledEvent updateEvent;
    RelaxedAtomic<bool> limitIPConnectionFrequency{false};
    RelaxedAtomic<AttemptClock> connectionAttemptClock{nullptr};

    DataStructures::MemoryPool<Packet> packetPool GUARDED_BY(packetPoolMutex);
    SimpleMutex packetPoolMutex;
    DataStructures::Queue<Packet*> receivedPacketQueue GUARDED_BY(receivedPacketQueueMutex);
    SimpleMutex receivedPacketQueueMutex;
    bool holdingBackConnectedDatagrams = false;  // update thread
    uint32_t nextSendReceipt GUARDED_BY(sendReceiptSerialMutex) = 1;
    SimpleMutex sendReceiptSerialMutex;

    bool securityEnabled = false;
    bool requireClientKey = false;
    SecurityProviderInterface* securityProvider = nullptr;
    unsigned char* myPublicKey = nullptr;
    ServerHandshake* serverHandshake = nullptr;
    CookieIssuer* cookieIssuer = nullptr;
};

// Handles a datagram that is not part of a connection; true when it was
// consumed (answered, queued or dropped). Update thread only.
bool ProcessOfflineNetworkPacket(SystemAddress systemAddress, const char* data, int length, RudpPeer* peer,
                                 RudpSocket2* socket, bool* isOfflineMessage, TimeUS timeRead)
    REQUIRES(peer->updateThreadRole);

}  // namespace MorviaRudp
