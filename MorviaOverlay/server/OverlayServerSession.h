#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MorviaCommon/session/BaseZubPbSession.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "ZubUtils/logging/ContextLogger.h"

namespace zub {
class Scheduler;
class ZubPbConnection;
namespace ipc {
class NamedPipe;
}  // namespace ipc
}  // namespace zub

namespace morvia {

class OverlayServerBaseHandler;

// The session over the named pipe to the desktop client's communication
// service (see OverlayServer). Held by std::shared_ptr only; its handlers and
// pending requests keep plain pointers to it, so it must outlive them (it
// lives until the process ends).
class OverlayServerSession : public OverlayServer, public common::BaseZubPbSession {
public:
    class ConnectionListener;
    class AccessTokenListener;
    class SubscribeTopicListener;
    class FrontendInitDataListener;
    class OverlayToClientListener;

    // Use OverlayServer::Create.
    OverlayServerSession(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, zub::Scheduler* scheduler,
                         const std::shared_ptr<zub::ipc::NamedPipe>& transport,
                         const std::shared_ptr<zub::ZubPbConnection>& connection,
                         const std::shared_ptr<IOverlayServerListener>& listener);
    ~OverlayServerSession() override;

    // Opens the pipe as the client, installs the message listener and
    // registers the handlers; once only. False, with nothing registered,
    // when the pipe cannot be opened.
    bool Open() override;

    void SendAccessTokenRequest() override;
    void SendSubscribeTopicRequest(const std::string& topic) override;
    void SendFrontendInitDataRequest(unsigned int gamePid) override;
    void SendOverlayToClientRequest(const std::string& data, unsigned int number) override;

    void SendOverlayInitializedNotification() override;
    void SendOverlayVisibilityChangeNotification(bool active) override;
    void SendGameJoinRequestNotification(const common::UserID& invitingUser,
                                         const std::string& connectionString,
                                         const std::string& clientId) override;
    void SendGameInviteSentNotification(const boost::container::flat_set<common::UserID>& invitedUsers,
                                        const std::string& connectionString) override;

    const std::shared_ptr<IOverlayServerListener>& GetListener() const override { return m_listener; }
    int GetIdleReadDescriptor() const override;
    int GetPendingWriteDescriptor() const override;
    const std::shared_ptr<zub::ILoggerRoot>& GetLoggerRoot() const { return m_logger.GetLoggerRoot(); }
    // The scheduler the connection runs on (not owned).
    zub::Scheduler* GetScheduler() const { return m_scheduler; }
    // Each handler's count of malformed contents no Warning showed yet: at
    // the connection's close and the session's end.
    void WriteMalformedCounts();

private:
    void SendNotification(uint32_t sort, uint32_t type, std::string content);

    zub::ContextLogger m_logger;
    zub::Scheduler* const m_scheduler;
    std::shared_ptr<zub::ipc::NamedPipe> m_transport;
    std::shared_ptr<zub::ZubPbConnection> m_connection;
    std::shared_ptr<IOverlayServerListener> m_listener;
    std::vector<std::shared_ptr<OverlayServerBaseHandler>> m_handlers;  // the registered ones
};

}  // namespace morvia
