// Start-up's wiring of the desktop-client link: the application object, the
// scheduler, the token holder, the event listener and the session, then the
// first requests.
#include <memory>

#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/application/OverlayApplication.h"
#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/core/MorviaEventsListener.h"
#include "MorviaOverlay/core/zubclient.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "MorviaOverlay/server/TokenHolder.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/TimeProvider.h"
#include "common/log/dlog.h"
#include "common/platform/platform_osx.h"

namespace {

// Notification topics, subscribed in this order.
const char* const kTopics[] = {
    "chat",    "chat:removed", "user_notification", "user_notification:consumed", "user_notification:removed",
    "friends", "presence",     "external_users",
};

}  // namespace

ErrorCode ZUBClientNonSpecialized::ConnectCommunicationService() {
    using morvia::overlay::OverlayApplication;
    if (!OverlayApplication::GetMutableInstance()->Initialize(CommandLineSettings::kClientId,
                                                              CommandLineSettings::kClientSecret, ".")) {
        OverlayApplication::Clean();
        return ErrorCode::FailedToInitializeConfiguration;
    }
    if (OSX_StopSignal() != 0)
        return ErrorCode::Success;  // the stop ends start-up here
    const std::shared_ptr<zub::ILoggerRoot> loggerRoot = OverlayApplication::GetInstance()->GetLoggerRoot();

    m_scheduler.reset(new zub::Scheduler(&m_pump, zub::TimeProvider::GetInstance()));
    // The token holder's requests, queued from its thread, end the idle wait.
    m_scheduler->SetWakeUp(&OSX_WakeMainLoop);
    const auto tokenHolder = std::make_shared<morvia::TokenHolder>(loggerRoot, m_scheduler.get());
    m_eventsListener = std::make_shared<MorviaEventsListener>(
        m_proxyController.get(), tokenHolder, m_requestRegister.get(), m_clientHandler.get(),
        m_settings.mainWebsite.ToString(), m_settings.gameId, m_settings.advancedFeatures, this);
    m_server =
        morvia::OverlayServer::Create(loggerRoot, m_scheduler.get(), &m_pump, m_gamePid, m_eventsListener);

    if (!m_server->Open()) {
        Log::Warning("Failed to connect to CommunicationService; exiting");
        m_server.reset();
        m_proxyController.reset();
        return ErrorCode::FailedToConnectToCommunicationService;
    }
    m_connected = true;
    Log::Info("Connected to CommunicationService");

    m_proxyController->SetServer(m_server);
    tokenHolder->SetServer(m_server);
    m_server->SendAccessTokenRequest();
    for (const char* topic : kTopics)
        m_server->SendSubscribeTopicRequest(topic);
    m_server->SendFrontendInitDataRequest(m_gamePid);
    tokenHolder->StartRefreshTimer();

    // A page refused with 401 asks for a new token (on the main thread).
    const std::weak_ptr<morvia::TokenHolder> holder = tokenHolder;
    m_requestRegister->onAccessTokenExpired = [holder] {
        if (const std::shared_ptr<morvia::TokenHolder> alive = holder.lock())
            alive->Refresh();
    };
    return ErrorCode::Success;
}
