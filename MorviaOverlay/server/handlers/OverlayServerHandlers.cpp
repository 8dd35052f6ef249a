/*
 * Turns messages from the desktop client into calls on the session's listener, with one class for
 * each kind of message. The constructors give the base handler the sort and type they answer to,
 * and HandleMessage then parses the content, stops if that fails, and passes the fields on.
 * ClientMessageHandler stops after logging, ClientToOverlayHandler also sends a response, and
 * ShutdownHandler skips the parsing. The listener is reached through the session at the time of
 * the message and used directly, so the session must have one.
 */
#include "MorviaOverlay/server/handlers/OverlayServerHandlers.h"

#include <cstdint>
#include <limits>

#include <boost/optional.hpp>

#include "MorviaCommon/identifiers/UserAchievement.h"
#include "MorviaCommon/identifiers/UserAchievementID.h"
#include "MorviaOverlay/ipc/Message.h"
#include "MorviaOverlay/server/IOverlayServerListener.h"
#include "MorviaOverlay/server/OverlayServerSession.h"
#include "MorviaOverlay/server/OverlayServerProtocols.h"
#include "ZubUtils/time/Time.h"
#include "ZubUtils/time/TimeHelper.h"
#include "ZubUtils/zubpb/ZubPbResponseHeader.h"

namespace morvia {

// The name given to the base is PusherMessageHandler, which differs from the class name.
BrokerMessageHandler::BrokerMessageHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                           OverlayServerSession* server)
    : OverlayServerBaseHandler("PusherMessageHandler", loggerRoot, server, webbroker::MESSAGE_SORT,
                               webbroker::MESSAGE_FROM_TOPIC) {}

void BrokerMessageHandler::HandleMessage(const Message& message) {
    webbroker::MessageFromTopic body;
    // The base handler keeps the warning as a plain pointer and may write it later from a
    // scheduled task, so it must be a string literal or other text that lives as long.
    if (!ParseContent(message, body, "Failed to deserialize MessageFromTopic message"))
        return;
    Logger().Info("Received pusher message from topic: %s", body.topic().c_str());
    // Stays empty when the message carries no id, so the listener can tell that apart from an id
    // of 0, which arrives as "0".
    boost::optional<std::string> id;
    if (body.has_id())
        id = std::to_string(body.id());
    GetOverlayServer()->GetListener()->OnPusherMessageReceived(body.topic(), body.content(), id);
}

ClientMessageHandler::ClientMessageHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                           OverlayServerSession* server)
    : OverlayServerBaseHandler("ClientMessageHandler", loggerRoot, server, client::MESSAGE_SORT,
                               client::OVERLAY_FRONTEND_INIT_DATA) {}

void ClientMessageHandler::HandleMessage(const Message& message) {
    client::OverlayFrontendInitData body;
    // The parsed fields are not used, but parsing still separates a good message from a malformed
    // one, which is counted.
    if (!ParseContent(message, body, "Failed to deserialize OverlayFrontendInitData message"))
        return;
    Logger().Info("Received OverlayFrontendInitData message");
}

ClientToOverlayHandler::ClientToOverlayHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                               OverlayServerSession* server)
    : OverlayServerBaseHandler("ClientToOverlayHandler", loggerRoot, server, client::MESSAGE_SORT,
                               client::CLIENT_TO_OVERLAY_REQUEST) {}

void ClientToOverlayHandler::HandleMessage(const Message& message) {
    client::ClientToOverlayRequest body;
    if (!ParseContent(message, body, "Failed to deserialize ClientToOverlayRequest message"))
        return;
    Logger().Info("Received ClientToOverlayRequest message");
    // The data is handed over before the response is built, and the OK code below does not depend
    // on any result of this call.
    GetOverlayServer()->GetListener()->OnPassDataClientToOverlay(body.data());

    Logger().Debug("Sending Response to client");
    auto response = std::make_shared<zub::BasicZubPbMessage<zub::ZubPbResponseHeader>>();
    // Ties the response to the request it answers, by the request's own message id.
    response->SetReferenceMessageID(message->GetMessageID());
    response->SetSort(client::MESSAGE_SORT);
    response->SetType(client::CLIENT_TO_OVERLAY_RESPONSE);
    response->SetCode(zub::ZubPbResponseCode::OK);
    GetOverlayServer()->GetConnection()->SendResponseMessage(response);
}

DisablePopupsHandler::DisablePopupsHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                           OverlayServerSession* server)
    : OverlayServerBaseHandler("DisablePopupsHandler", loggerRoot, server, peer::MESSAGE_SORT,
                               peer::DISABLE_POPUPS) {}

void DisablePopupsHandler::HandleMessage(const Message& message) {
    peer::DisablePopups body;
    if (!ParseContent(message, body, "Failed to deserialize DisablePopups message"))
        return;
    // The JSON text is put together by hand: groups a and b give {"groups": ["a", "b"]}. With no
    // groups the listener is still called, with {"groups": []}.
    std::string groups = "{\"groups\": [";
    for (int i = 0; i < body.groups_size(); ++i) {
        if (i > 0)
            groups += ", ";
        // Without the escaping, a quote inside a group name would end the JSON string early.
        groups += '"' + ipc::messages::escapeQuoted(body.groups(i)) + '"';
    }
    groups += "]}";
    GetOverlayServer()->GetListener()->OnDisablePopupsReceived(groups);
}

NotifyAchievementUnlockedHandler::NotifyAchievementUnlockedHandler(
    const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, OverlayServerSession* server)
    : OverlayServerBaseHandler("NotifyAchievementUnlockedHandler", loggerRoot, server, service::MESSAGE_SORT,
                               service::NOTIFY_ACHIEVEMENT_UNLOCKED) {}

void NotifyAchievementUnlockedHandler::HandleMessage(const Message& message) {
    constexpr uint64_t kMicroseconds = zub::TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND;
    service::NotifyAchievementUnlocked body;
    // Used for both rejections below, so a body that does not parse and a time out of range share
    // one count and one text.
    const char* const warning = "Failed to deserialize NotifyAchievementUnlocked message";
    if (!ParseContent(message, body, warning))
        return;
    // An unlock time whose microseconds do not fit 64 bits is as bad as a
    // malformed body.
    if (body.unlock_time() > std::numeric_limits<uint64_t>::max() / kMicroseconds) {
        // The limit works out at 18446744073709 seconds; one second more, times 1000000, would
        // wrap around in 64 bits and give a small, wrong time.
        NoteMalformed(warning);
        return;
    }
    Logger().Info("Received NotifyAchievementUnlocked message");
    // The fields are copied without presence checks: ParseContent has already refused a body
    // lacking a required field, and an absent optional one reads as its protobuf default.
    common::UserAchievement achievement;
    achievement.SetAchievementID(common::UserAchievementID(body.achievement_id()));
    achievement.SetKey(body.key());
    achievement.SetName(body.name());
    achievement.SetDescription(body.description());
    achievement.SetImageUrlLocked(body.image_url_locked());
    achievement.SetImageUrlUnlocked(body.image_url_unlocked());
    achievement.SetVisibleWhileLocked(body.visible_while_locked());
    // The message carries seconds and zub::Time is given microseconds, so 5 becomes 5000000. The
    // range check above keeps this product exact.
    achievement.SetUnlockTime(zub::Time(body.unlock_time() * kMicroseconds));
    GetOverlayServer()->GetListener()->OnAchievementUnlocked(achievement);
}

ShowInvitationDialogHandler::ShowInvitationDialogHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                                         OverlayServerSession* server)
    : OverlayServerBaseHandler("ShowInvitationDialogHandler", loggerRoot, server, peer::MESSAGE_SORT,
                               peer::SHOW_INVITATION_DIALOG) {}

void ShowInvitationDialogHandler::HandleMessage(const Message& message) {
    peer::ShowInvitationDialog body;
    if (!ParseContent(message, body, "Failed to deserialize ShowInvitationDialog message"))
        return;
    Logger().Info("Received ShowInviteDialog message");
    GetOverlayServer()->GetListener()->OnShowInvitationDialog(body.connection_string());
}

ShowWebPageHandler::ShowWebPageHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                       OverlayServerSession* server)
    : OverlayServerBaseHandler("ShowWebPageHandler", loggerRoot, server, peer::MESSAGE_SORT,
                               peer::SHOW_WEB_PAGE) {}

void ShowWebPageHandler::HandleMessage(const Message& message) {
    peer::ShowWebPage body;
    if (!ParseContent(message, body, "Failed to deserialize ShowWebPage message"))
        return;
    // Logged only after a successful parse, so this line in the log means that the listener call
    // below was reached.
    Logger().Info("Received ShowWebPage message");
    GetOverlayServer()->GetListener()->OnShowWebPage(body.url());
}

ShutdownHandler::ShutdownHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                 OverlayServerSession* server)
    : OverlayServerBaseHandler("ShutdownHandler", loggerRoot, server, service::MESSAGE_SORT,
                               service::SHUTDOWN) {}

// The parameter has no name because nothing in the message is read; this handler therefore never
// adds to the malformed count.
void ShutdownHandler::HandleMessage(const Message&) {
    Logger().Info("Received Shutdown message");
    GetOverlayServer()->GetListener()->OnShutdown();
}

}  // namespace morvia
