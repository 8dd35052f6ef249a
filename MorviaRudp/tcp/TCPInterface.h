#pragma once

#include <atomic>
#include <cstdint>

#include "MorviaRudp/containers/List.h"
#include "MorviaRudp/containers/Queue.h"
#include "MorviaRudp/containers/ThreadsafeAllocatingQueue.h"
#include "MorviaRudp/hooks/LoggerWrapper.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/threading/SimpleMutex.h"
#include "MorviaRudp/types/Packet.h"

namespace MorviaRudp {

class PluginInterface2;
struct RemoteClient;

// Listens for and makes TCP connections, keeps a fixed table of clients and
// moves bytes on an update thread of its own. No framing: each received
// packet holds the bytes of one receive call, with a 0 byte after them.
//
// Threads: Receive, PushBackPacket and the plugin calls belong to one
// thread; Send, SendList, Connect, CloseConnection and the Has* queries may
// be called from any thread while started. Stop waits for the update thread
// and for every connection attempt before it frees the table. Failures show
// as false results, UNASSIGNED_SYSTEM_ADDRESS, or entries of the failed and
// lost queues; the only log line is the accept back-off's Warning.
class TCPInterface {
public:
    // Received packets the application has not taken beyond this are not
    // read: the bytes wait in the sockets, and TCP holds the senders back.
    static constexpr unsigned MAX_INCOMING_PACKETS = 4096;
    // While accept fails for want of descriptors, the listening socket is
    // left alone this long between tries.
    static constexpr unsigned ACCEPT_BACKOFF_MS = 100;

    // Memory from the allocation hooks; DestroyInstance accepts null.
    static TCPInterface* GetInstance();
    static void DestroyInstance(TCPInterface* instance);

    TCPInterface();
    virtual ~TCPInterface();
    TCPInterface(const TCPInterface&) = delete;
    TCPInterface& operator=(const TCPInterface&) = delete;

    // A table of maxConnections slots (else maxIncomingConnections, else 1)
    // and, when maxIncomingConnections is above 0, a listening socket on
    // the port. A listening socket that cannot be made leaves only outgoing
    // connections. False when already started or when the thread does not
    // start. Priority -99999 means the default.
    bool Start(unsigned short port, unsigned short maxIncomingConnections, unsigned short maxConnections = 0,
               int threadPriority = -99999, unsigned short socketFamily = 2,
               const char* bindAddress = nullptr);
    void Stop();

    // Blocking: the address on success, else UNASSIGNED_SYSTEM_ADDRESS and
    // an entry on the failed queue. Not blocking: UNASSIGNED_SYSTEM_ADDRESS
    // at once and later exactly one entry on the completed or the failed
    // queue. A host that does not resolve fails with address 0.0.0.0 and the
    // port. The family and the bind address are not used.
    SystemAddress Connect(const char* host, unsigned short remotePort, bool block = true,
                          unsigned short socketFamily = 2, const char* bindAddress = nullptr);

    virtual bool Send(const char* data, unsigned int length, const SystemAddress& target, bool broadcast);
    // Queues the pieces for one client, or with broadcast for every active
    // client but the target. False for no data, not started, an unassigned
    // target without broadcast, or no bytes.
    virtual bool SendList(const char** data, const unsigned int* lengths, int count,
                          const SystemAddress& target, bool broadcast);
    virtual bool ReceiveHasPackets();
    // Null when there is none or when not started; release with DeallocatePacket.
    virtual Packet* Receive();
    virtual void PushBackPacket(Packet* packet, bool pushAtHead);

    Packet* AllocatePacket(unsigned dataSize);
    void DeallocatePacket(Packet* packet);

    bool WasStarted() const;
    void CloseConnection(SystemAddress address);

    SystemAddress HasCompletedConnectionAttempt();
    SystemAddress HasFailedConnectionAttempt();
    SystemAddress HasNewIncomingConnection();
    SystemAddress HasLostConnection();

    // Copies active clients' addresses up to *count; *count becomes the
    // number of active clients.
    void GetConnectionList(SystemAddress* remoteSystems, unsigned short* count) const;
    unsigned short GetConnectionCount() const;
    unsigned int GetOutgoingDataBufferSize(SystemAddress address) const;

    void AttachPlugin(PluginInterface2* plugin);
    void DetachPlugin(PluginInterface2* plugin);

    // Before Start; silent by default.
    void SetLogger(LoggerInterface* logger) { this->logger.SetLoggerInterface(logger); }

    // Test seams: the incoming bound, the packets waiting, and how many
    // accepts have failed.
    void SetMaxIncomingPacketsForTesting(unsigned count) { maxIncomingPackets.store(count); }
    unsigned GetIncomingPacketCountForTesting() { return incomingMessages.Size(); }
    uint32_t GetFailedAcceptsForTesting() const { return failedAccepts.load(); }

private:
    struct ConnectionAttempt;

    static void* UpdateThread(void* argument);
    static void* ConnectionAttemptThread(void* argument);
    void UpdateLoop();
    // Takes one waiting connection into a free slot (closed when none is
    // free); false when accept failed, backing off while descriptors run
    // out. `now` in steady ms.
    bool AcceptConnection(uint64_t now);
    // A connected non-blocking socket, or -1; gives up when Stop begins.
    int SocketConnect(const SystemAddress& target) const;
    // Stores a connected socket in a reserved slot or frees the slot.
    bool FinishConnect(unsigned short slot, const SystemAddress& address, int socket);
    void PushAddress(DataStructures::ThreadsafeAllocatingQueue<SystemAddress>& queue,
                     const SystemAddress& address);
    static SystemAddress PopAddress(DataStructures::ThreadsafeAllocatingQueue<SystemAddress>& queue);
    int ReserveSlot();
    void CreateListenSocket(unsigned short port, unsigned short backlog, const char* bindAddress);
    void ReleaseStoppedState();
    bool IsStarted() const { return startCount.load() > 0; }

    DataStructures::List<PluginInterface2*> plugins;
    std::atomic<uint32_t> startCount{0};
    // Update threads running (0 or 1) and connection attempts in progress.
    std::atomic<uint32_t> runningThreads{0};
    std::atomic<uint32_t> connectionAttempts{0};
    int listenSocket = -1;
    DataStructures::Queue<Packet*> pushedAtHead;
    DataStructures::Queue<Packet*> pushedAtTail;
    RemoteClient* remoteClients = nullptr;
    unsigned short remoteClientsLength = 0;
    DataStructures::ThreadsafeAllocatingQueue<Packet> incomingMessages;
    DataStructures::ThreadsafeAllocatingQueue<SystemAddress> newIncomingConnections;
    DataStructures::ThreadsafeAllocatingQueue<SystemAddress> lostConnections;
    // Addresses of finished connection attempts, handed from the attempt's
    // thread to the application's.
    class AttemptQueue {
    public:
        void Push(const SystemAddress& address);
        // UNASSIGNED_SYSTEM_ADDRESS when empty.
        SystemAddress Pop();
        void Clear();

    private:
        SimpleMutex mutex;
        DataStructures::Queue<SystemAddress> queue GUARDED_BY(mutex);
    };
    AttemptQueue completedConnectionAttempts;
    AttemptQueue failedConnectionAttempts;
    int threadPriority = 1000;
    LoggerWrapper logger;
    std::atomic<unsigned> maxIncomingPackets{MAX_INCOMING_PACKETS};
    // Update thread: no accept before this time (ms); warned for the current run of failures.
    uint64_t acceptResumeTime = 0;
    bool acceptBackoffWarned = false;
    std::atomic<uint32_t> failedAccepts{0};
};

}  // namespace MorviaRudp
