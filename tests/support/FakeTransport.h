#pragma once

#include <memory>
#include <string>

#include "ZubUtils/transport/AbstractTransport.h"

namespace testsupport {

// An in-memory transport: the test delivers incoming bytes and takes what
// was sent. Closing tells the listener once. Single-threaded.
class FakeTransport : public zub::AbstractTransport {
public:
    explicit FakeTransport(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot);

    // Appends the bytes and gives the listener turns, as the pump's passes
    // do, until it leaves nothing unhandled (a turn may end on its time bound).
    void Deliver(const std::string& bytes);
    // Appends the bytes and gives the listener one turn.
    void DeliverOneTurn(const std::string& bytes);
    // What was sent since the last call.
    std::string TakeSent();
    bool IsOpen() const { return m_open; }
    int GetSendCount() const { return m_sends; }

protected:
    void SendImpl(const char* data, size_t length) override;
    void CloseImpl(bool error) override;

private:
    std::string m_sent;
    int m_sends = 0;
    bool m_open = true;
};

}  // namespace testsupport
