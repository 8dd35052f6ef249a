/*
 * Creates and destroys peers in memory from the allocation hooks, and opens and closes their
 * sockets. Startup binds one socket per descriptor and collects them in socketList; `active`
 * becomes true only once all are bound, and a failure on the way releases those already opened.
 * Shutdown clears `active` and releases the list, after which Startup can run again. The peer owns
 * the sockets, so pointers obtained from it must not be used after Shutdown.
 */
#include "MorviaRudp/minimal/RudpPeer.h"

#include <new>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/sockets/RS2_Berkley.h"

namespace MorviaRudp {

RudpPeerInterface* RudpPeerInterface::GetInstance() {
    void* memory = rudpMalloc_Ex(sizeof(RudpPeer), __FILE__, __LINE__);
    if (memory == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return nullptr;
    }
    return new (memory) RudpPeer();
}

void RudpPeerInterface::DestroyInstance(RudpPeerInterface* peer) {
    if (peer == nullptr) {
        return;
    }
    // Finds the start of the complete object, the address the allocation hook returned, even if
    // the interface part lies elsewhere in it. This has to come before the destructor, since the
    // cast needs a live object.
    void* block = dynamic_cast<void*>(peer);
    peer->~RudpPeerInterface();
    rudpFree_Ex(block, __FILE__, __LINE__);
}

RudpPeer::~RudpPeer() {
    Shutdown(0, 0, LOW_PRIORITY);
}

StartupResult RudpPeer::Startup(unsigned int maxConnections, SocketDescriptor* descriptors,
                                unsigned int descriptorCount, RudpGUID guid, int threadPriority,
                                const threading::IRudpThreadFactory* factory) {
    if (active) {
        return STARTUP_ALREADY_ACTIVE;
    }
    // The unassigned value means that the caller supplies no identifier, and myGuid stays as it
    // is. Zero is refused.
    if (guid != UNASSIGNED_RUDP_GUID) {
        if (guid.value == 0) {
            return STARTUP_GUID_FAILED;
        }
        myGuid = guid;
    }
    threadFactory = factory;
    if (descriptors == nullptr || descriptorCount == 0) {
        return STARTUP_NO_DESCRIPTORS;
    }
    if (maxConnections == 0) {
        return STARTUP_NO_CONNECTIONS;
    }
    DerefAllSockets();

    const int priority = threadPriority == -99999 ? 1000 : threadPriority;
    for (unsigned int i = 0; i < descriptorCount; ++i) {
        const SocketDescriptor& descriptor = descriptors[i];
        RudpSocket2* socket = RudpSocket2Allocator::AllocRS2();
        if (socket == nullptr) {
            DerefAllSockets();
            return STARTUP_BIND_FAILED;
        }
        socket->SetUserConnectionSocketIndex(i);

        RS2_BerkleyBindParameters parameters;
        parameters.port = descriptor.port;
        parameters.hostAddress = descriptor.hostAddress;
        parameters.addressFamily = static_cast<unsigned short>(descriptor.socketFamily);
        parameters.type = SOCK_DGRAM;
        parameters.protocol = static_cast<int>(descriptor.extraSocketOptions);
        parameters.nonBlockingSocket = false;
        parameters.setBroadcast = 1;
        parameters.setIPHdrIncl = 0;
        parameters.doNotFragment = 0;
        parameters.pollingThreadPriority = priority;
        parameters.eventHandler = nullptr;
        parameters.remotePort = descriptor.remotePort;

        IRS2_Berkley* berkley = dynamic_cast<IRS2_Berkley*>(socket);
        // Starts as a bind failure, so a socket that is not an IRS2_Berkley is reported that way
        // without a Bind call.
        int bound = 2;
        if (descriptor.socketFamily != AF_INET) {
            bound = 1;
        } else if (berkley != nullptr) {
            bound = berkley->Bind(&parameters, __FILE__, __LINE__);
        }
        if (bound != 0) {
            // This socket is not in socketList yet, so it is released separately. If the third of
            // three descriptors fails, this frees the third and DerefAllSockets the first two.
            RudpSocket2Allocator::DeallocRS2(socket);
            DerefAllSockets();
            return bound == 1   ? STARTUP_FAMILY_UNSUPPORTED
                   : bound == 3 ? STARTUP_SELF_TEST_FAILED
                                : STARTUP_BIND_FAILED;
        }
        socketList.Insert(socket, __FILE__, __LINE__);
    }
    active = true;
    return STARTUP_OK;
}

void RudpPeer::Shutdown(unsigned int, unsigned char, PacketPriority) {
    active = false;
    DerefAllSockets();
}

// Only the unassigned address selects a socket, the one from the first descriptor; a specific
// target gives null.
RudpSocket2* RudpPeer::GetSocket(const SystemAddress target) {
    if (!active || socketList.Size() == 0 || target != UNASSIGNED_SYSTEM_ADDRESS) {
        return nullptr;
    }
    return socketList[0];
}

void RudpPeer::GetSockets(DataStructures::List<RudpSocket2*>& sockets) {
    sockets.Clear(false, __FILE__, __LINE__);
    if (active) {
        sockets = socketList;
    }
}

// Empties the caller's list only; the sockets stay open and belong to the peer.
void RudpPeer::ReleaseSockets(DataStructures::List<RudpSocket2*>& sockets) {
    sockets.Clear(false, __FILE__, __LINE__);
}

void RudpPeer::DerefAllSockets() {
    for (unsigned int i = 0; i < socketList.Size(); ++i) {
        RudpSocket2Allocator::DeallocRS2(socketList[i]);
    }
    // Clearing the list keeps a second pass, such as the destructor after an explicit Shutdown,
    // from releasing the same sockets twice.
    socketList.Clear(false, __FILE__, __LINE__);
}

}  // namespace MorviaRudp
