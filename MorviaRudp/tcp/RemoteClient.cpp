/*
 * Switches a client slot on and off, queues outgoing bytes for it and wraps the socket calls.
 */
#include "MorviaRudp/tcp/RemoteClient.h"

#include <sys/socket.h>
#include <unistd.h>

namespace MorviaRudp {

void RemoteClient::SetActive(bool active) {
    if (isActive == active) {
        return;
    }
    isActive = active;
    {
        // Cleared on activation too, so a reused slot does not send bytes left from its previous
        // connection.
        SimpleMutexGuard guard(outgoingDataMutex);
        outgoingData.Clear(__FILE__, __LINE__);
    }
    if (!active && socket != -1) {
        close(socket);
        // The system may reuse the descriptor number, so the old value must not be kept.
        socket = -1;
    }
}

void RemoteClient::SendOrBuffer(const char** data, const unsigned int* lengths, int count) {
    if (!isActive) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (lengths[i] == 0) {
            continue;
        }
        SimpleMutexGuard guard(outgoingDataMutex);
        outgoingData.WriteBytes(data[i], lengths[i], __FILE__, __LINE__);
    }
}

// May accept fewer bytes than given; -1 reports an error.
int RemoteClient::Send(const char* data, unsigned int length) {
    return static_cast<int>(::send(socket, data, length, MSG_NOSIGNAL));
}

int RemoteClient::Recv(char* data, int length) {
    return static_cast<int>(::recv(socket, data, static_cast<size_t>(length), 0));
}

}  // namespace MorviaRudp
