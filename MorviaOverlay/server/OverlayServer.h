#pragma once

#include <memory>
#include <string>

#include <boost/container/flat_set.hpp>

namespace zub {
class ILoggerRoot;
class IDataProcessorManager;
class Scheduler;
}  // namespace zub

namespace morvia {

namespace common {
class UserID;
}

class IOverlayServerListener;

// The session with the desktop client's communication service. Every
// operation runs on the main thread; outcomes of requests arrive later as
// events of the listener. The state machine, the browser client and the
// browser-half message handler keep plain pointers to it (null without the
// desktop-client link).
class OverlayServer {
public:
    virtual ~OverlayServer() = default;

    OverlayServer(const OverlayServer&) = delete;
    OverlayServer& operator=(const OverlayServer&) = delete;

    // The session over the named pipe of the game's process id, registered
    // with the pump and timed by the scheduler (neither owned); nothing is
    // opened yet.
    static std::shared_ptr<OverlayServer> Create(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                                 zub::Scheduler* scheduler,
                                                 zub::IDataProcessorManager* dataProcessorManager,
                                                 unsigned int gamePid,
                                                 const std::shared_ptr<IOverlayServerListener>& listener);

    // Opens the transport as the client side. False when it cannot be opened.
    virtual bool Open() = 0;

    // Outcome: OnAccessTokenUpdateSuccess or OnAccessTokenUpdateFailure.
    virtual void SendAccessTokenRequest() = 0;
    // The reply is only logged.
    virtual void SendSubscribeTopicRequest(const std::string& topic) = 0;
    // Outcome: OnFrontendInitDataReceived on success.
    virtual void SendFrontendInitDataRequest(unsigned int gamePid) = 0;
    virtual void SendOverlayInitializedNotification() = 0;
    virtual void SendOverlayVisibilityChangeNotification(bool active) = 0;
    virtual void SendGameJoinRequestNotification(const morvia::common::UserID& invitingUser,
                                                 const std::string& connectionString,
                                                 const std::string& clientId) = 0;
    virtual void SendGameInviteSentNotification(
        const boost::container::flat_set<morvia::common::UserID>& invitedUsers,
        const std::string& connectionString) = 0;
    // Outcome: OnPassDataClientToOverlay with the answer's text on success.
    virtual void SendOverlayToClientRequest(const std::string& data, unsigned int number) = 0;

    // The listener the session reports to; never empty.
    virtual const std::shared_ptr<IOverlayServerListener>& GetListener() const = 0;

    // The descriptor the desktop client's bytes arrive on, for the main
    // loop's idle wait; -1 when there is none (not open, or closed) and
    // while the link's next pass would not read (its read paused, or
    // received frames still waiting for their turn).
    virtual int GetIdleReadDescriptor() const { return -1; }
    // The descriptor bytes for the desktop client wait to be written on, for
    // the idle wait to watch for room; -1 while none wait.
    virtual int GetPendingWriteDescriptor() const { return -1; }

protected:
    OverlayServer() = default;
};

}  // namespace morvia
