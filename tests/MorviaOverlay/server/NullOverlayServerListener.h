#pragma once

#include <chrono>
#include <string>

#include <boost/optional.hpp>

#include "MorviaOverlay/server/IOverlayServerListener.h"

namespace morvia {
namespace testing {

// A listener that ignores every event; tests override the ones they watch.
class NullOverlayServerListener : public IOverlayServerListener {
public:
    void OnShutdown() override {}
    void OnAccessTokenUpdateSuccess(const std::string&) override {}
    void OnAccessTokenUpdateFailure(std::chrono::seconds) override {}
    void OnAchievementUnlocked(const morvia::common::UserAchievement&) override {}
    void OnShowInvitationDialog(const std::string&) override {}
    void OnShowWebPage(const std::string&) override {}
    void OnPusherMessageReceived(const std::string&, const std::string&,
                                 const boost::optional<std::string>&) override {}
    void OnCommunicationServiceConnectionClose() override {}
    void OnFrontendInitDataReceived(const std::string&) override {}
    void OnPassDataClientToOverlay(const std::string&) override {}
    void OnDisablePopupsReceived(const std::string&) override {}
    void OnDomReady() override {}
};

}  // namespace testing
}  // namespace morvia
