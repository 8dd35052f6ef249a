/*
 * Turns events from the communication service and the front end into calls on the client, the
 * state machine, the request register and the browser handler. Invitations, web pages and pusher
 * messages pass only with advanced features on; achievements and client data are not gated. The
 * state kept between events is small: a shared token holder, and a retry counter that a new token
 * refills and failures use up. Init data, pop-up groups and the ready signal go to the client,
 * which puts them in order.
 */
#include "MorviaOverlay/core/MorviaEventsListener.h"

#include <utility>

#include "MorviaCommon/identifiers/UserAchievement.h"
#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/core/zubclient.h"
#include "MorviaOverlay/ipc/messages/AchievementUnlockedMessage.h"
#include "MorviaOverlay/ipc/messages/PusherMessageReceivedMessage.h"
#include "MorviaOverlay/ipc/messages/RawJsonMessages.h"
#include "MorviaOverlay/ipc/messages/ShowInviteDialogMessage.h"
#include "MorviaOverlay/ipc/messages/ShowWebPageMessage.h"
#include "MorviaOverlay/server/TokenHolder.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "common/log/dlog.h"
#include "platform/browser/browser_framework.h"

namespace {

// Tokens shorter than this are not even partly logged.
constexpr size_t kLoggableTokenLength = 5;
// Characters of a token that its log line shows.
constexpr size_t kLoggedTokenPrefix = 4;

}  // namespace

// The handler, state machine, register and client are later used without a null check, so each
// must be valid whenever an event arrives. Only the token holder may be absent.
MorviaEventsListener::MorviaEventsListener(ProxyController* stateMachine,
                                           std::shared_ptr<morvia::TokenHolder> tokenHolder,
                                           javascript::RequestRegister* requestRegister,
                                           ClientHandler* clientHandler, const std::string& mainWebsite,
                                           const std::string& gameId, bool advancedFeatures,
                                           ZUBClientNonSpecialized* client)
    : m_clientHandler(clientHandler),
      m_stateMachine(stateMachine),
      m_tokenHolder(std::move(tokenHolder)),
      m_requestRegister(requestRegister),
      m_mainWebsite(mainWebsite),
      m_gameId(gameId),
      m_advancedFeatures(advancedFeatures),
      m_client(client) {}

MorviaEventsListener::~MorviaEventsListener() = default;

// Gives up this object's share only; the holder lives on while others own it. Later token events
// skip it, but the request register still receives new tokens.
void MorviaEventsListener::ReleaseTokenHolder() {
    m_tokenHolder.reset();
}

void MorviaEventsListener::OnShutdown() {
    Log::Info("Shutdown received");
    m_client->Shutdown("Shutdown event received");
}

void MorviaEventsListener::OnAccessTokenUpdateSuccess(const std::string& token) {
    // A five-character token shows its first four characters; one of four or fewer would be shown
    // whole, so nothing of it is logged. Either way the token is stored and passed on below.
    if (token.size() >= kLoggableTokenLength) {
        Log::Info("AccessTokenUpdateSuccess received with parameter %s...",
                  token.substr(0, kLoggedTokenPrefix).c_str());
    } else {
        Log::Warning("AccessTokenUpdateSuccess received with suspiciously short parameter %s", "");
    }
    // Success restores the full allowance, so only failures in a row count towards the shutdown.
    m_tokenRetriesLeft = kTokenRetries;
    if (m_tokenHolder)
        m_tokenHolder->Set(token);
    m_requestRegister->handleNewAccessToken(token);
}

// With two retries left, the first failure logs 2 and leaves 1, the second logs 1 and leaves 0,
// and the third shuts the client down. Testing for zero before the decrement keeps the counter
// from passing below it.
void MorviaEventsListener::OnAccessTokenUpdateFailure(std::chrono::seconds retryIn) {
    if (m_tokenRetriesLeft == 0) {
        Log::Error("No more retries left for requesting access token.");
        m_client->Shutdown("Failed to refresh access token");
        return;
    }
    const std::string delay = std::to_string(retryIn.count());
    Log::Error("AccessTokenUpdateFailure received. Will retry in %ss; retries left: %u", delay.c_str(),
               m_tokenRetriesLeft);
    --m_tokenRetriesLeft;
    // Without a holder no timer is reset, yet the failure has still used up a retry.
    if (m_tokenHolder)
        m_tokenHolder->ResetRefreshTimer(retryIn.count());
}

void MorviaEventsListener::OnAchievementUnlocked(const morvia::common::UserAchievement& achievement) {
    Log::Info(
        "AchievementUnlocked received with parameters achievementID=%s description=%s imageUrlLocked=%s "
        "imageUrlUnlocked=%s key=%s name=%s unlockTime=%s",
        achievement.GetAchievementID().ToString().c_str(), achievement.GetDescription().c_str(),
        achievement.GetImageUrlLocked().c_str(), achievement.GetImageUrlUnlocked().c_str(),
        achievement.GetKey().c_str(), achievement.GetName().c_str(),
        achievement.GetUnlockTime().ToISO8601String().c_str());
    // The state machine hears of the achievement before the browser gets the message.
    m_stateMachine->handleEvent(PROXY_EVENT_ACHIEVEMENT_UNLOCKED);
    m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::AchievementUnlockedMessage(achievement));
}

void MorviaEventsListener::OnShowInvitationDialog(const std::string& connectionString) {
    if (!m_advancedFeatures) {
        Log::Info("ShowInvitationDialog blocked because advanced features are not enabled");
        return;
    }
    Log::Info("ShowInvitationDialog received with parameter connectionString=%s", connectionString.c_str());
    m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::ShowInviteDialogMessage(connectionString));
}

void MorviaEventsListener::OnShowWebPage(const std::string& url) {
    if (!m_advancedFeatures) {
        Log::Info("ShowWebPage blocked because advanced features are not enabled");
        return;
    }
    // A URL of exactly kMaxUrlLength bytes still passes. A longer one is refused before the state
    // machine is told, and only its size is logged.
    if (url.size() > kMaxUrlLength) {
        Log::Warning("ShowWebPage refused: its URL holds %zu bytes, more than %zu", url.size(), kMaxUrlLength);
        return;
    }
    Log::Info("ShowWebPage received with parameter url=%s", url.c_str());
    m_stateMachine->handleEvent(PROXY_EVENT_SHOW_WEB_PAGE);

    // The URL is taken apart and put together again, so the front end receives the framework's own
    // form of it, and text that does not parse is never sent.
    CefURLParts parts;
    if (!CefParseURL(url, parts)) {
        Log::Error("ShowWebPage parsing URL failed.");
        return;
    }
    CefString rebuilt;
    if (!CefCreateURL(parts, rebuilt)) {
        Log::Error("ShowWebPage creating URL failed.");
        return;
    }
    m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::ShowWebPageMessage(rebuilt.ToString()));
}

void MorviaEventsListener::OnPusherMessageReceived(const std::string& topic, const std::string& content,
                                                   const boost::optional<std::string>& id) {
    if (!m_advancedFeatures) {
        Log::Info("OnPusherMessageReceived blocked because advanced features are not enabled");
        return;
    }
    // Only the topic is logged, not the content. The id is optional and is handed to the message
    // as it came, set or not.
    Log::Info("Passing pusher message from topic '%s' to frontend", topic.c_str());
    m_clientHandler->RouteMessageToBrowser(
        morvia::ipc::messages::PusherMessageReceivedMessage(topic, content, id));
}

void MorviaEventsListener::OnCommunicationServiceConnectionClose() {
    Log::Info("Connection with CommunicationService has closed");
    m_client->CommunicationServiceDisconnect();
}

void MorviaEventsListener::OnFrontendInitDataReceived(const std::string& data) {
    Log::Info("FrontendInitData received = %s", data.c_str());
    // May come before or after OnDomReady; the client stores the data and sends it once both have
    // happened.
    m_client->SetFrontendInitData(data);
}

void MorviaEventsListener::OnPassDataClientToOverlay(const std::string& data) {
    // Empty data is dropped without a log line. Other data is routed at once and, unlike the init
    // data, no copy is kept here for a later document.
    if (data.empty())
        return;
    Log::Info("DataFromClient received = %s", data.c_str());
    m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::DataFromClientMessage(data));
}

void MorviaEventsListener::OnDisablePopupsReceived(const std::string& groups) {
    // Can be called before the front end is ready, since the client remembers the groups until
    // then.
    m_client->SendDisablePopups(groups);
}

void MorviaEventsListener::OnDomReady() {
    m_client->OnFrontendReadyForInitData();
}
