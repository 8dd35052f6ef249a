#pragma once

namespace zub {

// Told by a transport what happened; both calls run on the thread that
// pumps the transport, inside its pass or its close.
class ITransportListener {
public:
    virtual ~ITransportListener() = default;
    // New bytes were appended to the incoming buffer, or the listener
    // reported unhandled data after its last call.
    virtual void OnDataReceived() = 0;
    // True when the listener left complete data in the incoming buffer for
    // a later turn. A buffered transport then calls OnDataReceived on its
    // next pass instead of receiving more, so the buffer does not grow
    // while the listener catches up.
    virtual bool HasUnhandledData() const { return false; }
    // The transport closed, on request or after an error. Called once.
    virtual void OnClosed() = 0;
};

}  // namespace zub
