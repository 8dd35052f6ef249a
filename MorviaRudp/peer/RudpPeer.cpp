// The peer's life: construction, Startup (sockets, table, threads), Shutdown,
// the update thread's loop, the socket queries and the local addresses.
#include "MorviaRudp/peer/RudpPeer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/strings/StringCompressor.h"
#include "MorviaRudp/strings/StringTable.h"
#include "MorviaRudp/threading/RudpThread.h"
#include "MorviaRudp/threading/WSAStartupSingleton.h"
#include "MorviaRudp/types/PluginInterface2.h"

namespace MorviaRudp {
namespace {

// A request, not a priority: Startup turns this value into DEFAULT_THREAD_PRIORITY and passes any
// other value on unchanged.
constexpr int DEFAULT_PRIORITY_REQUEST = -99999;
constexpr int DEFAULT_THREAD_PRIORITY = 1000;
// The lookup table is larger than the record table: 32 slots get 32 * 8 = 256 buckets.
constexpr unsigned LOOKUP_BUCKETS_PER_SLOT = 8;
// Room for one datagram of the largest MTU; NewScratchStream adds the security overhead to it.
constexpr uint32_t SCRATCH_STREAM_BYTES = datagram::MAXIMUM_MTU_SIZE;

// The peer whose update loop runs on this thread.
thread_local const RudpPeer* updatingPeer = nullptr;
// The peer whose receive callback runs on this thread.
thread_local const RudpPeer* receivingPeer = nullptr;

}  // namespace

// Static, so a change through SetSocketWaitForTesting reaches every peer in the process.
std::atomic<unsigned> RudpPeer::socketWaitMs{RudpPeer::GET_SOCKET_WAIT_MS};

RudpPeerInterface* RudpPeerInterface::GetInstance() {
    return peermemory::New<RudpPeer>(__FILE__, __LINE__);
}

void RudpPeerInterface::DestroyInstance(RudpPeerInterface* peer) {
    if (peer == nullptr) {
        return;
    }
    // The block starts at the most derived object.
    void* block = dynamic_cast<void*>(peer);
    // The cast above has to come before the destructor runs, because dynamic_cast needs a live
    // object to find the start of the block. The destructor is virtual, so the whole peer is torn
    // down before its memory goes back.
    peer->~RudpPeerInterface();
    rudpFree_Ex(block, __FILE__, __LINE__);
}

// Starts from the wall clock in microseconds and XORs a byte of sleep jitter into each of the
// bytes 4 to 7; the low 32 bits stay plain clock time. Sixteen timed sleeps are needed, so the
// caller, including the RudpPeer constructor, blocks for their sum.
uint64_t RudpPeerInterface::Get64BitUniqueRandomNumber() {
    timeval now;
    gettimeofday(&now, nullptr);
    uint64_t value = static_cast<uint64_t>(now.tv_sec) * 1000000ull + static_cast<uint64_t>(now.tv_usec);
    for (int byteIndex = 4; byteIndex < 8; ++byteIndex) {
        uint64_t timings[4];
        for (uint64_t& timing : timings) {
            const TimeUS before = GetTimeUS();
            RudpSleep(1);
            RudpSleep(0);
            timing = GetTimeUS() - before;
        }
        const uint64_t d1 = timings[0], d2 = timings[1], d3 = timings[2], d4 = timings[3];
        // Folds four timings into one byte, each shifted to cover other bits. Timings of 1060,
        // 1055, 1070 and 1065 give 0x04, 0x3C, 0xE0, 0x02 and 0x40, which XOR to 0x9A.
        const uint64_t jitter = (d1 & 0x0F) ^ ((d2 * 4) & 0x3C) ^ ((d3 * 16) & 0xFF) ^
                                (((d4 & 0xFF) >> 2) & 3) ^ ((d4 * 64) & 0xFF);
        value ^= (jitter & 0xFF) << (8 * byteIndex);
    }
    return value;
}

RudpPeer::RudpPeer() {
    securityLogger.SetPrefix("security: ");
    securityLogger.UseHook(&logger.Hook());
    layerDefaults.unreliableTimeoutMs = 1000;
    // These three references are given back in the destructor, not in Shutdown, so they last
    // through any number of restarts.
    StringCompressor::AddReference();
    StringTable::AddReference();
    WSAStartupSingleton::AddRef();
    remoteSystemIndexPool.SetPageSize(768);
    // No other thread runs before the constructor returns: no lock.
    packetPool.SetPageSize(2304);
    bufferedCommands.SetPageSize(2048);
    socketQueryOutput.SetPageSize(128);
    myGuid = UNASSIGNED_RUDP_GUID;
    // The peer has an identifier before its first Startup; ChooseGuid keeps it unless the caller
    // assigns another.
    myGuid.value = Get64BitUniqueRandomNumber();
    updateEvent.InitEvent();
}

RudpPeer::~RudpPeer() {
    // Asks for no notices of its own, but a stop requested earlier on a peer thread keeps its own
    // parameters, so this call can still block for that request's duration.
    Shutdown(0, 0, LOW_PRIORITY);
    ClearBanList();
    StringCompressor::RemoveReference();
    StringTable::RemoveReference();
    WSAStartupSingleton::Deref();
    updateEvent.CloseEvent();
    // The cookie issuer and the handshake go back to the provider that released them as a pair,
    // after Shutdown has ended the threads.
    if (securityProvider != nullptr && cookieIssuer != nullptr && serverHandshake != nullptr) {
        securityProvider->ReleaseServerObjects(cookieIssuer, serverHandshake);
        cookieIssuer = nullptr;
        serverHandshake = nullptr;
    }
    peermemory::FreeBytes(myPublicKey, __FILE__, __LINE__);
    myPublicKey = nullptr;
    SimpleMutexGuard guard(securityExceptionMutex);
    securityExceptionList.Clear(false, __FILE__, __LINE__);
}

// An assigned identifier replaces the current one; the unassigned value keeps what the peer has,
// so a restart without a guid goes on under the same identifier. A new number is drawn only when
// the current value is 0.
StartupResult RudpPeer::ChooseGuid(RudpGUID guid) {
    if (guid != UNASSIGNED_RUDP_GUID) {
        // An identifier of 0 reads as "none" on the wire.
        if (guid.value == 0) {
            return STARTUP_GUID_FAILED;
        }
        myGuid = guid;
    } else if (myGuid.value == 0) {
        myGuid.value = Get64BitUniqueRandomNumber();
        if (myGuid.value == 0) {
            return STARTUP_GUID_FAILED;
        }
    }
    return STARTUP_OK;
}

// Binds all the descriptors or none. If the second of three fails, the first is released as well
// and the third is never tried.
StartupResult RudpPeer::BindSockets(const SocketDescriptor* descriptors, unsigned int descriptorCount,
                                    int priority) {
    DerefAllSockets();
    for (unsigned i = 0; i < descriptorCount; ++i) {
        StartupResult failure = STARTUP_OK;
        RudpSocket2* socket = RudpSocket2Allocator::AllocRS2();
        if (socket == nullptr) {
            failure = STARTUP_BIND_FAILED;
        } else if (descriptors[i].socketFamily != AF_INET) {
            failure = STARTUP_FAMILY_UNSUPPORTED;
        } else {
            // The index is also the socket's position in socketList: the list starts empty here
            // and a failure ends the loop, so no position is skipped.
            socket->SetUserConnectionSocketIndex(i);
            socket->SetRecvEventHandler(this);
            RS2_BerkleyBindParameters parameters;
            parameters.port = descriptors[i].port;
            parameters.hostAddress = descriptors[i].hostAddress;
            parameters.addressFamily = static_cast<unsigned short>(descriptors[i].socketFamily);
            parameters.type = SOCK_DGRAM;
            parameters.protocol = static_cast<int>(descriptors[i].extraSocketOptions);
            parameters.nonBlockingSocket = false;
            parameters.setBroadcast = 1;
            parameters.setIPHdrIncl = 0;
            parameters.doNotFragment = 0;
            parameters.pollingThreadPriority = priority;
            parameters.eventHandler = this;
            parameters.remotePort = descriptors[i].remotePort;
            // Bind's result is narrowed to a startup code: 1 is an unsupported family, 3 a failed
            // self test, and any other nonzero value a bind failure.
            switch (static_cast<IRS2_Berkley*>(socket)->Bind(&parameters, __FILE__, __LINE__)) {
                case 0:
                    break;
                case 1:
                    failure = STARTUP_FAMILY_UNSUPPORTED;
                    break;
                case 3:
                    failure = STARTUP_SELF_TEST_FAILED;
                    break;
                default:
                    failure = STARTUP_BIND_FAILED;
                    break;
            }
        }
        if (failure != STARTUP_OK) {
            // The failing socket is not in socketList yet, so DerefAllSockets would miss it and it
            // has to be released on its own.
            RudpSocket2Allocator::DeallocRS2(socket);
            DerefAllSockets();
            return failure;
        }
        socketList.Push(socket, __FILE__, __LINE__);
    }
    return STARTUP_OK;
}

// Runs only after every socket is bound, so a failed BindSockets has no receive threads to stop.
void RudpPeer::StartReceiveThreads(int priority) {
    for (unsigned i = 0; i < socketList.Size(); ++i) {
        if (socketList[i]->IsBerkleySocket()) {
            static_cast<RS2_Berkley*>(socketList[i])->CreateRecvPollingThread(priority, threadFactory);
        }
    }
}

// Gives all local addresses the port of the first socket; with sockets on 6000 and 6001 each
// address gets 6000. The port is read from the bound socket, not the descriptor, because a
// descriptor's 0 leaves the choice to the system. Needs at least one socket, which Startup makes
// sure of.
void RudpPeer::SetLocalAddressPorts() {
    for (SystemAddress& address : ipList) {
        if (address == UNASSIGNED_SYSTEM_ADDRESS) {
            break;
        }
        address.SetPortHostOrder(socketList[0]->GetBoundAddress().GetPort());
    }
}

void RudpPeer::AllocateRemoteSystemTable(unsigned int maxConnections) {
    // The update thread is not running yet.
    updateThreadRole.Assert();
    // The incoming limit can't exceed the table: a limit of 100 with 32 connections becomes 32. It
    // is only ever lowered here, so a later Startup with more connections keeps 32.
    if (maximumIncomingConnections > maxConnections) {
        maximumIncomingConnections = static_cast<uint16_t>(maxConnections);
    }
    // The size of all the arrays below. Shutdown copies it before CloseRecords sets it to 0,
    // because the arrays must be freed with the count they were made with.
    maximumNumberOfPeers = maxConnections;
    remoteSystemList = peermemory::NewArray<RemoteSystemStruct>(maximumNumberOfPeers, __FILE__, __LINE__);
    activeSystemList =
        peermemory::NewArray<RelaxedAtomic<RemoteSystemStruct*>>(maximumNumberOfPeers, __FILE__, __LINE__);
    serviceList = peermemory::NewArray<RemoteSystemStruct*>(maximumNumberOfPeers, __FILE__, __LINE__);
    servicing = peermemory::NewArray<RemoteSystemStruct*>(maximumNumberOfPeers, __FILE__, __LINE__);
    serviceCount = 0;
    remoteSystemLookup = peermemory::NewArray<RemoteSystemIndex*>(
        static_cast<size_t>(maximumNumberOfPeers) * LOOKUP_BUCKETS_PER_SLOT, __FILE__, __LINE__);
    for (unsigned i = 0; i < maximumNumberOfPeers * LOOKUP_BUCKETS_PER_SLOT; ++i) {
        remoteSystemLookup[i] = nullptr;
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        RemoteSystemStruct& record = remoteSystemList[i];
        record.isActive = false;
        record.systemAddress = UNASSIGNED_SYSTEM_ADDRESS;
        record.myExternalSystemAddress = UNASSIGNED_SYSTEM_ADDRESS;
        record.guid = UNASSIGNED_RUDP_GUID;
        record.connectMode = RemoteSystemStruct::CM_IDLE;
        record.MTUSize = defaultMTUSize;
        record.remoteSystemIndex = static_cast<uint16_t>(i);
        // The buffers exist only if security is on at this point, with lengths set by the
        // provider. The record does not free them itself; FreeRemoteSystemTable does.
        if (securityProvider != nullptr) {
            record.securityAnswer =
                peermemory::NewZeroedBytes(securityProvider->GetAnswerLength(), __FILE__, __LINE__);
            record.theirPublicKey =
                peermemory::NewZeroedBytes(securityProvider->GetPublicKeyLength(), __FILE__, __LINE__);
        }
        // Each entry points at a record from the start, while the count of 0 below says that none
        // is in use.
        activeSystemList[i] = &record;
    }
    activeSystemCount = 0;
}

// Returns success once the thread has reported itself active, or has already been told to stop.
// Queues are emptied before the thread exists, so it never sees commands or answers from an
// earlier run.
StartupResult RudpPeer::StartUpdateThread(int priority) {
    // stopThreads is true here.
    stopThreads.store(false);
    firstExternalID = UNASSIGNED_SYSTEM_ADDRESS;
    ClearBufferedCommands();
    ClearBufferedPackets();
    ClearSocketQueryOutput();
    if (!updateThreadActive.load()) {
        if (RudpThread::Create(UpdateNetworkLoop, this, priority, threadFactory) != 0) {
            // By now the sockets, receive threads and table exist; a full Shutdown takes them
            // down, so a failed Startup leaves nothing running.
            Shutdown(0, 0, LOW_PRIORITY);
            return STARTUP_THREAD_FAILED;
        }
        // A thread that a Shutdown on it already stopped may have come and gone.
        while (!updateThreadActive.load() && !stopThreads.load()) {
            RudpSleep(10);
        }
    }
    return STARTUP_OK;
}

// Runs on the thread that called Startup, as its last step, so plugins find the sockets, the table
// and the update thread in place.
void RudpPeer::NotifyPluginsOfStartup() {
    for (unsigned i = 0; i < pluginList.Size(); ++i) {
        pluginList[i]->OnRudpPeerStartup();
    }
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnRudpPeerStartup();
    }
}

// Builds the peer in the order its parts depend on: sockets, receive threads, address ports,
// record table, update thread, and plugins last. The checks come in a fixed order too, so a bad
// guid is reported before missing descriptors, and missing descriptors before a connection count
// of 0.
StartupResult RudpPeer::Startup(unsigned int maxConnections, SocketDescriptor* descriptors,
                                unsigned int descriptorCount, RudpGUID guid, int threadPriority,
                                const threading::IRudpThreadFactory* factory) {
    // Startup may have to finish an earlier stop, and that waits for the peer's threads to end; on
    // one of them it would wait for itself.
    if (OnPeerThread()) {
        logger.Warning("Startup() refused: called on the update thread or a receive thread");
        return STARTUP_ON_PEER_THREAD;
    }
    if (IsActive()) {
        return STARTUP_ALREADY_ACTIVE;
    }
    // An inactive peer that still has its table was stopped by RequestStop, which frees nothing.
    // The old sockets and records must go before new ones are made.
    if (HasTable()) {
        // A stop asked on the peer's own threads is finished first.
        Shutdown(0, 0, LOW_PRIORITY);
    }
    const StartupResult chosen = ChooseGuid(guid);
    if (chosen != STARTUP_OK) {
        return chosen;
    }

    handshakeCounter = 0;
    const int priority =
        threadPriority == DEFAULT_PRIORITY_REQUEST ? DEFAULT_THREAD_PRIORITY : threadPriority;
    threadFactory = factory;
    // The identifier, the factory and the address list are set before the arguments below are
    // checked, so they stay changed even when Startup then returns an error.
    FillIPList();

    if (descriptors == nullptr || descriptorCount == 0) {
        return STARTUP_NO_DESCRIPTORS;
    }
    if (maxConnections == 0) {
        return STARTUP_NO_CONNECTIONS;
    }

    const StartupResult bound = BindSockets(descriptors, descriptorCount, priority);
    if (bound != STARTUP_OK) {
        return bound;
    }
    StartReceiveThreads(priority);
    SetLocalAddressPorts();
    AllocateRemoteSystemTable(maxConnections);
    const StartupResult started = StartUpdateThread(priority);
    if (started != STARTUP_OK) {
        return started;
    }
    NotifyPluginsOfStartup();
    return STARTUP_OK;
}

// The flag keeps a record from being listed twice: marking the same record again leaves
// serviceCount as it was. The bound keeps the index inside serviceList, and after CloseRecords has
// set the maximum to 0 nothing more is accepted.
void RudpPeer::MarkForService(RemoteSystemStruct& record) {
    if (!record.awaitingService && serviceCount < maximumNumberOfPeers) {
        record.awaitingService = true;
        serviceList[serviceCount++] = &record;
    }
}

// Creates the record's layer on first need and keeps it for later calls. Returns false, with the
// record unchanged, when there is no memory.
bool RudpPeer::BuildReliabilityLayer(RemoteSystemStruct& record) {
    if (record.reliabilityLayer.Get() != nullptr) {
        return true;
    }
    ReliabilityLayer* layer = peermemory::New<ReliabilityLayer>(__FILE__, __LINE__);
    if (layer == nullptr) {
        return false;
    }
    if (securityProvider != nullptr) {
        layer->SetSecurity(securityProvider, securityProvider->CreateConnectionSecurity());
    }
    char prefix[32];
    // The index was stored as 16 bits, so the longest text is "reliability[65535]: ", 20
    // characters, which fits the buffer with its terminator.
    std::snprintf(prefix, sizeof prefix,
                  "reliability[%u]: ", static_cast<unsigned>(record.remoteSystemIndex));
    layer->GetLogger().SetPrefix(prefix);
    layer->GetLogger().UseHook(&layersLoggerHook);
    layer->UseDefaults(&layerDefaults);
    // Stored last, so a layer reached through the record already has its security, logger and
    // defaults.
    record.reliabilityLayer.Set(layer);
    return true;
}

// The pointer is taken out under the lock and the layer deleted after it. A query that holds the
// lock delays the removal, and one that comes later finds null. A record without a layer passes
// through harmlessly, as Delete ignores null.
void RudpPeer::FreeReliabilityLayer(RemoteSystemStruct& record) {
    ReliabilityLayer* layer = record.reliabilityLayer.Get();
    {
        // A query on another thread holds the lock while it uses the layer.
        SimpleMutexGuard guard(layersMutex);
        record.reliabilityLayer.Set(nullptr);
    }
    peermemory::Delete(layer, __FILE__, __LINE__);
}

// Compares with this peer, so it is false on the update thread of another peer.
bool RudpPeer::OnUpdateThread() const {
    return updatingPeer == this;
}

bool RudpPeer::OnReceiveThread() const {
    return receivingPeer == this;
}

// Leaving clears the mark outright and does not restore an earlier one, so marks must not be
// nested.
void RudpPeer::MarkReceiveThread(bool inside) const {
    receivingPeer = inside ? this : nullptr;
}

// Allocates by hand because peermemory::New can't pass the size to the constructor. The result may
// be null; the caller owns it and frees it with peermemory::Delete.
BitStream* RudpPeer::NewScratchStream() const {
    uint32_t bytes = SCRATCH_STREAM_BYTES;
    if (securityProvider != nullptr) {
        bytes += securityProvider->GetOverheadBytes();
    }
    void* memory = rudpMalloc_Ex(sizeof(BitStream), __FILE__, __LINE__);
    return memory != nullptr ? new (memory) BitStream(bytes) : nullptr;
}

void* RudpPeer::UpdateNetworkLoop(void* argument) {
    RudpPeer* peer = static_cast<RudpPeer*>(argument);
    BitStream* scratch = peer->NewScratchStream();
    // Set before the thread reports itself active, so a Shutdown or Startup called from the first
    // user call or cycle is already recognised as coming from this thread.
    updatingPeer = peer;
    peer->updateThreadActive.store(true);
    while (!peer->stopThreads.load()) {
        peer->RunUserUpdateCall();
        if (scratch != nullptr) {
            peer->RunUpdateCycle(*scratch);
        }
        // A pause of at most 10 between cycles, cut short by SetEvent, which is how RequestStop
        // and StopThreads keep a stop from waiting it out.
        peer->updateEvent.WaitOnEvent(10);
    }
    // Freed before updateThreadActive falls: StopThreads waits for that flag, and the peer may be
    // destroyed as soon as it sees it.
    peermemory::Delete(scratch, __FILE__, __LINE__);
    updatingPeer = nullptr;
    // The last touch of the peer by this thread.
    peer->updateThreadActive.store(false);
    return nullptr;
}

// Sends notices while the threads can still carry them, then stops the threads, and only then
// frees what they used: records, queues, sockets and table. On one of the peer's own threads it
// merely records the request, since waiting there for that thread to end would never finish.
void RudpPeer::Shutdown(unsigned int blockDuration, unsigned char orderingChannel,
                        PacketPriority disconnectionNotificationPriority) {
    const StopRequest call{blockDuration, orderingChannel, disconnectionNotificationPriority};
    if (OnPeerThread()) {
        RequestStop(call);
        return;
    }
    logger.Info(
        "Shutting down with parameters: blockDuration=%u, orderingChannel=%u, "
        "disconnectionNotificationPriority=%u",
        blockDuration, static_cast<unsigned>(orderingChannel),
        static_cast<unsigned>(disconnectionNotificationPriority));
    // Kept apart because CloseRecords zeroes the member while FreeRemoteSystemTable still needs
    // the old size.
    const unsigned int count = maximumNumberOfPeers;
    // A stop asked earlier on a peer thread decides the notices. After Shutdown(500, ...) in a
    // receive callback, the destructor's Shutdown(0, ...) still waits up to 500 ms for remote
    // systems to close.
    const StopRequest notices = PendingStopOr(call);
    NotifyRemoteSystems(count, notices);
    NotifyPluginsOfShutdown();
    StopThreads();
    // The update thread has stopped.
    updateThreadRole.Assert();
    // From here on this thread alone touches the records, so they are changed without a lock.
    CloseRecords(count);
    ReleaseQueues();
    // The public key stays: security is still on for the next Startup.
    FreeRemoteSystemTable(count);
    ResetSendReceipt();
    // No thread of the peer is left to ask for a stop.
    SimpleMutexGuard guard(stopRequestMutex);
    // Cleared at the very end, so the request counts for this stop and not for the next run.
    stopRequested = false;
}

// Notes the parameters and tells the update thread to end, but frees nothing: the sockets, table
// and receive threads stay until a Shutdown on another thread finishes the work.
void RudpPeer::RequestStop(const StopRequest& request) {
    {
        SimpleMutexGuard guard(stopRequestMutex);
        if (stopRequested) {
            // The first call's notices hold, and a stop under way is not
            // asked again.
            return;
        }
        stopRequested = true;
        stopRequest = request;
    }
    // Raised after the request is stored, so whoever sees the thread stopping can already find the
    // parameters in PendingStopOr.
    stopThreads.store(true);
    updateEvent.SetEvent();
    logger.Warning(
        "Shutdown() called on the update thread or a receive thread: the update thread stops; call "
        "Shutdown() or Startup() from another thread to finish");
}

RudpPeer::StopRequest RudpPeer::PendingStopOr(const StopRequest& call) {
    SimpleMutexGuard guard(stopRequestMutex);
    return stopRequested ? stopRequest : call;
}

// Does nothing for a duration of 0 or an empty table. With the update thread running, that thread
// sends the notices; after a RequestStop this thread takes over its cycle.
void RudpPeer::NotifyRemoteSystems(unsigned count, const StopRequest& notices) {
    if (notices.blockDuration == 0 || count == 0) {
        return;
    }
    if (IsActive()) {
        NotifyAndWaitForClosing(count, notices.blockDuration, notices.orderingChannel, notices.priority);
        return;
    }
    // A stop asked on the peer's own threads: the update thread is ending,
    // and this thread runs its cycle while the notices go out. The receive
    // threads still run, so the acknowledgements come in.
    while (updateThreadActive.load()) {
        // Two threads must not run the update cycle at once, so the old one has to be gone first.
        RudpSleep(1);
    }
    BitStream* scratch = NewScratchStream();
    // Without memory for the stream the notices are skipped and the rest of the shutdown goes on.
    if (scratch == nullptr) {
        return;
    }
    // This thread may be another peer's update thread.
    const RudpPeer* outer = updatingPeer;
    updatingPeer = this;
    // Lowered only while this thread drives the cycle and raised again afterwards, so the steps
    // that follow find the peer stopping.
    stopThreads.store(false);
    NotifyAndWaitForClosing(count, notices.blockDuration, notices.orderingChannel, notices.priority, scratch);
    stopThreads.store(true);
    updatingPeer = outer;
    peermemory::Delete(scratch, __FILE__, __LINE__);
}

// Shutdown calls this whether or not the peer ever ran, so a plugin can be told of a shutdown
// without a startup before it, for example when the update thread could not be created.
void RudpPeer::NotifyPluginsOfShutdown() {
    for (unsigned i = 0; i < pluginList.Size(); ++i) {
        pluginList[i]->OnRudpPeerShutdown();
    }
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnRudpPeerShutdown();
    }
}

void RudpPeer::StopThreads() {
    activeSystemCount = 0;
    updateEvent.SetEvent();
    stopThreads.store(true);
    // All receive threads are signalled before any is waited for, so they wind down side by side
    // and not one after another.
    for (unsigned i = 0; i < socketList.Size(); ++i) {
        if (socketList[i]->IsBerkleySocket()) {
            static_cast<RS2_Berkley*>(socketList[i])->SignalStopRecvPollingThread();
        }
    }
    while (updateThreadActive.load()) {
        stopThreads.store(true);
        RudpSleep(15);
    }
    // Only after this loop have the receive threads ended, which lets ReleaseQueues release the
    // sockets they read from.
    for (unsigned i = 0; i < socketList.Size(); ++i) {
        if (socketList[i]->IsBerkleySocket()) {
            static_cast<RS2_Berkley*>(socketList[i])->BlockOnStopRecvPollingThread();
        }
    }
}

// Takes the old table size as an argument, although the member still holds it, and leaves the
// member at 0. The records themselves live on until FreeRemoteSystemTable.
void RudpPeer::CloseRecords(unsigned count) {
    // The last cycle may have taken slots after the count was zeroed.
    activeSystemCount = 0;
    for (unsigned i = 0; i < count; ++i) {
        RemoteSystemStruct& record = remoteSystemList[i];
        record.isActive = false;
        record.awaitingService = false;
        // ReleaseQueues releases the sockets next, and a pointer left here would outlive its
        // socket.
        record.socket = nullptr;
    }
    maximumNumberOfPeers = 0;
}

void RudpPeer::ReleaseQueues() {
    {
        SimpleMutexGuard guard(receivedPacketQueueMutex);
        // Packets the application never fetched go back to the pool first, so that the pages they
        // occupied can be released in the next step.
        while (!receivedPacketQueue.IsEmpty()) {
            DeallocatePacket(receivedPacketQueue.Pop());
        }
        receivedPacketQueue.Clear(__FILE__, __LINE__);
    }
    {
        // The packets the application still holds stay valid until it
        // deallocates them; their pages go with the last of them.
        SimpleMutexGuard guard(packetPoolMutex);
        packetPool.ReleaseFreePages(__FILE__, __LINE__);
    }
    // Needs the threads stopped, as StopThreads has done: a receive thread would otherwise still
    // be using its socket.
    DerefAllSockets();
    ClearBufferedCommands();
    ClearBufferedPackets();
    ClearSocketQueryOutput();
    ClearRequestedConnectionList();
}

// Queues a notice for each active record, then polls until all records are inactive or the time is
// up. With a null drive the update thread does the work and this one only sleeps; otherwise this
// thread runs the cycles.
void RudpPeer::NotifyAndWaitForClosing(unsigned count, unsigned blockDuration, unsigned char orderingChannel,
                                       PacketPriority disconnectionNotificationPriority, BitStream* drive) {
    // The update thread runs (or this thread runs its cycle, `drive`): the
    // records' isActive and systemAddress are read without its role; the
    // notices go through its queue.
    updateThreadRole.AssertReadOnly();
    for (unsigned i = 0; i < count; ++i) {
        if (remoteSystemList[i].isActive) {
            NotifyAndFlagForShutdown(remoteSystemList[i].systemAddress, false, orderingChannel,
                                     disconnectionNotificationPriority);
        }
    }
    const TimeMS start = GetTimeMS();
    // The time is checked after the pause, so at least one pause happens while a record is active.
    // With a duration of 40 and pauses of exactly 15 ms the checks fall at 15, 30 and 45, and the
    // wait ends at 45.
    for (;;) {
        if (drive != nullptr) {
            updateThreadRole.Assert();
            RunUpdateCycle(*drive);
        }
        bool anyActive = false;
        // Stops at the first active record, since one is enough to go on waiting.
        for (unsigned i = 0; i < count && !anyActive; ++i) {
            anyActive = remoteSystemList[i].isActive;
        }
        if (!anyActive) {
            break;
        }
        if (drive != nullptr) {
            updateEvent.WaitOnEvent(10);
        } else {
            RudpSleep(15);
        }
        if (static_cast<TimeMS>(GetTimeMS() - start) >= blockDuration) {
            break;
        }
    }
}

// Works on a peer that never started too: the pointers are null and the count is 0. The count must
// be the size the arrays were made with, as DeleteArray runs that many destructors.
void RudpPeer::FreeRemoteSystemTable(unsigned int count) {
    if (remoteSystemList != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            // The two buffers and the layer hang off the record, so they are freed before the
            // array that holds their pointers.
            peermemory::FreeBytes(remoteSystemList[i].securityAnswer, __FILE__, __LINE__);
            peermemory::FreeBytes(remoteSystemList[i].theirPublicKey, __FILE__, __LINE__);
            FreeReliabilityLayer(remoteSystemList[i]);
        }
        peermemory::DeleteArray(remoteSystemList, count, __FILE__, __LINE__);
        remoteSystemList = nullptr;
    }
    peermemory::DeleteArray(activeSystemList, count, __FILE__, __LINE__);
    activeSystemList = nullptr;
    peermemory::DeleteArray(serviceList, count, __FILE__, __LINE__);
    serviceList = nullptr;
    peermemory::DeleteArray(servicing, count, __FILE__, __LINE__);
    servicing = nullptr;
    serviceCount = 0;
    ClearRemoteSystemLookup();
}

// Pointers handed out by GetSocket and GetSockets refer to these same sockets and must not be used
// after this.
void RudpPeer::DerefAllSockets() {
    for (unsigned i = 0; i < socketList.Size(); ++i) {
        RudpSocket2Allocator::DeallocRS2(socketList[i]);
    }
    socketList.Clear(false, __FILE__, __LINE__);
}

// Hands a command without data to the update thread. False means that no memory was left and
// nothing was queued.
bool RudpPeer::QueueCommand(int command, const AddressOrGUID& target, char orderingChannel,
                            PacketPriority priority) {
    BufferedCommandStruct* queued = bufferedCommands.Allocate(__FILE__, __LINE__);
    if (queued == nullptr) {
        return false;
    }
    queued->command = command;
    queued->systemIdentifier = target;
    queued->orderingChannel = orderingChannel;
    queued->priority = priority;
    // Set to null because the entry comes from a pool and ClearBufferedCommands frees whatever
    // data it finds.
    queued->data = nullptr;
    // Pushed only when every field is filled in, as the update thread may take it at once.
    bufferedCommands.Push(queued);
    return true;
}

void RudpPeer::SetSocketWaitForTesting(unsigned milliseconds) {
    socketWaitMs = milliseconds;
}

// Asks the update thread and polls for its answer. The result is null when the command can't be
// queued, the wait runs out, the update thread is not running, or the answer holds no socket.
RudpSocket2* RudpPeer::GetSocket(const SystemAddress target) {
    // One query at a time, so an abandoned query is always the oldest one
    // the update thread has still to answer.
    SimpleMutexGuard queryGuard(socketQueryMutex);
    // The update thread is not woken: it takes the query in its next cycle.
    if (!QueueCommand(BufferedCommandStruct::COMMAND_GET_SOCKET, AddressOrGUID(target))) {
        return nullptr;
    }
    RudpSocket2* socket = nullptr;
    bool answered = false;
    // Read once, so a change during the wait does not affect this call. With 0 the loop is skipped
    // and only the check under the lock remains.
    const unsigned wait = socketWaitMs.load();
    const TimeMS start = GetTimeMS();
    while (!answered && static_cast<TimeMS>(GetTimeMS() - start) < wait && updateThreadActive.load()) {
        RudpSleep(0);
        answered = TakeSocketAnswer(&socket, nullptr);
    }
    if (!answered) {
        // Taken under the answer lock: either the answer came just now, or
        // the update thread drops it when it comes.
        SimpleMutexGuard guard(socketAnswerMutex);
        answered = TakeSocketAnswer(&socket, nullptr);
        if (!answered) {
            // Tells AnswerSocketQuery to drop one answer. Without it the late answer would stay in
            // the queue and the next caller would take it for its own.
            ++abandonedSocketQueries;
        }
    }
    return socket;
}

// Waits without a time limit, until the answer comes or the update thread ends, so it never
// abandons a query. The list is emptied first and therefore stays empty on a peer that is not
// running.
void RudpPeer::GetSockets(DataStructures::List<RudpSocket2*>& sockets) {
    sockets.Clear(false, __FILE__, __LINE__);
    SimpleMutexGuard guard(socketQueryMutex);
    if (QueueCommand(BufferedCommandStruct::COMMAND_GET_SOCKET, AddressOrGUID())) {
        while (updateThreadActive.load()) {
            RudpSleep(0);
            if (TakeSocketAnswer(nullptr, &sockets)) {
                break;
            }
        }
    }
}

// Takes one answer if there is one and copies out what the caller asked for: the first socket, the
// whole list, or both. A null pointer skips that part.
bool RudpPeer::TakeSocketAnswer(RudpSocket2** first, DataStructures::List<RudpSocket2*>* all) {
    SocketQueryOutput* answer = socketQueryOutput.Pop();
    if (answer == nullptr) {
        return false;
    }
    if (first != nullptr) {
        *first = answer->sockets.Size() > 0 ? answer->sockets[0] : nullptr;
    }
    for (unsigned i = 0; all != nullptr && i < answer->sockets.Size(); ++i) {
        all->Push(answer->sockets[i], __FILE__, __LINE__);
    }
    // Emptied before it returns to the pool, so that the next query to reuse it does not start
    // with these sockets.
    answer->sockets.Clear(false, __FILE__, __LINE__);
    socketQueryOutput.Deallocate(answer, __FILE__, __LINE__);
    return true;
}

// The lock covers both the test and the push, so GetSocket can't give up between them. If query A
// times out and B follows, the count is 1: A's answer is dropped, the count returns to 0, and B's
// answer is queued for B.
void RudpPeer::AnswerSocketQuery(SocketQueryOutput* answer) {
    SimpleMutexGuard guard(socketAnswerMutex);
    if (abandonedSocketQueries > 0) {
        // Its waiter has given up: nobody would take it.
        --abandonedSocketQueries;
        answer->sockets.Clear(false, __FILE__, __LINE__);
        socketQueryOutput.Deallocate(answer, __FILE__, __LINE__);
    } else {
        socketQueryOutput.Push(answer);
    }
}

void RudpPeer::ReleaseSockets(DataStructures::List<RudpSocket2*>& sockets) {
    sockets.Clear(false, __FILE__, __LINE__);
}

// Goes through GetSockets, so it waits for the update thread, and a stopped peer gives the
// unassigned address just as an index out of range does.
SystemAddress RudpPeer::GetMyBoundAddress(const int socketIndex) {
    DataStructures::List<RudpSocket2*> sockets;
    GetSockets(sockets);
    if (socketIndex < 0 || static_cast<unsigned>(socketIndex) >= sockets.Size()) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    return sockets[static_cast<unsigned>(socketIndex)]->GetBoundAddress();
}

// Data attached to a command is freed separately, because returning the command to its pool does
// not free it.
void RudpPeer::ClearBufferedCommands() {
    while (BufferedCommandStruct* command = bufferedCommands.Pop()) {
        peermemory::FreeBytes(command->data, __FILE__, __LINE__);
        bufferedCommands.Deallocate(command, __FILE__, __LINE__);
    }
    bufferedCommands.Clear(__FILE__, __LINE__);
}

// The locks matter in StartUpdateThread, where the receive threads already run. Each queue has its
// own mutex and the first is released before the second is taken, so the two are never held
// together.
void RudpPeer::ClearBufferedPackets() {
    {
        SimpleMutexGuard guard(spareRecvStructsMutex);
        while (!spareRecvStructs.IsEmpty()) {
            rudpFree_Ex(spareRecvStructs.Pop(), __FILE__, __LINE__);
        }
        spareRecvStructs.Clear(__FILE__, __LINE__);
    }
    SimpleMutexGuard guard(bufferedPacketsMutex);
    while (!bufferedPackets.IsEmpty()) {
        rudpFree_Ex(bufferedPackets.Pop(), __FILE__, __LINE__);
    }
    bufferedPackets.Clear(__FILE__, __LINE__);
}

void RudpPeer::ClearSocketQueryOutput() {
    {
        // The callers have just cleared the commands, so the abandoned queries will never be
        // answered. A count left over would swallow the first answers of the next run.
        SimpleMutexGuard guard(socketAnswerMutex);
        abandonedSocketQueries = 0;
    }
    while (SocketQueryOutput* answer = socketQueryOutput.Pop()) {
        answer->sockets.Clear(false, __FILE__, __LINE__);
        socketQueryOutput.Deallocate(answer, __FILE__, __LINE__);
    }
    socketQueryOutput.Clear(__FILE__, __LINE__);
}

void RudpPeer::FillIPList() {
    // The list is read from the system once and then kept, through restarts as well; it is asked
    // for again only while the first entry is unassigned.
    if (ipList[0] != UNASSIGNED_SYSTEM_ADDRESS) {
        return;
    }
    RudpSocket2::GetMyIP(ipList);
    const int last = MAXIMUM_NUMBER_OF_INTERNAL_IDS - 1;
    for (int i = 0; i < last; ++i) {
        if (ipList[i] == UNASSIGNED_SYSTEM_ADDRESS) {
            break;
        }
        int lower = -1;
        for (int j = i + 1; j < last; ++j) {
            if (ipList[j] == UNASSIGNED_SYSTEM_ADDRESS) {
                break;
            }
            if (ipList[j] < ipList[i]) {
                lower = j;
            }
        }
        if (lower != -1) {
            const SystemAddress swap = ipList[i];
            ipList[i] = ipList[lower];
            ipList[lower] = swap;
        }
    }
}

unsigned RudpPeer::GetNumberOfAddresses() {
    // An active peer had its list filled by Startup, so only an inactive one may still need it.
    if (!IsActive()) {
        FillIPList();
    }
    unsigned count = 0;
    // The first unassigned entry ends the list; a full array has none, so the bound is tested
    // before the entry is read.
    while (count < MAXIMUM_NUMBER_OF_INTERNAL_IDS && ipList[count] != UNASSIGNED_SYSTEM_ADDRESS) {
        ++count;
    }
    return count;
}

const char* RudpPeer::GetLocalIP(unsigned int index) {
    if (!IsActive()) {
        FillIPList();
    }
    // One buffer serves all calls, peers and threads, so the text must be used or copied before
    // the next call overwrites it.
    static char text[64];
    if (index >= MAXIMUM_NUMBER_OF_INTERNAL_IDS) {
        text[0] = '\0';
        return text;
    }
    // Written without the port, which lets IsLocalIP compare it with a bare address.
    ipList[index].ToString(false, text);
    return text;
}

bool RudpPeer::IsLocalIP(const char* ip) {
    if (ip == nullptr || ip[0] == '\0') {
        return false;
    }
    if (std::strcmp(ip, "127.0.0.1") == 0 || std::strcmp(ip, "localhost") == 0) {
        return true;
    }
    // This call also fills the list on an inactive peer, so the check works before Startup.
    const unsigned count = GetNumberOfAddresses();
    for (unsigned i = 0; i < count; ++i) {
        if (std::strcmp(ip, GetLocalIP(i)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace MorviaRudp
