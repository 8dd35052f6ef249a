#pragma once

#include <memory>
#include <string>

#include "MorviaCommon/session/ZubPbMessageHandlerRegistry.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/zubpb/IZubPbConnection.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace morvia {
namespace common {

// The owner of one ZubPb connection and of the handlers of its incoming
// messages. Must be held by a std::shared_ptr before GetPtr or
// CreateMessageListener is used. Runs on the connection's reader thread.
class BaseZubPbSession : public std::enable_shared_from_this<BaseZubPbSession> {
public:
    BaseZubPbSession(const std::string& name, const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                     const std::shared_ptr<zub::IZubPbConnection>& connection);
    virtual ~BaseZubPbSession();
    BaseZubPbSession(const BaseZubPbSession&) = delete;
    BaseZubPbSession& operator=(const BaseZubPbSession&) = delete;

    // std::bad_weak_ptr when the session is not shared.
    std::shared_ptr<BaseZubPbSession> GetPtr();
    std::shared_ptr<zub::IZubPbConnection> GetConnection() const { return m_connection; }
    ZubPbMessageHandlerRegistry& GetMessageHandlerRegistry() { return m_registry; }

    // The connection's message listener: dispatches to the registry and
    // answers an unhandled request with 501 and a failing one with 500 (only
    // when it carries an id). Holds the session weakly.
    std::shared_ptr<zub::IZubPbMessageListener> CreateMessageListener();

    // Serialises body (may be null) into the response and sends it; a body
    // that cannot be serialised turns it into a bodiless 500.
    void SendResponse(const std::shared_ptr<zub::BasicZubPbMessage<zub::ZubPbResponseHeader>>& response,
                      const google::protobuf::MessageLite* body);
    // A bodiless response to message with the code.
    void SendResponseEchoMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message,
        zub::ZubPbResponseCode code);

private:
    class MessageListener;

    zub::ContextLogger m_logger;
    std::shared_ptr<zub::IZubPbConnection> m_connection;
    ZubPbMessageHandlerRegistry m_registry;
};

}  // namespace common
}  // namespace morvia
