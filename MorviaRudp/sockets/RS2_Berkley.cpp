/*
 * Opens and binds an IPv4 socket, sends on it and runs its receive loop. Bind proves the socket by
 * sending four zero bytes to its own address, and only then is the binding recorded. The receive
 * thread copies datagrams into structures obtained from eventHandler and passes them on. It shares
 * endThreads and activeRecvLoops with BlockOnStopRecvPollingThread, which must return before the
 * object is destroyed, because the loop uses the object to its end.
 */
#include "MorviaRudp/sockets/RS2_Berkley.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "MorviaRudp/sockets/SocketLayer.h"
#include "MorviaRudp/threading/RudpThread.h"
#include "MorviaRudp/threading/RudpTime.h"

namespace MorviaRudp {
namespace {

constexpr int ZERO_SEND_RETRIES = 8;
constexpr unsigned int WAKE_UP_RESEND_MS = 30;
// Datagrams taken by one read of the receive loop.
constexpr unsigned int RECV_BATCH = 16;

}  // namespace

// Tries a real bind on a temporary socket, which closes on return. The result 2 stands for any
// failure to create or bind the socket, host text that can't be parsed included; a failed test
// send gives 3 and does not count as in use.
bool IRS2_Berkley::IsPortInUse(unsigned short port, const char* hostAddress, unsigned short addressFamily,
                               int type) {
    RS2_BerkleyBindParameters parameters;
    parameters.port = port;
    parameters.hostAddress = hostAddress;
    parameters.addressFamily = addressFamily;
    parameters.type = type;
    RS2_Linux probe;
    return probe.Bind(&parameters, __FILE__, __LINE__) == 2;
}

RS2_Berkley::RS2_Berkley()
    : nativeSocket(-1), activeRecvLoops(0), endThreads(false), socketLayerOverride(nullptr) {}

RS2_Berkley::~RS2_Berkley() {
    if (nativeSocket != -1) {
        close(nativeSocket);
    }
}

void RS2_Berkley::SetSocketOptions() {
    // Buffers and linger only: blocking and broadcast are set on their own.
    SocketLayer::SetSocketOptions(nativeSocket, true, false);
}

void RS2_Berkley::SetNonBlockingSocket(unsigned long nonBlocking) {
    // A zero leaves the descriptor's mode as it is; it does not switch back to blocking.
    if (nonBlocking != 0) {
        // The present flags are read first so that setting O_NONBLOCK keeps the others.
        const int flags = fcntl(nativeSocket, F_GETFL, 0);
        fcntl(nativeSocket, F_SETFL, flags | O_NONBLOCK);
    }
}

void RS2_Berkley::SetBroadcastSocket(int broadcast) {
    setsockopt(nativeSocket, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
}

void RS2_Berkley::SetIPHdrIncl(int ipHdrIncl) {
    setsockopt(nativeSocket, IPPROTO_IP, IP_HDRINCL, &ipHdrIncl, sizeof ipHdrIncl);
}

void RS2_Berkley::GetSystemAddressIPV4(int socket, SystemAddress* address) {
    SocketLayer::GetSystemAddress(socket, address);
    if (*address != UNASSIGNED_SYSTEM_ADDRESS && address->address.sin_addr.s_addr == 0) {
        address->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
}

int RS2_Berkley::BindSharedIPV4(RS2_BerkleyBindParameters* parameters, const char*, unsigned int) {
    boundAddress = SystemAddress();
    boundAddress.SetPortHostOrder(parameters->port);

    // SOCK_CLOEXEC keeps a program started by exec from inheriting the socket and holding the
    // port.
    nativeSocket = socket(parameters->addressFamily, parameters->type | SOCK_CLOEXEC, parameters->protocol);
    if (nativeSocket == -1) {
        return 2;
    }
    SetSocketOptions();
    SetNonBlockingSocket(parameters->nonBlockingSocket ? 1 : 0);
    SetBroadcastSocket(parameters->setBroadcast);
    SetIPHdrIncl(parameters->setIPHdrIncl);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(parameters->port);
    const bool anyAddress = parameters->hostAddress == nullptr || parameters->hostAddress[0] == '\0';
    // Only a dotted IPv4 text binds a given address; anything else fails.
    const bool parsed = anyAddress || inet_pton(AF_INET, parameters->hostAddress, &local.sin_addr) == 1;
    if (!parsed || bind(nativeSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(nativeSocket);
        // Back to -1 so that the destructor does not close the same number again, which may by
        // then belong to another descriptor.
        nativeSocket = -1;
        return 2;
    }
    // Done after bind, because for port 0 the kernel picks the real port only then.
    GetSystemAddressIPV4(nativeSocket, &boundAddress);
    return 0;
}

void RS2_Berkley::RecvFromBlocking(RS2RecvStruct* received) {
    RecvFromBlockingIPV4(received);
}

void RS2_Berkley::RecvFromBlockingIPV4(RS2RecvStruct* received) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    // The kernel cuts a longer datagram to the structure's buffer.
    const ssize_t bytes = recvfrom(nativeSocket, received->data, RS2RecvStruct::MAX_BYTES, 0,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
    // An error leaves -1 here, and the time and sender are filled in only when data came, so
    // callers must check this first.
    received->bytesRead = static_cast<int>(bytes);
    if (bytes > 0) {
        received->timeRead = GetTimeUS();
        received->systemAddress.address.sin_family = AF_INET;
        received->systemAddress.address.sin_addr = sender.sin_addr;
        received->systemAddress.SetPortNetworkOrder(sender.sin_port);
    }
}

int RS2_Berkley::CreateRecvPollingThread(int priority, const threading::IRudpThreadFactory* factory) {
    // Cleared before the thread exists; after an earlier stop the new loop would otherwise end at
    // once.
    endThreads.store(false);
    // Counted before the thread starts, so a stop right after creation
    // still waits for the loop.
    activeRecvLoops.fetch_add(1);
    const int result = RudpThread::Create(RecvFromLoop, this, priority, factory);
    if (result != 0) {
        // No loop will run to take this count back, and a later stop would wait for it forever.
        activeRecvLoops.fetch_sub(1);
    }
    return result;
}

void* RS2_Berkley::RecvFromLoop(void* socket) {
    static_cast<RS2_Berkley*>(socket)->RecvFromLoopInt();
    return nullptr;
}

void RS2_Berkley::RecvFromLoopInt() {
    // One call takes every datagram already queued, up to RECV_BATCH: a
    // burst costs one system call, not one per datagram.
    char buffers[RECV_BATCH][RS2RecvStruct::MAX_BYTES];
    sockaddr_in senders[RECV_BATCH];
    iovec pieces[RECV_BATCH];
    mmsghdr messages[RECV_BATCH];
    while (!endThreads.load()) {
        // The kernel writes lengths back into these headers, so they are set up afresh for each
        // call.
        for (unsigned i = 0; i < RECV_BATCH; ++i) {
            pieces[i].iov_base = buffers[i];
            pieces[i].iov_len = sizeof buffers[i];
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_WAITFORONE lets a blocking socket wait for the first datagram only, then take what
        // is already queued.
        const int count = recvmmsg(nativeSocket, messages, RECV_BATCH, MSG_WAITFORONE, nullptr);
        // Tested before the batch is handed out, so wake-up datagrams that arrive during a stop do
        // not reach the handler.
        if (endThreads.load()) {
            break;
        }
        // An error, or an empty queue on a non-blocking socket, would otherwise make the loop
        // spin.
        if (count <= 0) {
            RudpSleep(1);
            continue;
        }
        const TimeUS timeRead = GetTimeUS();
        for (int i = 0; i < count; ++i) {
            const unsigned bytes = messages[i].msg_len;
            if (bytes == 0) {
                continue;
            }
            RS2RecvStruct* received =
                eventHandler != nullptr ? eventHandler->AllocRS2RecvStruct(__FILE__, __LINE__) : nullptr;
            // Without a handler or a free structure the datagram is dropped and the rest of the
            // batch goes on.
            if (received == nullptr) {
                continue;
            }
            received->socket = this;
            received->bytesRead = static_cast<int>(bytes);
            received->timeRead = timeRead;
            received->systemAddress = SystemAddress();
            received->systemAddress.address.sin_addr = senders[i].sin_addr;
            received->systemAddress.SetPortNetworkOrder(senders[i].sin_port);
            // Fits the structure, since each receive buffer is limited to the same MAX_BYTES.
            std::memcpy(received->data, buffers[i], bytes);
            // The handler gets the structure here, and the loop does not touch it again.
            eventHandler->OnRS2Recv(received);
        }
    }
    // The last touch of this object by the thread.
    activeRecvLoops.fetch_sub(1);
}

int RS2_Berkley::SendWakeUp() {
    char zeros[4] = {};
    RS2_SendParameters parameters;
    parameters.data = zeros;
    parameters.length = sizeof zeros;
    parameters.systemAddress = boundAddress;
    return Send(&parameters, __FILE__, __LINE__);
}

// Returns once no receive loop is left. It must not be called from the receive thread, handler
// callbacks included, as that thread would wait for itself.
void RS2_Berkley::BlockOnStopRecvPollingThread() {
    // Set before the socket is woken, so that a receive that returns finds the flag and leaves the
    // loop.
    endThreads.store(true);
    if (nativeSocket != -1) {
        // Makes a blocked receive return at once; the datagram covers a
        // receive that has not started yet.
        shutdown(nativeSocket, SHUT_RD);
    }
    SendWakeUp();
    TimeMS lastWakeUp = GetTimeMS();
    while (activeRecvLoops.load() != 0) {
        // A datagram can be lost even on the way to the own address, so the wake-up is repeated
        // every 30 ms while a loop still runs.
        if (GetTimeMS() - lastWakeUp >= WAKE_UP_RESEND_MS) {
            SendWakeUp();
            lastWakeUp = GetTimeMS();
        }
        RudpSleep(1);
    }
}

int RS2_Windows_Linux_360::Send_Windows_Linux_360NoVDP(int socket, RS2_SendParameters* parameters,
                                                       const char*, unsigned int) {
    int result = 0;
    for (int attempt = 0; attempt < ZERO_SEND_RETRIES; ++attempt) {
        int oldTtl = -1;
        bool ttlChanged = false;
        // The TTL belongs to the socket, not to one datagram, so the old value is read first and
        // put back after the send. If it can't be read, the datagram goes out with the current
        // one.
        if (parameters->ttl > 0) {
            socklen_t length = sizeof oldTtl;
            if (getsockopt(socket, IPPROTO_IP, IP_TTL, &oldTtl, &length) == 0) {
                setsockopt(socket, IPPROTO_IP, IP_TTL, &parameters->ttl, sizeof parameters->ttl);
                ttlChanged = true;
            }
        }
        if (parameters->systemAddress.address.sin_family != AF_INET) {
            return 0;
        }
        result = static_cast<int>(
            sendto(socket, parameters->data, static_cast<size_t>(parameters->length), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&parameters->systemAddress.address),
                   sizeof parameters->systemAddress.address));
        if (ttlChanged) {
            setsockopt(socket, IPPROTO_IP, IP_TTL, &oldTtl, sizeof oldTtl);
        }
        // Only a result of 0 for a non-empty datagram is tried again, up to 8 attempts in all; an
        // error ends the loop and is returned as it is.
        if (result != 0 || parameters->length == 0) {
            break;
        }
    }
    return result;
}

RS2_Linux::RS2_Linux() {
    socketType = RS2_LINUX;
}

// Returns 0 on success, 2 when the socket can't be created or bound, and 3 when it is bound but
// can't send. After a 3 it stays open until the object is destroyed.
int RS2_Linux::Bind(RS2_BerkleyBindParameters* parameters, const char* file, unsigned int line) {
    const int result = BindSharedIPV4(parameters, file, line);
    if (result != 0) {
        return result;
    }
    char zeros[4] = {};
    RS2_SendParameters test;
    test.data = zeros;
    test.length = sizeof zeros;
    test.systemAddress = boundAddress;
    // The test datagram goes to this very socket, so four zero bytes may be the first thing a
    // receiver reads.
    if (Send(&test, file, line) < 0) {
        return 3;
    }
    binding = *parameters;
    return 0;
}

int RS2_Linux::Send(RS2_SendParameters* parameters, const char* file, unsigned int line) {
    if (socketLayerOverride != nullptr) {
        const int result =
            socketLayerOverride->RudpSendTo(parameters->data, parameters->length, parameters->systemAddress);
        // A negative result from the override passes the datagram on to the native socket, while 0
        // counts as handled. The override is not given the ttl.
        if (result >= 0) {
            return result;
        }
    }
    return Send_Windows_Linux_360NoVDP(nativeSocket, parameters, file, line);
}

void RS2_Linux::GetMyIP(SystemAddress addresses[10]) {
    GetMyIP_Windows_Linux(addresses);
}

}  // namespace MorviaRudp
