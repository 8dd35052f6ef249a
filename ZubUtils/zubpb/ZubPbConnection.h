#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/transport/LifetimeExtender.h"
#include "ZubUtils/zubpb/IZubPbConnection.h"
#include "ZubUtils/zubpb/ZubPbWire.h"

namespace zub {

class ITransport;
class Scheduler;

// ZubPb framing over a byte transport (see ZubPbWire.h): one transport send
// per frame; incoming frames cut as soon as they are complete, at most
// kMaxFramesPerPass or kMaxPassTime of them per transport turn, timed on
// the scheduler's clock (the rest waits in order for the next turn; a turn
// that ends on a bound logs which one at DEBUG); responses
// paired with waiting requests by sort and id; time-outs and resends run by
// the scheduler. Not thread-safe (see IZubPbConnection).
//
// Ownership: the connection owns the transport, the transport its reader,
// which refers back weakly. Pending requests are owned by the connection;
// their tasks refer to them weakly or are deactivated when they go.
class ZubPbConnection : public IZubPbConnection, public std::enable_shared_from_this<ZubPbConnection> {
public:
    // Content a header may announce at most; more closes the transport.
    static constexpr uint32_t kMaxContentSize = ZubPbWire::MAX_CONTENT_SIZE;
    // Incoming frames one transport turn hands out at most, and the time
    // after which it hands out no further frame.
    static constexpr unsigned kMaxFramesPerPass = 64;
    static constexpr std::chrono::milliseconds kMaxPassTime{2};

    // The transport is not touched. The scheduler is not owned.
    static std::shared_ptr<ZubPbConnection> Create(const std::string& name,
                                                   const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                                   Scheduler* scheduler,
                                                   const std::shared_ptr<ITransport>& transport,
                                                   const std::shared_ptr<IZubPbConnectionListener>& listener);
    ~ZubPbConnection() override;

    // Requires: the connection is held by a std::shared_ptr (else
    // std::bad_weak_ptr).
    void Initialize(const std::shared_ptr<IZubPbMessageListener>& messageListener) override;
    bool IsInitialized() const override;
    void SetListener(const std::shared_ptr<IZubPbConnectionListener>& listener) override;
    void SendAdHocMessage(const std::shared_ptr<BasicZubPbMessage<ZubPbHeader>>& message) override;
    void SendRequestMessage(const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
                            const std::shared_ptr<IZubPbResponseListener>& listener) override;
    void SendResponseMessage(
        const std::shared_ptr<BasicZubPbMessage<ZubPbResponseHeader>>& response) override;
    void Close() override;
    void SendRequestMessage(const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request) override;

    class RequestContext;
    // Removes the first pending entry that holds the context.
    void OnRequestTimeout(RequestContext* context);

private:
    class TransportListener;

    ZubPbConnection(const std::string& name, const std::shared_ptr<ILoggerRoot>& loggerRoot,
                    Scheduler* scheduler, const std::shared_ptr<ITransport>& transport,
                    const std::shared_ptr<IZubPbConnectionListener>& listener);

    void SendPbMessage(const protocols::pb::Header& header, const std::string& content);
    // The scheduler's clock (the process clock without a scheduler), in µs.
    uint64_t NowUs() const;

    ContextLogger m_logger;
    // Shared by the request contexts, which never outlive the connection.
    ContextLogger m_requestLogger;
    std::list<std::shared_ptr<RequestContext>> m_pending;  // in the order first sent
    Scheduler* m_scheduler;
    std::shared_ptr<ITransport> m_transport;
    uint32_t m_requestIdCounter = 0;
    std::shared_ptr<IZubPbConnectionListener> m_listener;
    LifetimeExtender<ZubPbConnection> m_lifetimeExtender;
    std::string m_frameHead;  // scratch for the frame being sent
};

// One request waiting for its response. At most one of its tasks (time-out
// or resend) is live at a time; none runs after the context is gone.
class ZubPbConnection::RequestContext : public std::enable_shared_from_this<RequestContext> {
public:
    // Builds the context and arms its time-out.
    static std::shared_ptr<RequestContext> Create(
        ZubPbConnection* connection, const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
        const std::shared_ptr<IZubPbResponseListener>& listener);
    ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    void Initialize();
    void OnTimeout();
    // True when the request is finished (the listener has been told).
    bool HandleResponse(const std::shared_ptr<const BasicZubPbMessage<ZubPbResponseHeader>>& response);
    void PerformRetry();
    bool IsMatching(const BasicZubPbMessage<ZubPbResponseHeader>& response) const;
    void NotifyResponse(const std::shared_ptr<const BasicZubPbMessage<ZubPbResponseHeader>>& response);
    void NotifyFailure();

    const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& GetRequest() const { return m_request; }

protected:
    // Made by Create only (with its control block in one allocation).
    RequestContext(ZubPbConnection* connection,
                   const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
                   const std::shared_ptr<IZubPbResponseListener>& listener);

private:
    // Deactivates the current task, then schedules the new one.
    void ReplaceTask(const std::shared_ptr<IDeferredTask>& task);

    const ContextLogger& m_logger;  // the connection's
    ZubPbConnection* m_connection;
    std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>> m_request;
    std::shared_ptr<IZubPbResponseListener> m_listener;
    std::shared_ptr<IDeferredTask> m_task;
};

}  // namespace zub
