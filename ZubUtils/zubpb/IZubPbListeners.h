#pragma once

#include <memory>

#include "ZubUtils/zubpb/BasicZubPbMessage.h"
#include "ZubUtils/zubpb/ZubPbHeader.h"
#include "ZubUtils/zubpb/ZubPbRequestHeader.h"
#include "ZubUtils/zubpb/ZubPbResponseHeader.h"

namespace zub {

// Gets every incoming request and ad-hoc message of a connection.
class IZubPbMessageListener {
public:
    virtual ~IZubPbMessageListener() = default;
    virtual void OnMessage(const std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>& message) = 0;
};

// Gets the outcome of one request: exactly one OnResponse (whatever its
// code: the listener judges it) or one OnError (time-out after the last
// retry, or the connection closed).
class IZubPbResponseListener {
public:
    virtual ~IZubPbResponseListener() = default;
    virtual void OnResponse(
        const std::shared_ptr<const BasicZubPbMessage<ZubPbRequestHeader>>& request,
        const std::shared_ptr<const BasicZubPbMessage<ZubPbResponseHeader>>& response) = 0;
    virtual void OnError(const std::shared_ptr<const BasicZubPbMessage<ZubPbRequestHeader>>& request) = 0;
};

class IZubPbConnectionListener {
public:
    virtual ~IZubPbConnectionListener() = default;
    virtual void OnConnectionClosed() = 0;
    // Never called by the connection.
    virtual void OnConnectionEstablished() = 0;
};

}  // namespace zub
