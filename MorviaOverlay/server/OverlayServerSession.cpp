/*
 * Carries the overlay's conversation with the desktop client over a named pipe. Create stacks the
 * transport, the connection and the session, and Open must succeed before messages can flow, since
 * it initialises the connection and registers the handlers for incoming messages. Outgoing calls
 * pack a protobuf body into either a request, which is paired with a response listener, or an ad
 * hoc notification, which has none. The response listeners check and parse the answers, then pass
 * results to the one IOverlayServerListener that the session holds.
 */
#include "MorviaOverlay/server/OverlayServerSession.h"

#include <chrono>
#include <utility>

#include "MorviaCommon/environment/OverlayPipeNameProvider.h"
#include "MorviaCommon/identifiers/UserID.h"
#include "MorviaOverlay/server/IOverlayServerListener.h"
#include "MorviaOverlay/server/OverlayServerProtocols.h"
#include "MorviaOverlay/server/handlers/OverlayServerHandlers.h"
#include "ZubUtils/ipc/NamedPipe.h"
#include "ZubUtils/zubpb/ZubPbConnection.h"

namespace morvia {

namespace {

using Request = std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbRequestHeader>>;
using Response = std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbResponseHeader>>;

// 64 KiB, passed for both size arguments of the pipe.
constexpr size_t kChunkSize = 65536;
// Replaces the header's default timeout of 3 s in every request here except the access token one.
constexpr uint32_t kLongTimeoutSeconds = 10;

// " (description)" when the response has one.
std::string DescriptionSuffix(const zub::ZubPbResponseHeader& response) {
    // The leading space belongs to the suffix, so the "%u%s" formats read well both ways: "code of
    // 500 (busy)" with a description, "code of 500" without.
    return response.HasDescription() ? " (" + response.GetDescription() + ")" : std::string();
}

// The log calls print the code with %u through variable arguments, which are not converted to fit
// the format, so the cast has to happen here.
unsigned int CodeOf(const zub::ZubPbResponseHeader& response) {
    return static_cast<unsigned int>(response.GetCode());
}

}  // namespace

// Passes the end of the connection on to the session and to the overlay's listener. It is created
// before the session, because the connection needs it and the session needs the connection, so the
// session is filled in later through SetSession.
class OverlayServerSession::ConnectionListener : public zub::IZubPbConnectionListener {
public:
    explicit ConnectionListener(std::shared_ptr<IOverlayServerListener> listener)
        : m_listener(std::move(listener)) {}
    void SetSession(const std::weak_ptr<OverlayServerSession>& session) { m_session = session; }
    void OnConnectionClosed() override {
        // Once the session's destructor has begun, lock() gives null and the counts are skipped
        // here, as the destructor writes them itself. The same holds for a close that comes before
        // SetSession. The overlay's listener is told in either case.
        if (const std::shared_ptr<OverlayServerSession> session = m_session.lock())
            session->WriteMalformedCounts();
        if (m_listener)
            m_listener->OnCommunicationServiceConnectionClose();
    }
    void OnConnectionEstablished() override {}

private:
    std::shared_ptr<IOverlayServerListener> m_listener;
    // Weak, because the session owns the connection that this object is handed to. A shared
    // pointer here could close an ownership cycle and keep the session from being destroyed.
    std::weak_ptr<OverlayServerSession> m_session;
};

// Turns each outcome of a token request into exactly one event: success with a usable token, or
// failure with a delay before the next try. Sending the next request is left to the receiver of
// the event.
class OverlayServerSession::AccessTokenListener : public zub::IZubPbResponseListener {
public:
    explicit AccessTokenListener(OverlayServerSession* server)
        : m_logger("AccessTokenListener", server->GetLoggerRoot()), m_server(server) {}

    void OnResponse(const Request&, const Response& response) override {
        if (response->IsSuccess()) {
            service::AccessTokenResponse body;
            // A success code alone is not enough. Content that does not parse, or that parses but
            // leaves the token empty, falls through to the failure report below, which keeps the
            // listener's rule that a token is never empty.
            if (!body.ParseFromString(response->GetContent())) {
                m_logger.Warning("Failed to get access token: invalid data");
            } else if (body.access_token().empty()) {
                m_logger.Warning("Failed to get access token: received empty token");
            } else {
                m_logger.Debug("Succeeded to get access token");
                m_server->GetListener()->OnAccessTokenUpdateSuccess(body.access_token());
                // Without this return the success would be followed by a failure event for the
                // same response.
                return;
            }
        } else {
            m_logger.Warning("Failed to get access token: invalid response code of %u%s", CodeOf(*response),
                             DescriptionSuffix(*response).c_str());
        }
        // The delay comes from the response when it has one, so 30 gives 30 s and 0 gives 0 s.
        // Without one it is 1 s. This also covers a success response whose body was unusable.
        const std::chrono::seconds retryIn(response->HasRetryAfter() ? response->GetRetryAfter() : 1);
        m_server->GetListener()->OnAccessTokenUpdateFailure(retryIn);
    }

    // There is no response to read a delay from here, so the 1 s fallback is used directly.
    void OnError(const Request&) override {
        m_logger.Warning("Got an error on get access token request");
        m_server->GetListener()->OnAccessTokenUpdateFailure(std::chrono::seconds(1));
    }

private:
    zub::ContextLogger m_logger;
    // A plain pointer that does not keep the session alive, so the session has to exist whenever a
    // callback runs. The other listeners that hold m_server depend on the same rule.
    OverlayServerSession* m_server;
};

// Only logs the outcome, so it needs no pointer to the session and takes the logger root directly.
class OverlayServerSession::SubscribeTopicListener : public zub::IZubPbResponseListener {
public:
    SubscribeTopicListener(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, std::string topic)
        : m_logger("SubscribeTopicListener", loggerRoot), m_topic(std::move(topic)) {}

    void OnResponse(const Request&, const Response& response) override {
        if (response->IsSuccess())
            m_logger.Debug("Successfully subscribed to %s topic", m_topic.c_str());
        else
            m_logger.Warning("Failed to subscribe to %s topic: invalid response code of %u%s",
                             m_topic.c_str(), CodeOf(*response), DescriptionSuffix(*response).c_str());
    }

    void OnError(const Request&) override {
        m_logger.Warning("Got an error on subscription request for %s topic", m_topic.c_str());
    }

private:
    zub::ContextLogger m_logger;
    // An own copy, because the response arrives after the caller's string may be gone.
    std::string m_topic;
};

// Hands the initial data to the overlay and then reports the overlay as initialised. On a bad
// code, unreadable content or an error it only logs: the overlay's listener gets no event and the
// notification is not sent.
class OverlayServerSession::FrontendInitDataListener : public zub::IZubPbResponseListener {
public:
    explicit FrontendInitDataListener(OverlayServerSession* server)
        : m_logger("FrontendInitDataListener", server->GetLoggerRoot()), m_server(server) {}

    void OnResponse(const Request&, const Response& response) override {
        if (!response->IsSuccess()) {
            m_logger.Warning("Failed to get frontend init data: invalid response code of %u%s",
                             CodeOf(*response), DescriptionSuffix(*response).c_str());
            return;
        }
        client::OverlayFrontendInitDataResponse body;
        if (!body.ParseFromString(response->GetContent())) {
            m_logger.Warning("Failed to get frontend init data: invalid data");
            return;
        }
        m_logger.Debug("Successfully retrieved frontend init data");
        // The order matters: the overlay has been given its data before the desktop client is told
        // that it is initialised. Empty data is passed on like any other.
        m_server->GetListener()->OnFrontendInitDataReceived(body.data());
        m_server->SendOverlayInitializedNotification();
    }

    void OnError(const Request&) override {
        m_logger.Warning("Got an error on retrieving frontend init data");
    }

private:
    zub::ContextLogger m_logger;
    OverlayServerSession* m_server;
};

// Passes the text of a successful answer to the overlay. Every failure ends in the log, so a
// sender that waits for an answer is not told that none will come.
class OverlayServerSession::OverlayToClientListener : public zub::IZubPbResponseListener {
public:
    explicit OverlayToClientListener(OverlayServerSession* server)
        : m_logger("OverlayToClientListener", server->GetLoggerRoot()), m_server(server) {}

    void OnResponse(const Request&, const Response& response) override {
        if (!response->IsSuccess()) {
            m_logger.Warning("Failed to get OverlayToClient response data: invalid response code of %u%s",
                             CodeOf(*response), DescriptionSuffix(*response).c_str());
            return;
        }
        client::OverlayToClientResponse body;
        if (!body.ParseFromString(response->GetContent())) {
            m_logger.Warning("Failed to get OverlayToClient response data: invalid data");
            return;
        }
        m_logger.Debug("Successfully retrieved OverlayToClient response data");
        m_server->GetListener()->OnPassDataClientToOverlay(body.data());
    }

    void OnError(const Request&) override {
        m_logger.Warning("Got an error on retrieving OverlayToClient response data");
    }

private:
    zub::ContextLogger m_logger;
    OverlayServerSession* m_server;
};

// Builds the layers from the bottom up, each needing the one before it. Nothing is opened here;
// the caller does that with Open.
std::shared_ptr<OverlayServer> OverlayServer::Create(
    const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, zub::Scheduler* scheduler,
    zub::IDataProcessorManager* dataProcessorManager, unsigned int gamePid,
    const std::shared_ptr<IOverlayServerListener>& listener) {
    const std::string name = common::OverlayPipeNameProvider::GetOverlayPipeName(gamePid);
    auto transport = zub::ipc::NamedPipe::Create(loggerRoot, name, scheduler, kChunkSize, kChunkSize);
    transport->RegisterAsDataProcessor(dataProcessorManager);
    auto connectionListener = std::make_shared<OverlayServerSession::ConnectionListener>(listener);
    auto connection = zub::ZubPbConnection::Create("CommunicationService", loggerRoot, scheduler, transport,
                                                   connectionListener);
    const auto session =
        std::make_shared<OverlayServerSession>(loggerRoot, scheduler, transport, connection, listener);
    // Possible only now that a shared pointer to the session exists. Without this call a closed
    // connection would still be reported, but the handlers' counts would not be written at that
    // moment.
    connectionListener->SetSession(session);
    return session;
}

// The listener must not be null: the response listeners call through GetListener() without a
// check.
OverlayServerSession::OverlayServerSession(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                           zub::Scheduler* scheduler,
                                           const std::shared_ptr<zub::ipc::NamedPipe>& transport,
                                           const std::shared_ptr<zub::ZubPbConnection>& connection,
                                           const std::shared_ptr<IOverlayServerListener>& listener)
    : BaseZubPbSession("OverlayService", loggerRoot, connection),
      m_logger("OverlayService", loggerRoot),
      m_scheduler(scheduler),
      m_transport(transport),
      m_connection(connection),
      m_listener(listener) {}

// Then members go in reverse order: handlers, listener, connection,
// transport, logger.
OverlayServerSession::~OverlayServerSession() {
    // The destructor's body runs before any member is destroyed, so the handlers still exist here.
    WriteMalformedCounts();
}

// Runs at a reported close and again in the destructor, so a handler's WriteMalformedCount has to
// accept repeated calls. Before a successful Open the list is empty and nothing happens.
void OverlayServerSession::WriteMalformedCounts() {
    for (const std::shared_ptr<OverlayServerBaseHandler>& handler : m_handlers)
        handler->WriteMalformedCount();
}

int OverlayServerSession::GetIdleReadDescriptor() const {
    return m_transport->GetIdleReadDescriptor();
}

int OverlayServerSession::GetPendingWriteDescriptor() const {
    return m_transport->GetPendingWriteDescriptor();
}

// The transport comes first. If it cannot be opened, the connection stays uninitialised and no
// handler is created or registered.
bool OverlayServerSession::Open() {
    const auto self = GetPtr();
    if (!m_transport->Open(zub::ipc::NamedPipe::CLIENT))
        return false;
    m_connection->Initialize(CreateMessageListener());
    const auto& root = GetLoggerRoot();
    // The session shares ownership of the handlers because WriteMalformedCounts walks this list
    // later. Each handler gets a plain pointer back to the session. A handler for a new message
    // has to be added here, as the loop below registers just what the list holds.
    m_handlers = {
        std::make_shared<NotifyAchievementUnlockedHandler>(root, this),
        std::make_shared<ShutdownHandler>(root, this),
        std::make_shared<ShowInvitationDialogHandler>(root, this),
        std::make_shared<BrokerMessageHandler>(root, this),
        std::make_shared<ShowWebPageHandler>(root, this),
        std::make_shared<ClientMessageHandler>(root, this),
        std::make_shared<ClientToOverlayHandler>(root, this),
        std::make_shared<DisablePopupsHandler>(root, this),
    };
    auto& registry = GetMessageHandlerRegistry();
    for (const std::shared_ptr<OverlayServerBaseHandler>& handler : m_handlers)
        registry.RegisterHandler(handler);
    return true;
}

namespace {

// Fills in what the requests have in common. The sort selects the protocol and the type the
// message within it, so both must come from the same protocol namespace. Timeout and retry mode
// keep the header's defaults unless the caller sets them afterwards.
std::shared_ptr<zub::BasicZubPbMessage<zub::ZubPbRequestHeader>> MakeRequest(uint32_t sort, uint32_t type,
                                                                             std::string content) {
    auto request = std::make_shared<zub::BasicZubPbMessage<zub::ZubPbRequestHeader>>();
    request->SetSort(sort);
    request->SetType(type);
    request->SetMessageID(0);
    request->SetContent(std::move(content));
    return request;
}

}  // namespace

void OverlayServerSession::SendSubscribeTopicRequest(const std::string& topic) {
    m_logger.Debug("Performing a subscribe topic request");
    webbroker::SubscribeTopicRequest body;
    body.set_topic(topic);
    auto request =
        MakeRequest(webbroker::MESSAGE_SORT, webbroker::SUBSCRIBE_TOPIC_REQUEST, body.SerializeAsString());
    request->SetTimeout(kLongTimeoutSeconds);
    // Sent once only, unlike the other requests here. A failed subscription is logged and not
    // repeated by this class.
    request->SetRetryMode(zub::ZubPbRequestHeader::NO_RETRIES);
    m_connection->SendRequestMessage(request,
                                     std::make_shared<SubscribeTopicListener>(GetLoggerRoot(), topic));
}

// The request has no body. Its outcome reaches the overlay through AccessTokenListener.
void OverlayServerSession::SendAccessTokenRequest() {
    m_logger.Debug("Performing a get access token request");
    // The header's defaults: 3 s and three retries.
    auto request = MakeRequest(service::MESSAGE_SORT, service::ACCESS_TOKEN_REQUEST, std::string());
    m_connection->SendRequestMessage(request, std::make_shared<AccessTokenListener>(this));
}

// A successful answer also triggers the initialised notification, which FrontendInitDataListener
// sends.
void OverlayServerSession::SendFrontendInitDataRequest(unsigned int gamePid) {
    m_logger.Debug("Performing a frontend init data request");
    client::OverlayFrontendInitDataRequest body;
    body.set_game_pid(gamePid);
    auto request = MakeRequest(client::MESSAGE_SORT, client::OVERLAY_FRONTEND_INIT_DATA_REQUEST,
                               body.SerializeAsString());
    request->SetTimeout(kLongTimeoutSeconds);
    request->SetRetryMode(zub::ZubPbRequestHeader::THREE_RETRIES);
    m_connection->SendRequestMessage(request, std::make_shared<FrontendInitDataListener>(this));
}

void OverlayServerSession::SendOverlayToClientRequest(const std::string& data, unsigned int number) {
    m_logger.Debug("Performing a overlay to client request");
    client::OverlayToClientRequest body;
    // The caller's number travels as the request's id. The answer's listener passes on only the
    // data, not a number.
    body.set_id(number);
    body.set_data(data);
    auto request =
        MakeRequest(client::MESSAGE_SORT, client::OVERLAY_TO_CLIENT_REQUEST, body.SerializeAsString());
    request->SetTimeout(kLongTimeoutSeconds);
    request->SetRetryMode(zub::ZubPbRequestHeader::THREE_RETRIES);
    m_connection->SendRequestMessage(request, std::make_shared<OverlayToClientListener>(this));
}

// Uses the plain header instead of the request header and registers no response listener, so
// callers learn nothing about delivery.
void OverlayServerSession::SendNotification(uint32_t sort, uint32_t type, std::string content) {
    auto message = std::make_shared<zub::BasicZubPbMessage<zub::ZubPbHeader>>();
    message->SetSort(sort);
    message->SetType(type);
    message->SetContent(std::move(content));
    m_connection->SendAdHocMessage(message);
}

void OverlayServerSession::SendOverlayInitializedNotification() {
    m_logger.Debug("Sending overlay initialized notification");
    service::OverlayInitializationNotification body;
    body.set_initialized(true);
    SendNotification(service::MESSAGE_SORT, service::OVERLAY_INITIALIZATION_NOTIFICATION,
                     body.SerializeAsString());
}

void OverlayServerSession::SendOverlayVisibilityChangeNotification(bool active) {
    m_logger.Debug("Sending overlay visibility change notification with parameter active=%s",
                   active ? "true" : "false");
    peer::VisibilityChangeNotification body;
    body.set_active(active);
    SendNotification(peer::MESSAGE_SORT, peer::VISIBILITY_CHANGE_NOTIFICATION, body.SerializeAsString());
}

void OverlayServerSession::SendGameJoinRequestNotification(const common::UserID& invitingUser,
                                                           const std::string& connectionString,
                                                           const std::string& clientId) {
    m_logger.Debug("Performing a game join request notification");
    peer::GameJoinRequestNotification body;
    body.set_inviting_user_id(invitingUser.GetValue());
    body.set_connection_string(connectionString);
    body.set_client_id(clientId);
    SendNotification(peer::MESSAGE_SORT, peer::GAME_JOIN_REQUEST_NOTIFICATION, body.SerializeAsString());
}

void OverlayServerSession::SendGameInviteSentNotification(
    const boost::container::flat_set<common::UserID>& invitedUsers, const std::string& connectionString) {
    m_logger.Debug("Performing a game invite sent notification");
    peer::GameInviteSentNotification body;
    body.set_connection_string(connectionString);
    // A flat_set is sorted and holds no duplicates, so the ids go out in set order, each once. An
    // empty set still sends the notification, with the connection string and no ids.
    for (const auto& user : invitedUsers)
        body.add_invited_user_ids(user.GetValue());
    SendNotification(peer::MESSAGE_SORT, peer::GAME_INVITE_SENT_NOTIFICATION, body.SerializeAsString());
}

}  // namespace morvia
