/*
 * Stands in for a connection with buffers in memory. Delivered bytes are put in the incoming
 * buffer before the listener is told of them, and sent bytes pile up in m_sent until TakeSent
 * empties it.
 */
#include "tests/support/FakeTransport.h"

#include "ZubUtils/transport/ITransportListener.h"

namespace testsupport {

FakeTransport::FakeTransport(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot)
    : zub::AbstractTransport("FakeTransport", loggerRoot) {}

void FakeTransport::Deliver(const std::string& bytes) {
    DeliverOneTurn(bytes);
    // The listener is fetched anew for each pass, since a turn may replace or drop it.
    for (std::shared_ptr<zub::ITransportListener> listener = GetListener();
         listener && listener->HasUnhandledData(); listener = GetListener()) {
        listener->OnDataReceived();
    }
}

void FakeTransport::DeliverOneTurn(const std::string& bytes) {
    IncomingBuffer().Append(bytes.data(), bytes.size());
    const std::shared_ptr<zub::ITransportListener> listener = GetListener();
    if (listener) {
        listener->OnDataReceived();
    }
}

std::string FakeTransport::TakeSent() {
    std::string sent;
    sent.swap(m_sent);
    return sent;
}

void FakeTransport::SendImpl(const char* data, size_t length) {
    // Counted even after closing, when the bytes themselves are dropped.
    ++m_sends;
    if (m_open) {
        m_sent.append(data, length);
    }
}

void FakeTransport::CloseImpl(bool) {
    if (!m_open) {
        return;
    }
    // Cleared before OnClosed, so a listener that closes again from there returns early above.
    m_open = false;
    const std::shared_ptr<zub::ITransportListener> listener = GetListener();
    if (listener) {
        listener->OnClosed();
    }
}

}  // namespace testsupport
