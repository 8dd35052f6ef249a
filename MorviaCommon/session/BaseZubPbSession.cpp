/*
 * Connects a ZubPb connection to a session's handlers and sends the responses. The listener made
 * by CreateMessageListener passes each incoming message to the session's registry, which looks for
 * a handler by sort and then by type. When no handler takes the message or one throws, the
 * listener answers through SendResponseEchoMessage. SendResponse is the path for a response that
 * the caller has built, with or without a protobuf body. Both send methods end in the same
 * connection's SendResponseMessage.
 */
#include "MorviaCommon/session/BaseZubPbSession.h"

#include <google/protobuf/message_lite.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <exception>

#include "ZubUtils/error/Error.h"

namespace morvia {
namespace common {

// Holds the session weakly because the session owns the connection: a strong pointer here would
// close an ownership cycle with a connection that keeps its listener.
class BaseZubPbSession::MessageListener : public zub::IZubPbMessageListener {
public:
    MessageListener(const std::string& sessionContext, const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                    const std::weak_ptr<BaseZubPbSession>& session)
        : m_logger(zub::String::Format("%s::MessageListener", sessionContext.c_str()), loggerRoot),
          m_session(session) {}

    void OnMessage(const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override {
        // The locked pointer keeps the session and its registry alive until the handler has
        // returned. If the session is already gone, the message is dropped without an answer.
        const std::shared_ptr<BaseZubPbSession> session = m_session.lock();
        if (!session) {
            return;
        }
        const unsigned sort = message->GetSort();
        const unsigned type = message->GetType();
        const unsigned id = message->GetMessageID();
        // Each catch block below leaves this value as it is, so an exception is answered as an
        // internal error; only the unhandled case changes it.
        zub::ZubPbResponseCode code = zub::ZubPbResponseCode::INTERNAL_ERROR;
        // The order of the catch blocks matters: an exception that is both a boost::exception and
        // a std::exception is logged with boost's fuller diagnostics.
        try {
            if (session->GetMessageHandlerRegistry().HandleMessage(message)) {
                // A handled message gets no automatic answer, so a reply to it has to come from
                // the handler.
                return;
            }
            m_logger.Warning("Failed to handle request: sort=%u, type=%u, id=%u", sort, type, id);
            code = zub::ZubPbResponseCode::NOT_IMPLEMENTED;
        } catch (const zub::IError& e) {
            m_logger.Error("Caught exception while handling request: sort=%u, type=%u, id=%u, zub::IError=%s",
                           sort, type, id, e.ToString(false).c_str());
        } catch (const boost::exception& e) {
            m_logger.Error(
                "Caught exception while handling request: sort=%u, type=%u, id=%u, boost::exception=%s", sort,
                type, id, boost::diagnostic_information(e).c_str());
        } catch (const std::exception& e) {
            m_logger.Error("Caught while handling request: sort=%u, type=%u, id=%u, std::exception=%s", sort,
                           type, id, e.what());
        } catch (...) {
            m_logger.Error("Caught exception of unknown type while handling request: sort=%u, type=%u, id=%u",
                           sort, type, id);
        }
        // Id 0 marks a message that expects no answer. For example, id 7 with an unknown sort gets
        // NOT_IMPLEMENTED with reference id 7, while id 0 is only logged.
        if (id != 0) {
            session->SendResponseEchoMessage(message, code);
        }
    }

private:
    zub::ContextLogger m_logger;
    std::weak_ptr<BaseZubPbSession> m_session;
};

BaseZubPbSession::BaseZubPbSession(const std::string& name,
                                   const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                   const std::shared_ptr<zub::IZubPbConnection>& connection)
    : m_logger(name, loggerRoot), m_connection(connection), m_registry(loggerRoot) {}

BaseZubPbSession::~BaseZubPbSession() = default;

std::shared_ptr<BaseZubPbSession> BaseZubPbSession::GetPtr() {
    return shared_from_this();
}

std::shared_ptr<zub::IZubPbMessageListener> BaseZubPbSession::CreateMessageListener() {
    // Needs an existing shared_ptr owner, so this cannot be called from a constructor.
    const std::weak_ptr<BaseZubPbSession> self = shared_from_this();
    return std::make_shared<MessageListener>(m_logger.GetContextName(), m_logger.GetLoggerRoot(), self);
}

void BaseZubPbSession::SendResponse(
    const std::shared_ptr<zub::BasicZubPbMessage<zub::ZubPbResponseHeader>>& response,
    const google::protobuf::MessageLite* body) {
    // With a null body, the content already in the response is sent unchanged.
    if (body != nullptr) {
        std::string& content = response->GetContent();
        // The serialiser appends, so old content would otherwise stay in front of the body.
        content.clear();
        content.reserve(body->ByteSizeLong());
        // The partial call does not check required fields, hence the separate IsInitialized test
        // before it.
        if (!body->IsInitialized() || !body->AppendPartialToString(&content)) {
            m_logger.Error("Failed to serialize response message");
            response->SetCode(zub::ZubPbResponseCode::INTERNAL_ERROR);
            // Removes bytes that a failed serialisation may have left. The response is still sent,
            // so the requester gets an error instead of silence.
            content.clear();
        }
    }
    m_connection->SendResponseMessage(response);
}

void BaseZubPbSession::SendResponseEchoMessage(
    const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message,
    zub::ZubPbResponseCode code) {
    auto response = std::make_shared<zub::BasicZubPbMessage<zub::ZubPbResponseHeader>>();
    response->SetSort(message->GetSort());
    response->SetType(message->GetType());
    // The request's id becomes the reference id, which ties the response to its request.
    response->SetReferenceMessageID(message->GetMessageID());
    response->SetCode(code);
    m_connection->SendResponseMessage(response);
}

}  // namespace common
}  // namespace morvia
