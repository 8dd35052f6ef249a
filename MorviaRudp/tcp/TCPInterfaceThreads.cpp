// The update thread, connection attempts and the socket work under them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/tcp/RemoteClient.h"
#include "MorviaRudp/tcp/TCPInterface.h"
#include "MorviaRudp/threading/RudpThread.h"

namespace MorviaRudp {

namespace {

// Used both as the receive buffer and as the most that one pass copies out for sending, 1 MiB.
constexpr uint32_t WORK_BUFFER_BYTES = 1048576;
constexpr int POLL_TIMEOUT_MS = 30;
constexpr unsigned IDLE_SLEEP_MS = 30;
// How often a connection attempt looks at the stopped state.
constexpr int CONNECT_POLL_MS = 20;
constexpr int CONNECT_RECEIVE_BUFFER = 262144;

// EINTR counts as well: an interrupted call says nothing about the connection, and the next pass
// polls the socket again.
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// A steady clock, so that setting the system time neither shortens nor stretches the pause after a
// failed accept.
uint64_t SteadyMilliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// Carries the arguments of Connect to its thread. ConnectionAttemptThread frees it; Connect does
// so only when no thread was started.
struct TCPInterface::ConnectionAttempt {
    TCPInterface* owner = nullptr;
    SystemAddress address;
    unsigned short slot = 0;
};

void* TCPInterface::UpdateThread(void* argument) {
    static_cast<TCPInterface*>(argument)->UpdateLoop();
    return nullptr;
}

// Each pass builds a fresh poll set from the slots, waits, then accepts at most one connection and
// serves each ready client: receive first, then send, then report it if lost. Sockets and queues
// are looked at before the wait, so anything added meanwhile is noticed in the next pass.
void TCPInterface::UpdateLoop() {
    char* buffer = static_cast<char*>(rudpMalloc_Ex(WORK_BUFFER_BYTES, __FILE__, __LINE__));
    // One entry for the listening socket and one per slot; the table does
    // not change while this thread runs.
    const unsigned capacity = remoteClientsLength + 1u;
    pollfd* fds = peermemory::NewArray<pollfd>(capacity, __FILE__, __LINE__);
    unsigned short* slotOf = peermemory::NewArray<unsigned short>(capacity, __FILE__, __LINE__);
    if (buffer == nullptr || fds == nullptr || slotOf == nullptr) {
        // Stop still finds a running thread to wait for.
        ++runningThreads;
        while (IsStarted()) {
            RudpSleep(IDLE_SLEEP_MS);
        }
    } else {
        // Connect refuses to work while this count is 0, so it rises only once the buffers are
        // known to be there.
        ++runningThreads;
    }

    while (IsStarted() && fds != nullptr && buffer != nullptr && slotOf != nullptr) {
        const uint64_t now = SteadyMilliseconds();
        // While the application leaves this many packets unread, nothing is
        // received: the bytes wait in the sockets.
        const bool full = incomingMessages.Size() >= maxIncomingPackets.load();
        // During the pause after a failed accept the listening socket is left out of the set,
        // while the clients are still served.
        const bool listening = listenSocket != -1 && now >= acceptResumeTime;
        nfds_t count = 0;
        if (listening) {
            fds[count].fd = listenSocket;
            fds[count].events = POLLIN;
            fds[count].revents = 0;
            ++count;
        }
        for (unsigned short i = 0; i < remoteClientsLength; ++i) {
            RemoteClient& client = remoteClients[i];
            SimpleMutexGuard guard(client.isActiveMutex);
            // A slot reserved by a pending connect is already active but has no socket yet;
            // FinishConnect supplies it later.
            if (client.isActive && client.socket != -1) {
                short events = full ? 0 : POLLIN;
                {
                    // Taken inside isActiveMutex here and in the send step below. Code that needs
                    // both must keep this order or it can deadlock.
                    SimpleMutexGuard outgoingGuard(client.outgoingDataMutex);
                    if (client.outgoingData.GetBytesWritten() > 0) {
                        events |= POLLOUT;
                    }
                }
                // With the queue full and nothing to send, the client is left out of the poll
                // altogether.
                if (events != 0) {
                    fds[count].fd = client.socket;
                    fds[count].events = events;
                    fds[count].revents = 0;
                    // Runs parallel to fds. When listening, entry 0 belongs to the listening
                    // socket and its slotOf is never set, so the client loop starts at 1.
                    slotOf[count] = i;
                    ++count;
                }
            }
        }

        const int ready = poll(fds, count, POLL_TIMEOUT_MS);
        // Nothing happened or poll failed. An idle pass thus lasts about 60 ms: 30 in poll and 30
        // asleep.
        if (ready <= 0) {
            RudpSleep(IDLE_SLEEP_MS);
            continue;
        }

        // A pass that moves nothing rests, so a socket that keeps reporting
        // an event it cannot act on (a hang-up while full) never spins.
        bool progressed = false;
        nfds_t first = 0;
        if (listening) {
            first = 1;
            if ((fds[0].revents & POLLIN) != 0) {
                // Runs before any slot is locked here, because AcceptConnection locks the slots
                // itself.
                progressed = AcceptConnection(now);
            }
        }

        for (nfds_t n = first; n < count; ++n) {
            if (fds[n].revents == 0) {
                continue;
            }
            RemoteClient& client = remoteClients[slotOf[n]];
            SimpleMutexGuard guard(client.isActiveMutex);
            // Closed (and perhaps reused) since the poll: not this socket any more.
            if (!client.isActive || client.socket != fds[n].fd) {
                continue;
            }
            bool lost = (fds[n].revents & (POLLERR | POLLNVAL)) != 0;
            // A hang-up is read like data, since bytes may still wait in front of the end of the
            // stream; Recv then returns 0 once they are used up. While full, it is left for a
            // later pass.
            if (!lost && !full && (fds[n].revents & (POLLIN | POLLHUP)) != 0) {
                progressed = true;
                // One read becomes one packet. TCP keeps no message boundaries, so a packet may
                // hold part of what the other side sent, or several sends together.
                const int received = client.Recv(buffer, static_cast<int>(WORK_BUFFER_BYTES));
                if (received > 0) {
                    Packet* packet = incomingMessages.Allocate(__FILE__, __LINE__);
                    // The extra byte holds a terminating zero that length does not count: 5
                    // received bytes take 6, with length 5 and bitSize 40.
                    unsigned char* bytes = static_cast<unsigned char*>(
                        rudpMalloc_Ex(static_cast<size_t>(received) + 1, __FILE__, __LINE__));
                    if (packet != nullptr && bytes != nullptr) {
                        std::memcpy(bytes, buffer, static_cast<size_t>(received));
                        bytes[received] = 0;
                        packet->data = bytes;
                        packet->length = static_cast<uint32_t>(received);
                        packet->bitSize = static_cast<uint32_t>(received) * 8;
                        packet->systemAddress = client.systemAddress;
                        packet->guid = UNASSIGNED_RUDP_GUID;
                        packet->deleteData = true;
                        packet->wasGeneratedLocally = false;
                        incomingMessages.Push(packet);
                    } else {
                        notifyOutOfMemory(__FILE__, __LINE__);
                        peermemory::FreeBytes(bytes, __FILE__, __LINE__);
                        if (packet != nullptr) {
                            incomingMessages.Deallocate(packet, __FILE__, __LINE__);
                        }
                    }
                } else if (received == 0 || !WouldBlock(errno)) {
                    lost = true;
                }
            }
            if (!lost && (fds[n].revents & POLLOUT) != 0) {
                SimpleMutexGuard outgoingGuard(client.outgoingDataMutex);
                const uint32_t waiting = client.outgoingData.GetBytesWritten();
                uint32_t contiguous = 0;
                const char* run = client.outgoingData.PeekContiguousBytes(&contiguous);
                uint32_t toSend = contiguous;
                // The queued bytes lie in two runs, so they are joined in the work buffer to go
                // out in one send. With 300 waiting and 100 contiguous, all 300 are copied; if
                // Send takes 120, the offset moves by 120 and 180 stay queued. The buffer is free
                // for this because received bytes were already copied into their packet.
                if (contiguous < waiting && contiguous < WORK_BUFFER_BYTES) {
                    toSend = waiting < WORK_BUFFER_BYTES ? waiting : WORK_BUFFER_BYTES;
                    client.outgoingData.ReadBytes(buffer, toSend, true);
                    run = buffer;
                }
                if (toSend > 0) {
                    const int sent = client.Send(run, toSend);
                    // A send that fails or takes nothing leaves the data queued and does not by
                    // itself count as a lost connection.
                    if (sent > 0) {
                        client.outgoingData.IncrementReadOffset(static_cast<uint32_t>(sent));
                        progressed = true;
                    }
                }
            }
            if (lost) {
                // Reported and released under the slot's mutex, so no new connection can take the
                // slot and replace the address in between.
                PushAddress(lostConnections, client.systemAddress);
                client.SetActive(false);
                progressed = true;
            }
        }
        if (!progressed) {
            RudpSleep(IDLE_SLEEP_MS);
        }
    }

    peermemory::DeleteArray(slotOf, capacity, __FILE__, __LINE__);
    peermemory::DeleteArray(fds, capacity, __FILE__, __LINE__);
    peermemory::FreeBytes(buffer, __FILE__, __LINE__);
    // The last touch of this object: Stop may free it right after.
    --runningThreads;
}

// Takes one connection from the listening socket and puts it in the lowest free slot. Returns true
// even if no slot was free and the connection was closed, because the queue did move and the
// update loop should go on without resting.
bool TCPInterface::AcceptConnection(uint64_t now) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const int accepted =
        accept4(listenSocket, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The connection stays queued in the kernel; polling again at
            // once would only fail again.
            ++failedAccepts;
            acceptResumeTime = now + ACCEPT_BACKOFF_MS;
            // Warns once per run of failures; the next successful accept arms the warning again.
            if (!acceptBackoffWarned) {
                acceptBackoffWarned = true;
                logger.Warning("accept failed (errno %d, out of descriptors), trying again every %u ms",
                               error, ACCEPT_BACKOFF_MS);
            }
        }
        return false;
    }
    acceptBackoffWarned = false;
    bool placed = false;
    for (unsigned short i = 0; i < remoteClientsLength && !placed; ++i) {
        RemoteClient& client = remoteClients[i];
        SimpleMutexGuard guard(client.isActiveMutex);
        if (!client.isActive) {
            // Socket and address are filled in before the slot is made active and its address
            // announced, all under one lock, so others that lock the slot never see it half set.
            client.socket = accepted;
            client.systemAddress.address.sin_addr = from.sin_addr;
            // The port arrives from the kernel in network order and is handed on without swapping.
            client.systemAddress.SetPortNetworkOrder(from.sin_port);
            client.systemAddress.systemIndex = i;
            client.SetActive(true);
            PushAddress(newIncomingConnections, client.systemAddress);
            placed = true;
        }
    }
    if (!placed) {
        close(accepted);
    }
    return true;
}

// Marks a free slot active without a socket, which keeps AcceptConnection and other Connect calls
// away from it. The caller must end the reservation through FinishConnect. Returns -1 when all
// slots are taken.
int TCPInterface::ReserveSlot() {
    for (unsigned short i = 0; i < remoteClientsLength; ++i) {
        RemoteClient& client = remoteClients[i];
        SimpleMutexGuard guard(client.isActiveMutex);
        if (!client.isActive) {
            client.SetActive(true);
            return i;
        }
    }
    return -1;
}

// Reserves a slot, then connects on this thread when block is set, or on a thread of its own. Only
// the blocking form can return the address; the other returns the unassigned address even when the
// attempt has started, and the outcome arrives in the completed or failed queue. A call refused
// before it has a slot is reported in neither queue.
SystemAddress TCPInterface::Connect(const char* host, unsigned short remotePort, bool block, unsigned short,
                                    const char*) {
    // Counted before the started state is read, so Stop either sees this
    // attempt or this attempt sees Stop.
    ++connectionAttempts;
    if (!IsStarted() || runningThreads.load() == 0 || host == nullptr) {
        --connectionAttempts;
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    const int slot = ReserveSlot();
    if (slot < 0) {
        --connectionAttempts;
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    SystemAddress address;
    if (!address.FromStringExplicitPort(host, remotePort)) {
        // Still reported under the port it was meant for.
        address = UNASSIGNED_SYSTEM_ADDRESS;
        address.SetPortHostOrder(remotePort);
    }
    address.systemIndex = static_cast<uint16_t>(slot);

    if (block) {
        // An IP address of 0 counts as no target: no socket is opened and the attempt ends as
        // failed.
        const int socket = address.address.sin_addr.s_addr != 0 ? SocketConnect(address) : -1;
        const bool connected = FinishConnect(static_cast<unsigned short>(slot), address, socket);
        --connectionAttempts;
        return connected ? address : UNASSIGNED_SYSTEM_ADDRESS;
    }

    ConnectionAttempt* attempt = peermemory::New<ConnectionAttempt>(__FILE__, __LINE__);
    if (attempt != nullptr) {
        attempt->owner = this;
        attempt->address = address;
        attempt->slot = static_cast<unsigned short>(slot);
        // Once the thread has started, it owns the attempt and lowers connectionAttempts itself,
        // so neither may be touched here again.
        if (RudpThread::Create(&TCPInterface::ConnectionAttemptThread, attempt, threadPriority, nullptr) ==
            0) {
            return UNASSIGNED_SYSTEM_ADDRESS;
        }
        peermemory::Delete(attempt, __FILE__, __LINE__);
    }
    // Without memory or a thread the attempt still ends like any other failure: the slot is
    // released and the address goes to the failed queue.
    FinishConnect(static_cast<unsigned short>(slot), address, -1);
    --connectionAttempts;
    return UNASSIGNED_SYSTEM_ADDRESS;
}

// Copies the fields out and frees the attempt first, so nothing is left to clean up after the
// connect, which may take long.
void* TCPInterface::ConnectionAttemptThread(void* argument) {
    ConnectionAttempt* attempt = static_cast<ConnectionAttempt*>(argument);
    TCPInterface* owner = attempt->owner;
    const SystemAddress address = attempt->address;
    const unsigned short slot = attempt->slot;
    peermemory::Delete(attempt, __FILE__, __LINE__);

    const int socket = address.address.sin_addr.s_addr != 0 ? owner->SocketConnect(address) : -1;
    owner->FinishConnect(slot, address, socket);
    // The last touch of the owner: Stop may free it right after.
    --owner->connectionAttempts;
    return nullptr;
}

// Ends every attempt that got a slot, and takes ownership of the socket, which is -1 on failure.
// Success hands the socket to the slot; otherwise it is closed and the slot released. The result
// is queued after the slot's mutex has been let go.
bool TCPInterface::FinishConnect(unsigned short slot, const SystemAddress& address, int socket) {
    RemoteClient& client = remoteClients[slot];
    bool connected;
    {
        SimpleMutexGuard guard(client.isActiveMutex);
        // The started state is read again because Stop may have come while the connect was under
        // way.
        connected = socket != -1 && IsStarted();
        if (connected) {
            // The slot is already active, so from here on the update loop polls this socket.
            client.socket = socket;
            client.systemAddress = address;
        } else {
            if (socket != -1) {
                close(socket);
            }
            client.SetActive(false);
        }
    }
    if (connected) {
        completedConnectionAttempts.Push(address);
    } else {
        failedConnectionAttempts.Push(address);
    }
    return connected;
}

// Returns a connected, non-blocking socket that the caller owns, or -1 with nothing left open.
int TCPInterface::SocketConnect(const SystemAddress& target) const {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket == -1) {
        return -1;
    }
    const int receiveBuffer = CONNECT_RECEIVE_BUFFER;
    // Set before connecting, since TCP agrees on its window scaling during the handshake. A
    // refusal is ignored: the connection works with the default size.
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = target.address.sin_addr;
    remote.sin_port = htons(target.GetPort());
    if (connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        return socket;
    }
    // With these two errors the connect carries on in the background; any other is final.
    if (errno != EINPROGRESS && errno != EINTR) {
        close(socket);
        return -1;
    }
    pollfd pending{};
    pending.fd = socket;
    pending.events = POLLOUT;
    // Has no time limit of its own: it ends when the system reports an outcome or, within about 20
    // ms, when the interface is stopped.
    for (;;) {
        if (!IsStarted()) {
            close(socket);
            return -1;
        }
        pending.revents = 0;
        const int ready = poll(&pending, 1, CONNECT_POLL_MS);
        if (ready < 0 && errno != EINTR) {
            close(socket);
            return -1;
        }
        if (ready > 0) {
            break;
        }
    }
    // The outcome of a non-blocking connect is in SO_ERROR.
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

}  // namespace MorviaRudp
