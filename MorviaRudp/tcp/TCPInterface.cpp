/*
 * Implements the application's side of a TCP endpoint: starting and stopping, queueing outgoing
 * bytes, and handing out packets and connection events. Start builds the client table before the
 * update thread runs; Stop waits for the threads before it frees the table. Sends only append to a
 * client's buffer, while received packets and connection events wait in queues until the
 * application polls for them. Those polls are also where plugins get their callbacks, on the
 * caller's thread. startCount tells whether the interface accepts work, and runningThreads whether
 * the update thread is alive.
 */
#include "MorviaRudp/tcp/TCPInterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/sockets/SocketLayer.h"
#include "MorviaRudp/strings/StringCompressor.h"
#include "MorviaRudp/strings/StringTable.h"
#include "MorviaRudp/tcp/RemoteClient.h"
#include "MorviaRudp/threading/RudpThread.h"
#include "MorviaRudp/types/PluginInterface2.h"

namespace MorviaRudp {

namespace {

// Must equal the default priority argument of Start in the header; Start replaces it with
// DEFAULT_THREAD_PRIORITY.
constexpr int DEFAULT_PRIORITY_REQUEST = -99999;
constexpr int DEFAULT_THREAD_PRIORITY = 1000;
// Sleep in ms between Stop's looks at the thread counters.
constexpr unsigned STOP_POLL_MS = 15;

}  // namespace

TCPInterface* TCPInterface::GetInstance() {
    return peermemory::New<TCPInterface>(__FILE__, __LINE__);
}

void TCPInterface::DestroyInstance(TCPInterface* instance) {
    if (instance == nullptr) {
        return;
    }
    // The hooks need the address of the whole object, which may differ from instance when a
    // derived class is destroyed through this base. The cast uses run-time type information, so it
    // has to come before the destructor.
    void* block = dynamic_cast<void*>(instance);
    instance->~TCPInterface();
    GetFree_Ex()(block, __FILE__, __LINE__);
}

// Holds a reference to both string singletons for the life of the object, started or not. Their
// counts are plain integers, so interfaces must be created and destroyed by one thread at a time.
TCPInterface::TCPInterface() {
    StringCompressor::AddReference();
    StringTable::AddReference();
}

// Stop calls the attached plugins, so a plugin must outlive this object or be detached first.
TCPInterface::~TCPInterface() {
    Stop();
    peermemory::DeleteArray(remoteClients, remoteClientsLength, __FILE__, __LINE__);
    remoteClients = nullptr;
    StringCompressor::RemoveReference();
    StringTable::RemoveReference();
}

bool TCPInterface::Start(unsigned short port, unsigned short maxIncomingConnections,
                         unsigned short maxConnections, int priority, unsigned short,
                         const char* bindAddress) {
    if (IsStarted()) {
        return false;
    }
    // The default argument -99999 becomes 1000; other values pass through unchanged.
    threadPriority = priority == DEFAULT_PRIORITY_REQUEST ? DEFAULT_THREAD_PRIORITY : priority;
    ++startCount;

    // For example, limits of 8 incoming and 0 total give 8 slots, and 0 and 0 give 1.
    unsigned short tableSize = maxConnections != 0 ? maxConnections : maxIncomingConnections;
    if (tableSize == 0) {
        tableSize = 1;
    }
    remoteClients = peermemory::NewArray<RemoteClient>(tableSize, __FILE__, __LINE__);
    if (remoteClients == nullptr) {
        return false;
    }
    remoteClientsLength = tableSize;

    // Stays -1 when no incoming connections are wanted or the listening socket cannot be made;
    // Start goes on either way.
    listenSocket = -1;
    if (maxIncomingConnections > 0) {
        CreateListenSocket(port, maxIncomingConnections, bindAddress);
    }
    // Created after the table and the listening socket, so both are in place when the thread
    // begins.
    if (RudpThread::Create(&TCPInterface::UpdateThread, this, threadPriority, nullptr) != 0) {
        return false;
    }
    // Waits until the update thread counts as running, so WasStarted holds by the time plugins
    // hear of the startup.
    while (runningThreads.load() == 0) {
        RudpSleep(0);
    }
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        plugins[i]->OnRudpPeerStartup();
    }
    return true;
}

void TCPInterface::CreateListenSocket(unsigned short port, unsigned short backlog, const char* bindAddress) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSocket == -1) {
        return;
    }
    SocketLayer::SetSocketOptions(listenSocket, false, false);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port and address are stored in network byte order. A null or empty bind address listens on
    // all IPv4 interfaces.
    local.sin_port = htons(port);
    local.sin_addr.s_addr =
        bindAddress != nullptr && bindAddress[0] != '\0' ? inet_addr(bindAddress) : htonl(INADDR_ANY);
    // A socket that is not listening reports a hang-up to every poll, which
    // would keep the update thread from ever resting: keep none instead.
    if (bind(listenSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(listenSocket, backlog) != 0) {
        close(listenSocket);
        listenSocket = -1;
    }
}

void TCPInterface::Stop() {
    // Plugins are told on each call, even when the interface is not started, so their handler must
    // tolerate repeats. They run before anything is torn down.
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        plugins[i]->OnRudpPeerShutdown();
    }
    if (!IsStarted()) {
        return;
    }
    // Start refuses while the count is above 0, so this takes it from 1 to 0. From here on
    // SendList, Receive and CloseConnection turn callers away.
    --startCount;
    // The update thread and every attempt see the stopped state within one
    // poll period; nothing below runs under them.
    while (runningThreads.load() != 0 || connectionAttempts.load() != 0) {
        RudpSleep(STOP_POLL_MS);
    }
    if (listenSocket != -1) {
        shutdown(listenSocket, SHUT_RDWR);
        close(listenSocket);
        listenSocket = -1;
    }
    for (unsigned short i = 0; i < remoteClientsLength; ++i) {
        SimpleMutexGuard guard(remoteClients[i].isActiveMutex);
        if (remoteClients[i].socket != -1) {
            close(remoteClients[i].socket);
            // Marks the slot as having no socket, so the descriptor is not closed a second time.
            remoteClients[i].socket = -1;
        }
    }
    // Must follow the wait above, since the update thread and the connection attempts work on
    // these slots.
    peermemory::DeleteArray(remoteClients, remoteClientsLength, __FILE__, __LINE__);
    remoteClients = nullptr;
    remoteClientsLength = 0;
    ReleaseStoppedState();
}

// Empties the queues so that a later Start does not deliver packets or events of the previous run.
// Called by Stop once the threads are gone.
void TCPInterface::ReleaseStoppedState() {
    // Received packets go back to the pool one by one: packets the
    // application still holds stay valid until it releases them.
    while (Packet* packet = incomingMessages.Pop()) {
        DeallocatePacket(packet);
    }
    for (auto* queue : {&newIncomingConnections, &lostConnections}) {
        while (SystemAddress* entry = queue->Pop()) {
            // Entries belong to the queue's own pool, so they go back to the queue they were
            // popped from.
            queue->Deallocate(entry, __FILE__, __LINE__);
        }
    }
    completedConnectionAttempts.Clear();
    failedConnectionAttempts.Clear();
    while (!pushedAtHead.IsEmpty()) {
        DeallocatePacket(pushedAtHead.Pop());
    }
    while (!pushedAtTail.IsEmpty()) {
        DeallocatePacket(pushedAtTail.Pop());
    }
}

bool TCPInterface::Send(const char* data, unsigned int length, const SystemAddress& target, bool broadcast) {
    return SendList(&data, &length, 1, target, broadcast);
}

bool TCPInterface::SendList(const char** data, const unsigned int* lengths, int count,
                            const SystemAddress& target, bool broadcast) {
    // An unassigned target is valid only for a broadcast, where the target names the client to
    // leave out.
    if (data == nullptr || lengths == nullptr || count < 1 || !IsStarted() ||
        (target == UNASSIGNED_SYSTEM_ADDRESS && !broadcast)) {
        return false;
    }
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += lengths[i];
    }
    if (total == 0) {
        return false;
    }
    if (broadcast) {
        for (unsigned short i = 0; i < remoteClientsLength; ++i) {
            if (remoteClients[i].isActive && remoteClients[i].systemAddress != target) {
                remoteClients[i].SendOrBuffer(data, lengths, count);
            }
        }
        return true;
    }
    // systemIndex is a shortcut to the slot. The address is compared as well, because the slot may
    // hold another client by now; on a mismatch the loop below searches the table.
    if (target.systemIndex < remoteClientsLength &&
        remoteClients[target.systemIndex].systemAddress == target) {
        remoteClients[target.systemIndex].SendOrBuffer(data, lengths, count);
        return true;
    }
    for (unsigned short i = 0; i < remoteClientsLength; ++i) {
        if (remoteClients[i].isActive && remoteClients[i].systemAddress == target) {
            remoteClients[i].SendOrBuffer(data, lengths, count);
        }
    }
    // True means that the request was valid, not that bytes were sent: a target that matches no
    // active client also ends here.
    return true;
}

bool TCPInterface::ReceiveHasPackets() {
    return !pushedAtHead.IsEmpty() || !incomingMessages.IsEmpty() || !pushedAtTail.IsEmpty();
}

Packet* TCPInterface::Receive() {
    // Plugins get their update before the started test, so they keep running while the interface
    // is stopped, as long as Receive is called.
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        plugins[i]->Update();
    }
    if (!IsStarted()) {
        return nullptr;
    }
    Packet* packet = nullptr;
    // Packets pushed back at the head come first, then received ones, then those pushed back at
    // the tail. A tail packet thus waits until no received packet is left.
    if (!pushedAtHead.IsEmpty()) {
        packet = pushedAtHead.Pop();
    } else if ((packet = incomingMessages.Pop()) == nullptr && !pushedAtTail.IsEmpty()) {
        packet = pushedAtTail.Pop();
    }
    if (packet == nullptr) {
        return nullptr;
    }
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        const PluginReceiveResult result = plugins[i]->OnReceive(packet);
        // The plugin has taken the packet over and must release it. Later plugins do not see it,
        // and the null result does not mean that the queues are empty.
        if (result == RR_STOP_PROCESSING) {
            return nullptr;
        }
        if (result == RR_STOP_PROCESSING_AND_DEALLOCATE) {
            DeallocatePacket(packet);
            return nullptr;
        }
    }
    return packet;
}

// Ownership returns to the interface until Receive hands the packet out again or Stop releases it.
void TCPInterface::PushBackPacket(Packet* packet, bool pushAtHead) {
    if (packet == nullptr) {
        return;
    }
    (pushAtHead ? pushedAtHead : pushedAtTail).Push(packet, __FILE__, __LINE__);
}

Packet* TCPInterface::AllocatePacket(unsigned dataSize) {
    return AllocateHookPacket(dataSize, false, __FILE__, __LINE__);
}

// Takes both kinds of packet: deleteData selects between the receive pool and a separate
// allocation from the hooks. The data bytes are freed first in either case.
void TCPInterface::DeallocatePacket(Packet* packet) {
    if (packet == nullptr) {
        return;
    }
    peermemory::FreeBytes(packet->data, __FILE__, __LINE__);
    // Keeps the record from carrying a pointer to freed bytes back to the pool or into its
    // destructor.
    packet->data = nullptr;
    if (packet->deleteData) {
        // Received packets are records of the pool.
        incomingMessages.Deallocate(packet, __FILE__, __LINE__);
    } else {
        packet->~Packet();
        rudpFree_Ex(packet, __FILE__, __LINE__);
    }
}

// Looks at the thread, not at startCount, so it can still be true while Stop waits for the update
// thread to end.
bool TCPInterface::WasStarted() const {
    return runningThreads.load() > 0;
}

void TCPInterface::CloseConnection(SystemAddress address) {
    if (!IsStarted() || address == UNASSIGNED_SYSTEM_ADDRESS) {
        return;
    }
    // Plugins are told before the lookup, so they get the callback even when no client has this
    // address.
    for (unsigned i = 0; i < plugins.Size(); ++i) {
        plugins[i]->OnClosedConnection(address, UNASSIGNED_RUDP_GUID, LCR_CLOSED_BY_USER);
    }
    if (address.systemIndex < remoteClientsLength &&
        remoteClients[address.systemIndex].systemAddress == address) {
        RemoteClient& client = remoteClients[address.systemIndex];
        SimpleMutexGuard guard(client.isActiveMutex);
        // Drops the bytes still waiting to be sent and closes the socket; a slot that is already
        // inactive is left unchanged. The guard provides the lock that SetActive requires.
        client.SetActive(false);
        return;
    }
    // Reached when the index in the address is out of range or its slot holds a different address.
    // The first active match is closed.
    for (unsigned short i = 0; i < remoteClientsLength; ++i) {
        RemoteClient& client = remoteClients[i];
        SimpleMutexGuard guard(client.isActiveMutex);
        if (client.isActive && client.systemAddress == address) {
            client.SetActive(false);
            return;
        }
    }
}

void TCPInterface::PushAddress(DataStructures::ThreadsafeAllocatingQueue<SystemAddress>& queue,
                               const SystemAddress& address) {
    SystemAddress* entry = queue.Allocate(__FILE__, __LINE__);
    // Without memory for the entry, the event is not queued.
    if (entry == nullptr) {
        return;
    }
    *entry = address;
    queue.Push(entry);
}

SystemAddress TCPInterface::PopAddress(DataStructures::ThreadsafeAllocatingQueue<SystemAddress>& queue) {
    SystemAddress* entry = queue.Pop();
    if (entry == nullptr) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    // Copied before the entry goes back to the pool, where it may be reused.
    const SystemAddress address = *entry;
    queue.Deallocate(entry, __FILE__, __LINE__);
    return address;
}

void TCPInterface::AttemptQueue::Push(const SystemAddress& address) {
    SimpleMutexGuard guard(mutex);
    queue.Push(address, __FILE__, __LINE__);
}

// The empty test and the pop share one lock, so no other thread can take the last entry between
// them.
SystemAddress TCPInterface::AttemptQueue::Pop() {
    SimpleMutexGuard guard(mutex);
    return queue.IsEmpty() ? UNASSIGNED_SYSTEM_ADDRESS : queue.Pop();
}

void TCPInterface::AttemptQueue::Clear() {
    SimpleMutexGuard guard(mutex);
    queue.Clear(__FILE__, __LINE__);
}

// Plugins learn of the connection here, when the application polls, and not when the attempt
// finishes. Without polling they are not told.
SystemAddress TCPInterface::HasCompletedConnectionAttempt() {
    const SystemAddress address = completedConnectionAttempts.Pop();
    if (address != UNASSIGNED_SYSTEM_ADDRESS) {
        for (unsigned i = 0; i < plugins.Size(); ++i) {
            plugins[i]->OnNewConnection(address, UNASSIGNED_RUDP_GUID, true);
        }
    }
    return address;
}

SystemAddress TCPInterface::HasFailedConnectionAttempt() {
    const SystemAddress address = failedConnectionAttempts.Pop();
    if (address != UNASSIGNED_SYSTEM_ADDRESS) {
        // Carries only the address and guid to the callbacks. It lives on this stack, so a plugin
        // must not keep the pointer.
        Packet packet;
        packet.systemAddress = address;
        packet.guid = UNASSIGNED_RUDP_GUID;
        for (unsigned i = 0; i < plugins.Size(); ++i) {
            plugins[i]->OnFailedConnectionAttempt(&packet, FCAR_CONNECTION_ATTEMPT_FAILED);
        }
    }
    return address;
}

// Each call takes at most one event; the application repeats it until it gets
// UNASSIGNED_SYSTEM_ADDRESS.
SystemAddress TCPInterface::HasNewIncomingConnection() {
    const SystemAddress address = PopAddress(newIncomingConnections);
    if (address != UNASSIGNED_SYSTEM_ADDRESS) {
        for (unsigned i = 0; i < plugins.Size(); ++i) {
            plugins[i]->OnNewConnection(address, UNASSIGNED_RUDP_GUID, true);
        }
    }
    return address;
}

// Reports the reason as a disconnection notification, whereas CloseConnection reports a close by
// the user, so plugins can tell the two apart.
SystemAddress TCPInterface::HasLostConnection() {
    const SystemAddress address = PopAddress(lostConnections);
    if (address != UNASSIGNED_SYSTEM_ADDRESS) {
        for (unsigned i = 0; i < plugins.Size(); ++i) {
            plugins[i]->OnClosedConnection(address, UNASSIGNED_RUDP_GUID, LCR_DISCONNECTION_NOTIFICATION);
        }
    }
    return address;
}

void TCPInterface::GetConnectionList(SystemAddress* remoteSystems, unsigned short* count) const {
    if (count == nullptr) {
        return;
    }
    unsigned short active = 0;
    for (unsigned short i = 0; i < remoteClientsLength; ++i) {
        if (!remoteClients[i].isActive) {
            continue;
        }
        // Counting goes on after the array is full: with room for 2 and 5 active clients, 2
        // addresses are copied and *count becomes 5. The caller must not read past its own
        // capacity. A null array only counts.
        if (remoteSystems != nullptr && active < *count) {
            remoteSystems[active] = remoteClients[i].systemAddress;
        }
        ++active;
    }
    *count = active;
}

// A snapshot: slots may change on other threads while the loop runs.
unsigned short TCPInterface::GetConnectionCount() const {
    unsigned short active = 0;
    for (unsigned short i = 0; i < remoteClientsLength; ++i) {
        if (remoteClients[i].isActive) {
            ++active;
        }
    }
    return active;
}

unsigned int TCPInterface::GetOutgoingDataBufferSize(SystemAddress address) const {
    // Takes only the buffer's lock, so it does not wait for a holder of isActiveMutex.
    const auto waiting = [](RemoteClient& client) {
        SimpleMutexGuard guard(client.outgoingDataMutex);
        return client.outgoingData.GetBytesWritten();
    };
    if (address.systemIndex < remoteClientsLength && remoteClients[address.systemIndex].isActive &&
        remoteClients[address.systemIndex].systemAddress == address) {
        return waiting(remoteClients[address.systemIndex]);
    }
    // Without a match at the indexed slot, the sizes of all active clients with this address are
    // added up; 0 when there are none.
    unsigned int total = 0;
    for (unsigned short i = 0; i < remoteClientsLength; ++i) {
        if (remoteClients[i].isActive && remoteClients[i].systemAddress == address) {
            total += waiting(remoteClients[i]);
        }
    }
    return total;
}

void TCPInterface::AttachPlugin(PluginInterface2* plugin) {
    // GetIndexOf yields Size() for an absent plugin, so anything else means it is already attached
    // and must not be called twice per event.
    if (plugin == nullptr || plugins.GetIndexOf(plugin) != plugins.Size()) {
        return;
    }
    plugins.Insert(plugin, __FILE__, __LINE__);
    // Set before OnAttach, so the plugin can already use the interface there. OnRudpPeerStartup is
    // not called for a plugin attached after Start.
    plugin->SetTCPInterface(this);
    plugin->OnAttach();
}

void TCPInterface::DetachPlugin(PluginInterface2* plugin) {
    if (plugin == nullptr) {
        return;
    }
    const unsigned index = plugins.GetIndexOf(plugin);
    if (index == plugins.Size()) {
        return;
    }
    // Runs while the plugin is still listed and its interface pointer is set; the pointer is
    // cleared last.
    plugin->OnDetach();
    plugins.RemoveAtIndexFast(index);
    plugin->SetTCPInterface(nullptr);
}

}  // namespace MorviaRudp
