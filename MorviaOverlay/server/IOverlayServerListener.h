#pragma once

#include <chrono>
#include <string>

#include <boost/optional.hpp>

namespace morvia {

namespace common {
class UserAchievement;
}

// Events of the desktop-client session, all delivered on the main thread:
// from the session's message handling in the main loop's pump, and
// OnDomReady from the browser half.
class IOverlayServerListener {
public:
    virtual ~IOverlayServerListener() = default;

    virtual void OnShutdown() = 0;
    // token is never empty.
    virtual void OnAccessTokenUpdateSuccess(const std::string& token) = 0;
    // retryIn: when to ask again (0 included).
    virtual void OnAccessTokenUpdateFailure(std::chrono::seconds retryIn) = 0;
    virtual void OnAchievementUnlocked(const morvia::common::UserAchievement& achievement) = 0;
    virtual void OnShowInvitationDialog(const std::string& connectionString) = 0;
    virtual void OnShowWebPage(const std::string& url) = 0;
    // id: the message's id as decimal text, when it carries one.
    virtual void OnPusherMessageReceived(const std::string& topic, const std::string& content,
                                         const boost::optional<std::string>& id) = 0;
    virtual void OnCommunicationServiceConnectionClose() = 0;
    virtual void OnFrontendInitDataReceived(const std::string& data) = 0;
    virtual void OnPassDataClientToOverlay(const std::string& data) = 0;
    // groups: JSON text of the form {"groups": [...]}.
    virtual void OnDisablePopupsReceived(const std::string& groups) = 0;
    virtual void OnDomReady() = 0;
};

}  // namespace morvia
