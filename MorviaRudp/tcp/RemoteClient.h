#pragma once

#include <atomic>

#include "MorviaRudp/containers/ByteQueue.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/threading/SimpleMutex.h"

namespace MorviaRudp {

// One slot of the TCP interface's client table. `isActiveMutex` guards
// `isActive` and `socket`; `outgoingDataMutex` guards `outgoingData` and may
// be taken while `isActiveMutex` is held, never the reverse.
struct RemoteClient {
    RemoteClient() = default;
    RemoteClient(const RemoteClient&) = delete;
    RemoteClient& operator=(const RemoteClient&) = delete;

    // When the value changes: stores it and drops the waiting bytes; on
    // becoming inactive also closes the socket. Requires: isActiveMutex held.
    void SetActive(bool active) REQUIRES(isActiveMutex);
    // Appends each piece to outgoingData while active, locking per piece.
    void SendOrBuffer(const char** data, const unsigned int* lengths, int count);
    // One send (never raising SIGPIPE) or recv on the socket; its result.
    int Send(const char* data, unsigned int length) REQUIRES(isActiveMutex);
    int Recv(char* data, int length) REQUIRES(isActiveMutex);

    SimpleMutex isActiveMutex;
    SimpleMutex outgoingDataMutex ACQUIRED_AFTER(isActiveMutex);
    // The connected socket; -1 for none.
    int socket GUARDED_BY(isActiveMutex) = -1;
    // The remote end; its systemIndex is the slot's index.
    SystemAddress systemAddress;
    DataStructures::ByteQueue outgoingData GUARDED_BY(outgoingDataMutex);
    // Read without the lock by senders; written under isActiveMutex.
    std::atomic<bool> isActive{false};
};

}  // namespace MorviaRudp
