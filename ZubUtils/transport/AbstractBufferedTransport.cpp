#include "ZubUtils/transport/AbstractBufferedTransport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ZubUtils/processing/IDataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/TimeProvider.h"
#include "ZubUtils/transport/ITransportListener.h"

namespace zub {

AbstractBufferedTransport::AbstractBufferedTransport(const std::string& contextName,
                                                     const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                                     Scheduler* scheduler, size_t receiveChunkSize,
                                                     size_t sendChunkSize, size_t maxOutgoingSize,
                                                     size_t maxReceivePerPass)
    : AbstractTransport(contextName, loggerRoot),
      m_receiveChunkSize(std::max<size_t>(receiveChunkSize, 1)),
      m_sendChunkSize(std::max<size_t>(sendChunkSize, 1)),
      m_maxOutgoingSize(maxOutgoingSize),
      m_maxReceivePerPass(std::max(maxReceivePerPass, m_receiveChunkSize)),
      m_scheduler(scheduler),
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

void AbstractBufferedTransport::ReserveData(size_t count) {
    AbstractTransport::ReserveData(count > SIZE_MAX - m_receiveChunkSize ? SIZE_MAX
                                                                         : count + m_receiveChunkSize);
}

void AbstractBufferedTransport::ProcessData() {
    if (m_closePending) {
        CloseImpl(true);
        return;
    }
    // While the peer does not take what was sent, nothing more is read or
    // handed to the listener: a flood of requests waits on the peer's side
    // instead of piling up here as answers.
    if (ReadPaused()) {
        PausedPass();
        return;
    }
    m_paused = false;
    const std::shared_ptr<ITransportListener> listener = GetListener();
    if (listener && listener->HasUnhandledData()) {
        // The extender's task is due at once, so a pump waiting idle takes
        // its next turn without sleeping while the data waits.
        m_lifetimeExtender.ExtendLifetimeOnce(true);
        listener->OnDataReceived();
    } else if (m_endPending) {
        CloseImpl(true);
        return;
    } else if (SkipsRead()) {
        // A pass that only sends what was queued since the last one: the
        // read that found the peer drained is that close, and the idle wait
        // watches for the answer.
        m_readSkipped = true;
    } else {
        m_readSkipped = false;
        ReceiveOnce();
    }
    m_queuedSincePass = false;
    SendOnce();
}

bool AbstractBufferedTransport::SkipsRead() const {
    return m_queuedSincePass && m_lastReadShort && !m_readSkipped;
}

void AbstractBufferedTransport::PausedPass() {
    const size_t before = m_outgoing.Size();
    SendOnce();
    if (!ReadPaused()) {
        return;  // closed, or the peer took enough
    }
    const uint64_t now = NowUs();
    if (!m_paused || m_outgoing.Size() < before) {
        m_paused = true;
        m_pauseProgressUs = now;
        return;
    }
    if (now - m_pauseProgressUs >= READ_PAUSE_LIMIT_US) {
        Logger().Warning("The peer has taken nothing for %llu s while %zu bytes wait to be sent; closing",
                         static_cast<unsigned long long>(READ_PAUSE_LIMIT_US / 1000000), m_outgoing.Size());
        m_paused = false;
        CloseImpl(true);
    }
}

uint64_t AbstractBufferedTransport::NowUs() const {
    const ITimeProvider* clock =
        m_scheduler != nullptr ? m_scheduler->GetTimeProvider() : TimeProvider::GetInstance();
    return clock->GetTime().GetMicroseconds();
}

bool AbstractBufferedTransport::ListenerHasData() const {
    const std::shared_ptr<ITransportListener>& listener = GetListener();
    return listener && listener->HasUnhandledData();
}

bool AbstractBufferedTransport::ReadPaused() const {
    return m_maxOutgoingSize > READ_PAUSE_OUTGOING_SIZE && m_outgoing.Size() >= READ_PAUSE_OUTGOING_SIZE;
}

bool AbstractBufferedTransport::ReceivesNextPass() const {
    if (m_closePending || m_endPending || ReadPaused()) {
        return false;
    }
    return !ListenerHasData();
}

bool AbstractBufferedTransport::AdmitSend(size_t length) {
    if (m_closePending || m_sendFailed) {
        if (!m_dropLogged) {
            m_dropLogged = true;
            Logger().Warning("Dropping data sent while the transport closes: %zu bytes", length);
        }
        return false;
    }
    if (length > m_maxOutgoingSize - std::min(m_maxOutgoingSize, m_outgoing.Size())) {
        Logger().Error(
            "Failed to queue data: %zu bytes queued and %zu more would pass the bound of %zu bytes; closing "
            "at the next pass",
            m_outgoing.Size(), length, m_maxOutgoingSize);
        m_closePending = true;
        return false;
    }
    return true;
}

void AbstractBufferedTransport::SendImpl(const char* data, size_t length) {
    if (AdmitSend(length)) {
        m_outgoing.Append(data, length);
        m_queuedSincePass = true;
    }
}

void AbstractBufferedTransport::SendPartsImpl(const char* head, size_t headLength, const char* body,
                                              size_t bodyLength) {
    const size_t length = headLength > SIZE_MAX - bodyLength ? SIZE_MAX : headLength + bodyLength;
    if (AdmitSend(length)) {
        char* at = m_outgoing.Reserve(length);
        if (headLength > 0) {
            std::memcpy(at, head, headLength);
        }
        if (bodyLength > 0) {
            std::memcpy(at + headLength, body, bodyLength);
        }
        m_outgoing.Commit(length);
        m_queuedSincePass = true;
    }
}

void AbstractBufferedTransport::CloseImpl(bool error) {
    if (error && m_receivedInPass) {
        // Found by a receive after bytes came in the same pass: the
        // listener gets them first.
        m_endPending = true;
        return;
    }
    if (error && m_inSend && ListenerHasData()) {
        // Nothing more can be sent, but what was received is still handed
        // out; the close follows once the listener has had it.
        m_endPending = true;
        m_sendFailed = true;
        m_outgoing.Clear();
        return;
    }
    m_endPending = false;
    m_sendFailed = false;
    m_paused = false;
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
    ByteQueue& incoming = IncomingBuffer();
    size_t total = 0;
    while (total < m_maxReceivePerPass) {
        const size_t want = std::min(m_receiveChunkSize, m_maxReceivePerPass - total);
        const size_t count = std::min(ReceiveInternal(incoming.Reserve(want), want), want);
        incoming.Commit(count);
        total += count;
        // A short read: the peer has no more for now.
        m_lastReadShort = count < want;
        if (count < want || m_endPending) {
            break;
        }
        m_receivedInPass = true;
    }
    m_receivedInPass = false;
    if (total == 0) {
        return;
    }
    const std::shared_ptr<ITransportListener> listener = GetListener();
    if (listener) {
        m_lifetimeExtender.ExtendLifetimeOnce();
        listener->OnDataReceived();
        // What the listener left for its next turn wakes a pump waiting idle.
        if (listener->HasUnhandledData()) {
            m_lifetimeExtender.ExtendLifetimeOnce(true);
        }
    }
}

void AbstractBufferedTransport::SendOnce() {
    m_inSend = true;
    SendQueued();
    m_inSend = false;
}

void AbstractBufferedTransport::SendQueued() {
    while (!m_sendFailed && !m_outgoing.Empty()) {
        const size_t chunk = std::min(m_outgoing.Size(), m_sendChunkSize);
        const size_t written = SendInternal(m_outgoing.Data(), chunk);
        // A failed send has emptied the queue.
        if (written == 0 || m_sendFailed) {
            return;
        }
        m_outgoing.Consume(std::min(written, chunk));
        if (written < chunk) {
            return;
        }
    }
}

}  // namespace zub
