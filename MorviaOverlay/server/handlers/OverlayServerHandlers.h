#pragma once

#include <memory>
#include <string>

#include "MorviaOverlay/server/handlers/OverlayServerBaseHandler.h"

namespace morvia {

// The handlers the session registers. Content that does not parse is
// counted for its warning (see OverlayServerBaseHandler) and otherwise
// ignored: no event, no answer.

// topic messages (2, 5): OnPusherMessageReceived
class BrokerMessageHandler : public OverlayServerBaseHandler {
public:
    BrokerMessageHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

// the front end's init data (7, 1): only logged
class ClientMessageHandler : public OverlayServerBaseHandler {
public:
    ClientMessageHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

// data for the front end (7, 6): OnPassDataClientToOverlay, then a bodiless 200 (7, 7)
class ClientToOverlayHandler : public OverlayServerBaseHandler {
public:
    ClientToOverlayHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

// suppressed pop-up groups (6, 6): OnDisablePopupsReceived with {"groups": [...]}
class DisablePopupsHandler : public OverlayServerBaseHandler {
public:
    DisablePopupsHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

// an unlocked achievement (3, 4): OnAchievementUnlocked
class NotifyAchievementUnlockedHandler : public OverlayServerBaseHandler {
public:
    NotifyAchievementUnlockedHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                     OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

// (6, 2): OnShowInvitationDialog
class ShowInvitationDialogHandler : public OverlayServerBaseHandler {
public:
    ShowInvitationDialogHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

// (6, 4): OnShowWebPage
class ShowWebPageHandler : public OverlayServerBaseHandler {
public:
    ShowWebPageHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

// (3, 3), whatever its content: OnShutdown
class ShutdownHandler : public OverlayServerBaseHandler {
public:
    ShutdownHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, OverlayServerSession* server);
    void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
};

}  // namespace morvia
