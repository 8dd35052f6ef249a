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

void AbstractBufferedTransport::ReserveForFrame(size_t headSize, size_t contentSize) {
    IncomingBuffer().ReserveForFrame(headSize, contentSize, m_receiveChunkSize);
}

AbstractBufferedTransport::Pass AbstractBufferedTransport::NextPass() const {
    if (m_closePending) {
        return Pass::Close;
    }
    // While the peer does not take what was sent, nothing more is read or
    // handed to the listener: a flood of requests waits on the peer's side
    // instead of piling up here as answers.
    if (ReadPaused()) {
        return Pass::Paused;
    }
    if (ListenerHasData()) {
        return Pass::ListenerTurn;
    }
    if (m_endPending) {
        return Pass::End;
    }
    if (m_sendFailed) {
        return Pass::Drain;
    }
    // Right after a read that found the peer drained, bytes queued since
    // are sent without another read: the idle wait, not an empty read,
    // watches for the answer.
    if (m_queuedSincePass && m_lastReadShort && !m_readSkipped) {
        return Pass::SendOnly;
    }
    return Pass::Receive;
}

void AbstractBufferedTransport::ProcessData() {
    const Pass pass = NextPass();
    if (pass != Pass::Paused) {
        m_paused = false;
    }
    switch (pass) {
        case Pass::Close:
        case Pass::End:
            CloseImpl(true);
            return;
        case Pass::Paused:
            PausedPass();
            return;
        case Pass::Drain:
            DrainPass();
            return;
        case Pass::ListenerTurn: {
            // The extender's task is due at once, so a pump waiting idle
            // takes its next turn without sleeping while the data waits.
            m_lifetimeExtender.ExtendLifetimeOnce(true);
            const std::shared_ptr<ITransportListener> listener = GetListener();
            listener->OnDataReceived();
            break;
        }
        case Pass::SendOnly:
            m_readSkipped = true;
            break;
        case Pass::Receive:
            m_readSkipped = false;
            ReceiveOnce(m_maxReceivePerPass);
            break;
    }
    m_queuedSincePass = false;
    SendOnce();
}

void AbstractBufferedTransport::DrainPass() {
    if (m_readSinceFailure >= FAILED_SEND_READ_LIMIT_BYTES) {
        Logger().Warning("Read %zu bytes since a send failed; closing", m_readSinceFailure);
        CloseImpl(true);
        return;
    }
    m_readSinceFailure +=
        ReceiveOnce(std::min(m_maxReceivePerPass, FAILED_SEND_READ_LIMIT_BYTES - m_readSinceFailure));
    if (!m_sendFailed || m_endPending) {
        return;  // closed, or the end comes after the listener's turns
    }
    if (!m_lastReadEmpty) {
        WakeThePump();  // the peer may have more
    } else if (ListenerHasData()) {
        SetEndPending();  // the peer's writer is open but has nothing more
    } else {
        CloseImpl(true);
    }
}

void AbstractBufferedTransport::SetEndPending() {
    m_endPending = true;
    WakeThePump();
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

void AbstractBufferedTransport::ReleaseIdleRoom() {
    if (m_roomReleased || NowUs() - m_lastBytesUs < IDLE_RELEASE_US) {
        return;
    }
    m_roomReleased = true;
    IncomingBuffer().ReleaseRoom(m_maxReceivePerPass);
    m_outgoing.ReleaseRoom(m_maxReceivePerPass);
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
    switch (NextPass()) {
        case Pass::Drain:
        case Pass::SendOnly:
        case Pass::Receive:
            return true;
        default:
            return false;
    }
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
        // No read ends an idle wait for the close.
        WakeThePump();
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
        SetEndPending();
        return;
    }
    if (error && m_inSend) {
        // Nothing more can be sent, but what the peer wrote before is still
        // read and handed out; the close follows.
        if (!m_sendFailed) {
            m_sendFailed = true;
            m_readSinceFailure = 0;
            m_outgoing.Clear();
            WakeThePump();
        }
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

size_t AbstractBufferedTransport::ReceiveOnce(size_t limit) {
    ByteQueue& incoming = IncomingBuffer();
    size_t total = 0;
    while (total < limit) {
        size_t want = std::min(m_receiveChunkSize, limit - total);
        // The pass's first read takes a whole chunk, so every pass reads.
        if (total > 0 && incoming.AnnouncedContentHeld()) {
            want = std::min(want, incoming.RoomAfter());
            if (want == 0) {
                break;
            }
        }
        const size_t count = std::min(ReceiveInternal(incoming.Reserve(want), want), want);
        incoming.Commit(count);
        total += count;
        // A short read: the peer has no more for now.
        m_lastReadShort = count < want;
        m_lastReadEmpty = count == 0;
        if (count < want || m_endPending) {
            break;
        }
        m_receivedInPass = true;
    }
    m_receivedInPass = false;
    if (total == 0) {
        ReleaseIdleRoom();
        return 0;
    }
    m_roomReleased = false;
    m_lastBytesUs = NowUs();
    const std::shared_ptr<ITransportListener> listener = GetListener();
    if (listener) {
        m_lifetimeExtender.ExtendLifetimeOnce();
        listener->OnDataReceived();
        // What the listener left for its next turn wakes a pump waiting idle.
        if (listener->HasUnhandledData()) {
            m_lifetimeExtender.ExtendLifetimeOnce(true);
        }
    }
    return total;
}

void AbstractBufferedTransport::SendOnce() {
    if (m_outgoing.Empty()) {
        return;
    }
    const size_t before = m_outgoing.Size();
    m_inSend = true;
    SendQueued();
    m_inSend = false;
    if (m_outgoing.Size() < before) {
        m_roomReleased = false;
        m_lastBytesUs = NowUs();
    }
}

void AbstractBufferedTransport::SendQueued() {
    while (!m_sendFailed && !m_outgoing.Empty()) {
        const size_t chunk = std::min(m_outgoing.Size(), m_sendChunkSize);
        const size_t written = std::min(SendInternal(m_outgoing.Data(), chunk), chunk);
        m_sent += written;  // also what went before a failure
        // A failed send has emptied the queue.
        if (written == 0 || m_sendFailed) {
            return;
        }
        m_outgoing.Consume(written);
        if (written < chunk) {
            return;
        }
    }
}

}  // namespace zub
