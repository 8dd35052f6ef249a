#pragma once

namespace zub {

// Told by a transport what happened; both calls run on the thread that
// pumps the transport, inside its pass or its close.
class ITransportListener {
public:
    virtual ~ITransportListener() = default;
    // New bytes were appended to the incoming buffer.
    virtual void OnDataReceived() = 0;
    // The transport closed, on request or after an error. Called once.
    virtual void OnClosed() = 0;
};

}  // namespace zub
