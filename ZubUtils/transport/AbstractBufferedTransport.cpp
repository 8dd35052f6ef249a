#include "ZubUtils/transport/AbstractBufferedTransport.h"

#include <algorithm>
#include <cstring>

#include "ZubUtils/processing/IDataProcessorManager.h"
#include "ZubUtils/transport/ITransportListener.h"

namespace zub {

AbstractBufferedTransport::AbstractBufferedTransport(const std::string& contextName,
                                                     const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                                     Scheduler* scheduler, size_t receiveChunkSize,
                                                     size_t sendChunkSize, size_t maxOutgoingSize)
    : AbstractTransport(contextName, loggerRoot),
      m_receiveChunkSize(std::max<size_t>(receiveChunkSize, 1)),
      m_sendChunkSize(std::max<size_t>(sendChunkSize, 1)),
      m_maxOutgoingSize(maxOutgoingSize),
      m_receiveScratch(new char[m_receiveChunkSize]),
      m_sendScratch(new char[m_sendChunkSize]),
      m_lifetimeExtender(scheduler) {}

AbstractBufferedTransport::~AbstractBufferedTransport() {
    UnRegisterAsDataProcessor();
}

void AbstractBufferedTransport::Initialize(const std::shared_ptr<AbstractBufferedTransport>& self) {
    m_lifetimeExtender.SetOwner(self);
}

void AbstractBufferedTransport::RegisterAsDataProcessor(IDataProcessorManager* manager) {
    if (manager == nullptr) {
        return;
    }
    if (m_manager != nullptr && m_manager != manager) {
        m_manager->UnregisterDataProcessor(this);
    }
    m_manager = manager;
    m_manager->RegisterDataProcessor(this);
}

void AbstractBufferedTransport::UnRegisterAsDataProcessor() {
    if (m_manager != nullptr) {
        m_manager->UnregisterDataProcessor(this);
        m_manager = nullptr;
    }
}

void AbstractBufferedTransport::ProcessData() {
    if (m_closePending) {
        CloseImpl(true);
        return;
    }
    const std::shared_ptr<ITransportListener> listener = GetListener();
    if (listener && listener->HasUnhandledData()) {
        // The extender's task is due at once, so a pump waiting idle takes
        // its next turn without sleeping while the data waits.
        m_lifetimeExtender.ExtendLifetimeOnce();
        listener->OnDataReceived();
    } else {
        ReceiveOnce();
    }
    SendOnce();
}

void AbstractBufferedTransport::SendImpl(const char* data, size_t length) {
    if (m_closePending) {
        if (!m_dropLogged) {
            m_dropLogged = true;
            Logger().Warning("Dropping data sent while the transport closes: %zu bytes", length);
        }
        return;
    }
    if (length > m_maxOutgoingSize - std::min(m_maxOutgoingSize, m_outgoing.Size())) {
        Logger().Error(
            "Failed to queue data: %zu bytes queued and %zu more would pass the bound of %zu bytes; closing "
            "at the next pass",
            m_outgoing.Size(), length, m_maxOutgoingSize);
        m_closePending = true;
        return;
    }
    m_outgoing.Append(data, length);
}

void AbstractBufferedTransport::CloseImpl(bool error) {
    m_closePending = false;
    m_dropLogged = false;
    if (!CloseInternal(error)) {
        return;
    }
    UnRegisterAsDataProcessor();
    // A copy: the listener may replace itself while it runs.
    const std::shared_ptr<ITransportListener> listener = GetListener();
    if (listener) {
        m_lifetimeExtender.ExtendLifetimeOnce();
        listener->OnClosed();
    }
}

void AbstractBufferedTransport::ReceiveOnce() {
    const size_t count = ReceiveInternal(m_receiveScratch.get(), m_receiveChunkSize);
    if (count == 0) {
        return;
    }
    IncomingBuffer().Append(m_receiveScratch.get(), std::min(count, m_receiveChunkSize));
    const std::shared_ptr<ITransportListener> listener = GetListener();
    if (listener) {
        m_lifetimeExtender.ExtendLifetimeOnce();
        listener->OnDataReceived();
    }
}

void AbstractBufferedTransport::SendOnce() {
    while (!m_outgoing.Empty()) {
        const size_t chunk = std::min(m_outgoing.Size(), m_sendChunkSize);
        std::memcpy(m_sendScratch.get(), m_outgoing.Data(), chunk);
        const size_t written = SendInternal(m_sendScratch.get(), chunk);
        if (written == 0) {
            return;
        }
        m_outgoing.Consume(std::min(written, chunk));
        if (written < chunk) {
            return;
        }
    }
}

}  // namespace zub
