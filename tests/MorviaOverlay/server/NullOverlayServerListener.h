/*
 * Answers the overlay server's events with empty bodies, so that a test listener compiles without
 * handling the events it has no interest in. It keeps no state and calls nothing back, so an event
 * that a derived class leaves alone passes without a trace and cannot fail a test by itself.
 */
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
    // The cast to void marks the argument as used, which keeps unused-parameter warnings away
    // while the signature still shows its name.
    void OnAccessTokenUpdateSuccess(const std::string& token) override { (void)token; }
    void OnAccessTokenUpdateFailure(std::chrono::seconds retryIn) override { (void)retryIn; }
    void OnAchievementUnlocked(const morvia::common::UserAchievement& achievement) override {
        (void)achievement;
    }
    void OnShowInvitationDialog(const std::string& connectionString) override { (void)connectionString; }
    void OnShowWebPage(const std::string& url) override { (void)url; }
    void OnPusherMessageReceived(const std::string& topic, const std::string& content,
                                 const boost::optional<std::string>& id) override {
        (void)topic, (void)content, (void)id;
    }
    void OnCommunicationServiceConnectionClose() override {}
    void OnFrontendInitDataReceived(const std::string& data) override { (void)data; }
    void OnPassDataClientToOverlay(const std::string& data) override { (void)data; }
    void OnDisablePopupsReceived(const std::string& groups) override { (void)groups; }
    void OnDomReady() override {}
};

}  // namespace testing
}  // namespace morvia
