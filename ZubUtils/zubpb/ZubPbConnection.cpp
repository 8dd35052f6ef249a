/*
 * Carries framed messages over a byte transport and pairs responses with the requests that wait
 * for them. Outgoing messages become a frame head plus content, handed to the transport in one
 * call. A request sent with a listener also gets a RequestContext in m_pending, which owns the one
 * task that times it out or resends it. Incoming bytes reach the TransportListener, which cuts
 * them into frames and passes them to the message listener or to the matching context. Create()
 * must come first, then Initialize(), since reading starts when the listener is installed. Closing
 * the transport fails whatever is still pending.
 */
#include "ZubUtils/zubpb/ZubPbConnection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/ITimeProvider.h"
#include "ZubUtils/time/TimeHelper.h"
#include "ZubUtils/time/TimeProvider.h"
#include "ZubUtils/transport/ITransport.h"
#include "ZubUtils/transport/ITransportListener.h"
#include "ZubUtils/zubpb/UnsafeCallbackTask.h"
#include "ZubUtils/zubpb/WeakTimeoutTask.h"

namespace zub {

namespace {

constexpr uint64_t kDefaultResendDelayMicros = 100000;  // 100 ms
// In microseconds because it is added to a NowUs() value.
constexpr uint64_t kMaxPassTimeUs =
    std::chrono::duration_cast<std::chrono::microseconds>(ZubPbConnection::kMaxPassTime).count();

}  // namespace

// The connection's reader, owned by the transport.
class ZubPbConnection::TransportListener : public ITransportListener {
public:
    // Holds the connection weakly: the connection owns the transport and the transport owns this
    // reader, so a strong reference would close a cycle and keep all three alive.
    TransportListener(const std::string& connectionContext, const std::shared_ptr<ILoggerRoot>& loggerRoot,
                      const std::weak_ptr<ZubPbConnection>& connection,
                      const std::shared_ptr<IZubPbMessageListener>& messageListener)
        : m_logger(connectionContext + "::TransportListener", loggerRoot),
          m_connection(connection),
          m_messageListener(messageListener) {}

    void OnDataReceived() override {
        // The locked pointer keeps the connection alive for the whole turn, even if a listener
        // drops the last outside reference to it.
        const std::shared_ptr<ZubPbConnection> connection = m_connection.lock();
        m_logger.Debug("Data received; protocol connection %s", connection ? "present" : "not present");
        m_unhandled = false;
        // A listener may close the transport; nothing is read after that.
        // However fast frames come, the turn ends after a bound, so the
        // rest of the main loop keeps its pace; what is left is handled, in
        // order, on the transport's next pass.
        if (!connection) {
            return;
        }
        const uint64_t end = connection->NowUs() + kMaxPassTimeUs;
        unsigned handled = 0;
        // m_closed is tested before each frame because OnClosed() can run inside the previous
        // frame's listener.
        while (!m_closed && ProcessIncomingData(*connection)) {
            // Both bounds are checked after a frame, so a turn with a complete frame waiting makes
            // progress even when the clock has already run out. One slow listener can therefore
            // overrun the time bound.
            const bool onCount = ++handled >= kMaxFramesPerPass;
            if (onCount || connection->NowUs() >= end) {
                // Counts any leftover bytes, including the start of a frame that is not complete
                // yet.
                m_unhandled = !m_closed && connection->m_transport->GetDataSize() > 0;
                if (m_unhandled) {
                    m_logger.Debug("The turn ends on its %s bound; %zu bytes wait for the next",
                                   onCount ? "frame" : "time", connection->m_transport->GetDataSize());
                }
                return;
            }
        }
    }

    bool HasUnhandledData() const override { return m_unhandled; }

    void OnClosed() override {
        // Set before any listener is called, so that a reading loop further up the call stack
        // stops after its current frame.
        m_closed = true;
        const std::shared_ptr<ZubPbConnection> connection = m_connection.lock();
        m_logger.Debug("Transport connection closed; protocol connection %s",
                       connection ? "present" : "not present");
        if (!connection) {
            return;
        }
        // Entries appended by these calls are reached too.
        for (auto it = connection->m_pending.begin(); it != connection->m_pending.end(); ++it) {
            // The copy keeps the context alive while its listener runs. List iterators stay valid
            // when that listener sends new requests, which go to the end of the list.
            const std::shared_ptr<RequestContext> context = *it;
            context->NotifyFailure();
        }
        std::list<std::shared_ptr<RequestContext>> failed;
        // Swapped out first, so m_pending is already empty while the contexts are being destroyed.
        failed.swap(connection->m_pending);
        failed.clear();  // each context deactivates its task
        if (connection->m_listener) {
            connection->m_lifetimeExtender.ExtendLifetimeOnce();
            // A local copy, so the listener survives its own call even if it replaces itself
            // through SetListener().
            const std::shared_ptr<IZubPbConnectionListener> listener = connection->m_listener;
            listener->OnConnectionClosed();
        }
    }

private:
    // At most one frame; true when one was consumed.
    bool ProcessIncomingData(ZubPbConnection& connection) {
        // Works in two stages, with m_hasPendingHeader remembering between calls which one is due.
        // First the length prefix and header must be buffered whole; then the content must be. A
        // frame with a 20-byte header and 300 bytes of content may thus have its header consumed
        // in one call and return false until the 300 bytes are there, without parsing the header
        // again. False means to stop reading for now, either to wait for bytes or because the
        // connection is being closed.
        ITransport& transport = *connection.m_transport;
        if (!m_hasPendingHeader) {
            if (transport.GetDataSize() < ZubPbWire::LENGTH_PREFIX_SIZE) {
                return false;
            }
            const uint16_t headerLength = ZubPbWire::ReadHeaderLength(transport.GetData());
            if (transport.GetDataSize() < ZubPbWire::LENGTH_PREFIX_SIZE + headerLength) {
                return false;
            }
            // Parsed where it lies in the incoming buffer.
            const bool parsed = ZubPbWire::DecodeHeader(transport.GetData() + ZubPbWire::LENGTH_PREFIX_SIZE,
                                                        headerLength, m_pendingHeader);
            // The head leaves the buffer only after DecodeHeader() has read it in place. The size
            // check in the second stage counts content alone, so the head must be gone by then.
            const size_t headSize = ZubPbWire::LENGTH_PREFIX_SIZE + headerLength;
            const uint32_t contentSize = ZubPbWire::ContentSize(m_pendingHeader);
            // The rest of an accepted frame lands in room made once, not
            // grown step by step; the buffer chooses where.
            if (parsed && contentSize <= kMaxContentSize) {
                transport.ReserveForFrame(headSize, contentSize);
            } else {
                transport.PopData(headSize);
            }
            if (!parsed) {
                m_logger.Warning("Closing the connection: an incoming header of %u bytes does not parse",
                                 static_cast<unsigned>(headerLength));
                transport.Close();
                return false;
            }
            // Checked as soon as the header is known, so an oversized frame ends the connection
            // before its content is waited for or buffered.
            if (ZubPbWire::ContentSize(m_pendingHeader) > kMaxContentSize) {
                m_logger.Warning(
                    "Closing the connection: an incoming header announces %u bytes of content, more "
                    "than the %u accepted",
                    ZubPbWire::ContentSize(m_pendingHeader), kMaxContentSize);
                transport.Close();
                return false;
            }
            m_logger.Debug("Incoming header: oseq=%u, sort=%u, type=%u, size=%u", m_pendingHeader.oseq(),
                           m_pendingHeader.sort(), m_pendingHeader.type(), m_pendingHeader.size());
            m_hasPendingHeader = true;
        }
        const uint32_t size = ZubPbWire::ContentSize(m_pendingHeader);
        if (transport.GetDataSize() < size) {
            m_logger.Debug(
                "Incoming data size is %u while expecting %u bytes of content; waiting for more data to come",
                static_cast<unsigned>(transport.GetDataSize()), size);
            return false;
        }
        // Taken before any listener runs, so a listener can do anything.
        protocols::pb::Header taken;
        // The swap moves the header out without copying it and leaves an empty one behind. With
        // the flag cleared as well, a nested read would begin at the next frame.
        taken.Swap(&m_pendingHeader);
        m_hasPendingHeader = false;
        const protocols::pb::Header* const header = &taken;
        if (!ZubPbWire::IsResponse(*header)) {
            m_logger.Debug("Identified incoming message as either a request or an ad-hoc message");
            auto message = std::make_shared<BasicZubPbMessage<ZubPbHeader>>();
            ZubPbWire::FromWireHeader(*header, *message);
            TakeContent(transport, size, message->GetContent());
            m_messageListener->OnMessage(message);
            GiveBackContent(transport, message);
            return true;
        }
        m_logger.Debug("Identified Incoming message as a response: rseq=%u", header->rseq());
        auto response = std::make_shared<BasicZubPbMessage<ZubPbResponseHeader>>();
        ZubPbWire::FromWireHeader(*header, *response);
        TakeContent(transport, size, response->GetContent());
        auto& pending = connection.m_pending;
        // The oldest pending request that fits is taken, as requests are appended in the order
        // they are sent.
        auto it = std::find_if(pending.begin(), pending.end(), [&](const std::shared_ptr<RequestContext>& c) {
            return c->IsMatching(*response);
        });
        // Happens for example when a request was resent and both copies are answered: the first
        // response removes the context and the second finds none. The content has been taken out
        // already, so the next frame starts at the right byte.
        if (it == pending.end()) {
            m_logger.Debug("Dropping a response that matches no pending request: sort=%u, type=%u, rseq=%u",
                           header->sort(), header->type(), header->rseq());
            GiveBackContent(transport, response);
            return true;
        }
        // Out of the list while its listener runs, so nothing the listener
        // does can notify it a second time; back in place when it resends
        // (that path calls no listener).
        const std::shared_ptr<RequestContext> context = *it;
        // Erasing yields the following position, so a request that stays pending returns to its
        // old place. That position is used only when HandleResponse() returned false, a path that
        // runs no listener and so leaves the list unchanged.
        const auto next = pending.erase(it);
        if (!context->HandleResponse(response)) {
            pending.insert(next, context);
        }
        GiveBackContent(transport, response);
        return true;
    }

    // The content out of the incoming buffer: a large one with the
    // buffer's storage, a small one copied.
    static void TakeContent(ITransport& transport, uint32_t size, std::string& out) {
        // With no content the message's string just stays empty and the transport is not asked for
        // anything.
        if (size > 0) {
            transport.TakeData(out, size);
        }
    }

    // A message no listener kept hands its content's storage back to the
    // incoming buffer, for the next large content.
    template <class Message>
    static void GiveBackContent(ITransport& transport, std::shared_ptr<Message>& message) {
        // A count of 1 means the caller's pointer is the last one. If a listener kept the message,
        // moving the content out would empty it under that listener, so the storage stays with it.
        if (message.use_count() == 1) {
            transport.GiveBackData(std::move(message->GetContent()));
        }
    }

    ContextLogger m_logger;
    std::weak_ptr<ZubPbConnection> m_connection;
    std::shared_ptr<IZubPbMessageListener> m_messageListener;
    protocols::pb::Header m_pendingHeader;  // while m_hasPendingHeader
    bool m_hasPendingHeader = false;
    bool m_closed = false;
    // The last turn ended on its bound with bytes still buffered.
    bool m_unhandled = false;
};

std::shared_ptr<ZubPbConnection> ZubPbConnection::Create(
    const std::string& name, const std::shared_ptr<ILoggerRoot>& loggerRoot, Scheduler* scheduler,
    const std::shared_ptr<ITransport>& transport, const std::shared_ptr<IZubPbConnectionListener>& listener) {
    // The constructor is reached through new because make_shared could not call it if it is not
    // public. The lifetime extender gets its owner afterwards, since no shared pointer to the
    // object exists during construction.
    std::shared_ptr<ZubPbConnection> connection(
        new ZubPbConnection(name, loggerRoot, scheduler, transport, listener));
    connection->m_lifetimeExtender.SetOwner(connection);
    return connection;
}

ZubPbConnection::ZubPbConnection(const std::string& name, const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                 Scheduler* scheduler, const std::shared_ptr<ITransport>& transport,
                                 const std::shared_ptr<IZubPbConnectionListener>& listener)
    : m_logger(String::Format("ZubPbConnection(%s)", name.c_str()), loggerRoot),
      m_requestLogger(m_logger.GetContextName() + "::RequestContext", loggerRoot),
      m_scheduler(scheduler),
      m_transport(transport),
      m_listener(listener),
      m_lifetimeExtender(scheduler) {}

ZubPbConnection::~ZubPbConnection() {
    // Contexts go without OnError; each deactivates its task.
    m_pending.clear();
}

// Needs a connection already owned by a shared_ptr, as Create() returns it; shared_from_this()
// throws std::bad_weak_ptr otherwise.
void ZubPbConnection::Initialize(const std::shared_ptr<IZubPbMessageListener>& messageListener) {
    const std::shared_ptr<ZubPbConnection> self = shared_from_this();
    m_transport->SetListener(std::make_shared<TransportListener>(
        m_logger.GetContextName(), m_logger.GetLoggerRoot(), self, messageListener));
}

bool ZubPbConnection::IsInitialized() const {
    return m_transport->GetListener() != nullptr;
}

void ZubPbConnection::SetListener(const std::shared_ptr<IZubPbConnectionListener>& listener) {
    m_listener = listener;
}

// Takes the scheduler's clock when there is one, so the turn's time bound follows the same time
// source as the scheduler.
uint64_t ZubPbConnection::NowUs() const {
    const ITimeProvider* clock =
        m_scheduler != nullptr ? m_scheduler->GetTimeProvider() : TimeProvider::GetInstance();
    return clock->GetTime().GetMicroseconds();
}

void ZubPbConnection::Close() {
    m_transport->Close();
}

// The common end of all sends. A header too large for the frame is logged and nothing is sent; the
// caller gets no result to check.
void ZubPbConnection::SendPbMessage(const protocols::pb::Header& header, const std::string& content) {
    m_logger.Debug("Sending message: oseq=%u, sort=%u, type=%u, contentSize=%lu", header.oseq(),
                   header.sort(), header.type(), static_cast<unsigned long>(content.size()));
    // One buffer serves all frame heads, so it is cleared to drop the previous message's head.
    m_frameHead.clear();
    if (!ZubPbWire::EncodeFrameHead(header, content.size(), m_frameHead)) {
        m_logger.Error(
            "Failed to send message: its header of %zu bytes does not fit the frame; sort=%u, type=%u",
            header.ByteSizeLong(), header.sort(), header.type());
        return;
    }
    // Straight into the transport's outgoing bytes, as one send.
    m_transport->Send(m_frameHead.data(), m_frameHead.size(), content.data(), content.size());
}

void ZubPbConnection::SendAdHocMessage(const std::shared_ptr<BasicZubPbMessage<ZubPbHeader>>& message) {
    const ZubPbHeader& header = *message;
    SendPbMessage(ZubPbWire::ToWireHeader(header, message->GetContent()), message->GetContent());
}

// Writes the id into the caller's own message. A request that already has one keeps it, which lets
// a resend go out under its first number, so that a late response to an earlier copy still
// matches.
void ZubPbConnection::SendRequestMessage(
    const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request) {
    if (request->GetMessageID() == 0) {
        // 0 means "no id" on the wire, so a wrapped counter skips it.
        if (++m_requestIdCounter == 0) {
            ++m_requestIdCounter;
        }
        request->SetMessageID(m_requestIdCounter);
    }
    const ZubPbRequestHeader& header = *request;
    SendPbMessage(ZubPbWire::ToWireHeader(header, request->GetContent()), request->GetContent());
}

void ZubPbConnection::SendRequestMessage(
    const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
    const std::shared_ptr<IZubPbResponseListener>& listener) {
    // Sending comes first because it assigns the id that the context is later matched by. The
    // time-out therefore starts counting after the send.
    SendRequestMessage(request);
    m_pending.push_back(RequestContext::Create(this, request, listener));
}

void ZubPbConnection::SendResponseMessage(
    const std::shared_ptr<BasicZubPbMessage<ZubPbResponseHeader>>& response) {
    const ZubPbResponseHeader& header = *response;
    SendPbMessage(ZubPbWire::ToWireHeader(header, response->GetContent()), response->GetContent());
}

// Removes the context by identity, and does nothing when it is no longer in the list.
void ZubPbConnection::OnRequestTimeout(RequestContext* context) {
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const std::shared_ptr<RequestContext>& c) { return c.get() == context; });
    if (it != m_pending.end()) {
        m_pending.erase(it);
    }
}

std::shared_ptr<ZubPbConnection::RequestContext> ZubPbConnection::RequestContext::Create(
    ZubPbConnection* connection, const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
    const std::shared_ptr<IZubPbResponseListener>& listener) {
    // The derived local struct lets make_shared reach a constructor that is not public: a struct
    // inside a member function has that member's access.
    struct Made : RequestContext {
        Made(ZubPbConnection* connection,
             const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
             const std::shared_ptr<IZubPbResponseListener>& listener)
            : RequestContext(connection, request, listener) {}
    };
    std::shared_ptr<RequestContext> context = std::make_shared<Made>(connection, request, listener);
    // Done after construction because the time-out task needs weak_from_this(), which is empty
    // until a shared_ptr owns the context.
    context->Initialize();
    return context;
}

ZubPbConnection::RequestContext::RequestContext(
    ZubPbConnection* connection, const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
    const std::shared_ptr<IZubPbResponseListener>& listener)
    : m_logger(connection->m_requestLogger),
      m_connection(connection),
      m_request(request),
      m_listener(listener) {}

// Deactivating matters most for the resend task, whose callback holds a bare pointer to this
// context and would otherwise run on a destroyed object.
ZubPbConnection::RequestContext::~RequestContext() {
    if (m_task) {
        m_task->Deactivate();
    }
}

// Keeps at most one live task for a request: a delayed resend cancels the time-out, and the next
// time-out replaces the resend. Without a scheduler the task is merely stored, so neither ever
// fires.
void ZubPbConnection::RequestContext::ReplaceTask(const std::shared_ptr<IDeferredTask>& task) {
    if (m_task) {
        m_task->Deactivate();
    }
    m_task = task;
    if (m_connection->m_scheduler != nullptr) {
        m_connection->m_scheduler->Schedule(task);
    }
}

// Arms the time-out, both for a new request and again after each resend. The guard on the log
// level saves building the request's text when it would not be printed.
void ZubPbConnection::RequestContext::Initialize() {
    if (m_logger.ShouldLog(LogLevel::DEBUG)) {
        m_logger.Debug("Initialize: request=%s", m_request->ToString().c_str());
    }
    // Widened to 64 bits before multiplying, so a long time-out in seconds can't overflow: 5000 s
    // is 5,000,000,000 microseconds, more than 32 bits hold.
    const uint64_t delay =
        static_cast<uint64_t>(m_request->GetTimeout()) * TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND;
    ReplaceTask(std::make_shared<WeakTimeoutTask<RequestContext>>(TimeInterval(delay), weak_from_this()));
}

void ZubPbConnection::RequestContext::OnTimeout() {
    if (m_request->UseRetry()) {
        m_logger.Warning("Reached request timeout: request=%s; scheduling the request for resending",
                         m_request->ToString().c_str());
        // The overload without a listener is used on purpose: this context is still in m_pending,
        // and the other one would add a second context for the same request.
        m_connection->SendRequestMessage(m_request);
        Initialize();
        return;
    }
    m_logger.Trace("Reached request timeout: request=%s; resending not desired",
                   m_request->ToString().c_str());
    // Out of the pending list first, so a close caused by the listener does
    // not notify this request again. The running task holds the context.
    const std::shared_ptr<RequestContext> self = shared_from_this();
    m_connection->OnRequestTimeout(this);
    NotifyFailure();
}

// Returns true when the request is finished and its listener was told, false when it waits to be
// resent and the caller must put it back in the pending list. A server error on a request without
// retry goes to the listener like any other response.
bool ZubPbConnection::RequestContext::HandleResponse(
    const std::shared_ptr<const BasicZubPbMessage<ZubPbResponseHeader>>& response) {
    if (response->IsServerError() && m_request->UseRetry()) {
        // A retry-after of 3 gives 3,000,000 microseconds; an absent or zero value gives the
        // default of 100,000.
        const uint64_t delay = response->HasRetryAfter() && response->GetRetryAfter() != 0
                                   ? static_cast<uint64_t>(response->GetRetryAfter()) *
                                         TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND
                                   : kDefaultResendDelayMicros;
        m_logger.Warning(
            "Request finished with a server error response: request=%s, response=%s; scheduling the request "
            "for "
            "resending after %f s",
            m_request->ToString().c_str(), response->ToString().c_str(),
            static_cast<double>(delay) / TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND);
        ReplaceTask(std::make_shared<UnsafeCallbackTask>(TimeInterval(delay), [this] { PerformRetry(); }));
        return false;
    }
    if (m_logger.ShouldLog(LogLevel::TRACE)) {
        m_logger.Trace("Request finished with a response: request=%s, response=%s",
                       m_request->ToString().c_str(), response->ToString().c_str());
    }
    NotifyResponse(response);
    return true;
}

// Sends again under the same id and starts a fresh, full time-out. The context has been back in
// m_pending since HandleResponse() returned false.
void ZubPbConnection::RequestContext::PerformRetry() {
    m_connection->SendRequestMessage(m_request);
    Initialize();
}

// Both sort and id must agree; the message type is not compared.
bool ZubPbConnection::RequestContext::IsMatching(
    const BasicZubPbMessage<ZubPbResponseHeader>& response) const {
    return m_request->GetSort() == response.GetSort() &&
           m_request->GetMessageID() == response.GetReferenceMessageID();
}

// A null listener is accepted: the request is still tracked and resent, but its outcome is
// reported to no one.
void ZubPbConnection::RequestContext::NotifyResponse(
    const std::shared_ptr<const BasicZubPbMessage<ZubPbResponseHeader>>& response) {
    if (m_listener) {
        m_listener->OnResponse(m_request, response);
    }
}

void ZubPbConnection::RequestContext::NotifyFailure() {
    if (m_listener) {
        m_listener->OnError(m_request);
    }
}

}  // namespace zub
