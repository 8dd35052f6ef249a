#pragma once

#include <memory>

#include "ZubUtils/zubpb/IZubPbListeners.h"

namespace zub {

// A message link over a byte transport. Not thread-safe: sends, the
// transport's pass and the scheduler's pass must be serialised.
class IZubPbConnection {
public:
    virtual ~IZubPbConnection() = default;

    // Installs the reader on the transport; the listener must not be null.
    virtual void Initialize(const std::shared_ptr<IZubPbMessageListener>& messageListener) = 0;
    virtual bool IsInitialized() const = 0;
    virtual void SetListener(const std::shared_ptr<IZubPbConnectionListener>& listener) = 0;
    // Sort and type only, no id.
    virtual void SendAdHocMessage(const std::shared_ptr<BasicZubPbMessage<ZubPbHeader>>& message) = 0;
    // Numbers the request when its id is 0 and waits for its response,
    // resending on time-outs and server errors as its header allows.
    virtual void SendRequestMessage(const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request,
                                    const std::shared_ptr<IZubPbResponseListener>& listener) = 0;
    virtual void SendResponseMessage(
        const std::shared_ptr<BasicZubPbMessage<ZubPbResponseHeader>>& response) = 0;
    virtual void Close() = 0;
    // Numbers the request when its id is 0; nothing waits for a response.
    virtual void SendRequestMessage(
        const std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>& request) = 0;
};

}  // namespace zub
