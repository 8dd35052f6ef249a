// The core's answer to the desktop-client session's events: stop requests,
// access-token updates with their retry budget, state-machine events and
// messages for the front end. Exists only with the desktop-client link.
//
// Main thread only: the session's events come through the main loop's pump,
// OnDomReady through the browser framework's message loop. None of the plain
// pointers is owned; the process object that owns them outlives the
// listener's use (no event arrives once teardown has begun).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "MorviaOverlay/server/IOverlayServerListener.h"

class ClientHandler;
class ProxyController;
class ZUBClientNonSpecialized;

namespace javascript {
class RequestRegister;
}

namespace morvia {
class TokenHolder;
}

class MorviaEventsListener : public morvia::IOverlayServerListener {
public:
    // Failed token requests in a row that are retried; the next one stops.
    static constexpr uint32_t kTokenRetries = 10;
    // Longest ShowWebPage URL taken, the browser framework's own limit for a
    // URL; a longer one is refused before it is parsed.
    static constexpr size_t kMaxUrlLength = 2 * 1024 * 1024;

    // Requires: every pointer set; tokenHolder not null.
    MorviaEventsListener(ProxyController* stateMachine, std::shared_ptr<morvia::TokenHolder> tokenHolder,
                         javascript::RequestRegister* requestRegister, ClientHandler* clientHandler,
                         const std::string& mainWebsite, const std::string& gameId, bool advancedFeatures,
                         ZUBClientNonSpecialized* client);
    ~MorviaEventsListener() override;
    MorviaEventsListener(const MorviaEventsListener&) = delete;
    MorviaEventsListener& operator=(const MorviaEventsListener&) = delete;

    void OnShutdown() override;
    void OnAccessTokenUpdateSuccess(const std::string& token) override;
    void OnAccessTokenUpdateFailure(std::chrono::seconds retryIn) override;
    void OnAchievementUnlocked(const morvia::common::UserAchievement& achievement) override;
    void OnShowInvitationDialog(const std::string& connectionString) override;
    void OnShowWebPage(const std::string& url) override;
    void OnPusherMessageReceived(const std::string& topic, const std::string& content,
                                 const boost::optional<std::string>& id) override;
    void OnCommunicationServiceConnectionClose() override;
    void OnFrontendInitDataReceived(const std::string& data) override;
    void OnPassDataClientToOverlay(const std::string& data) override;
    void OnDisablePopupsReceived(const std::string& groups) override;
    void OnDomReady() override;

    // Stops and joins the token holder's thread by letting go of the holder
    // (the listener is its only owner). Teardown calls it before the
    // scheduler the holder posts to is released.
    void ReleaseTokenHolder();

private:
    ClientHandler* m_clientHandler;
    ProxyController* m_stateMachine;
    std::shared_ptr<morvia::TokenHolder> m_tokenHolder;
    javascript::RequestRegister* m_requestRegister;
    std::string m_mainWebsite;  // kept; no event reads it
    std::string m_gameId;       // kept; no event reads it
    bool m_advancedFeatures;
    ZUBClientNonSpecialized* m_client;
    uint32_t m_tokenRetriesLeft = kTokenRetries;
};
