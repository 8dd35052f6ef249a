/*
 * Wires the overlay's links together at start-up and takes them apart at the end.
 * CreateMorviaPipes makes the state machine and the request register first, then sets up either
 * the desktop-client link or the fixed-token mode, and last connects the game pipe and sends its
 * init message. InitClientHandler afterwards hands the results to the browser client as plain
 * pointers. Stop requests only set flags for the main loop; the real teardown is the destructor,
 * whose order follows who may still call whom.
 */
#include "MorviaOverlay/core/zubclient.h"

#include <chrono>
#include <thread>

#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/browser/size_controller.h"
#include "MorviaOverlay/core/GameConnection.h"
#include "MorviaOverlay/core/MorviaEventsListener.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "ZubUtils/processing/Scheduler.h"
#include "common/log/dlog.h"
#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx.h"
#include "platform/browser/browser_framework.h"

namespace ZUBClientHelpers {

std::unique_ptr<ZUBClientNonSpecialized> zubClient;

}  // namespace ZUBClientHelpers

namespace {

// How long teardown waits for the browsers to finish closing (GetTickCount
// milliseconds), and the pause between two framework passes meanwhile.
constexpr uint64_t kCloseBrowserWaitMs = 1000;
constexpr auto kCloseBrowserPassGap = std::chrono::milliseconds(2);

}  // namespace

ZUBClientNonSpecialized::ZUBClientNonSpecialized() = default;

ZUBClientNonSpecialized::~ZUBClientNonSpecialized() {
    if (m_clientHandler)
        m_clientHandler->CloseAllBrowsers(true);
    // This callback captures the process object, so it is cleared before the framework passes
    // below, during which an expiry could otherwise call into an object being destroyed.
    if (m_requestRegister)
        m_requestRegister->onAccessTokenExpired = nullptr;
    if (m_browserInitialized) {
        // The framework shuts down only once every browser has closed, which
        // takes a few passes of its loop; one still being created closes once
        // it exists.
        const auto browsersLeft = [this] {
            return ClientHandler::m_BrowserCount > 0 || (m_clientHandler && m_clientHandler->isBrowserCreated());
        };
        const uint64_t start = GetTickCount();
        bool first = true;
        // The first pass runs without a pause, so browsers that close at once cost no sleep. With
        // 2 ms between passes, the 1000 ms limit allows roughly 500 of them.
        while (browsersLeft() && GetTickCount() - start < kCloseBrowserWaitMs) {
            if (!first)
                std::this_thread::sleep_for(kCloseBrowserPassGap);
            first = false;
            CefDoMessageLoopWork();
        }
        if (browsersLeft())
            Log::Error("Browsers still open after %llu ms of the framework's passes; shutting it down anyway",
                       static_cast<unsigned long long>(kCloseBrowserWaitMs));
        CefShutdown();
    }
    // The browser client was given plain pointers to the state machine and the server, so both go
    // only after the framework's last pass.
    m_proxyController.reset();
    m_server.reset();
    m_sizeController.reset();
    m_frontendInitData.clear();
    m_disabledPopups.clear();
    // The token holder's thread posts to the scheduler: it is stopped and
    // joined first.
    if (m_eventsListener)
        m_eventsListener->ReleaseTokenHolder();
    m_scheduler.reset();
    m_eventsListener.reset();
    m_clientHandler = nullptr;
    // Goes after the listener, which keeps a plain pointer to it.
    m_requestRegister.reset();
}

void ZUBClientNonSpecialized::SuspendExecution(uint32_t ms) {
    (void)ms;
}

void ZUBClientNonSpecialized::ProcessKeyboardLayout(const uint8_t record[9]) {
    (void)record;
}

// Releases nothing itself, so a callback running inside one of the collaborators may call it. The
// reason is printed with %s and must not be null.
void ZUBClientNonSpecialized::Shutdown(const char* reason) {
    Log::Info("Shutdown called with reason: %s", reason);
    m_quit = true;
}

// Leaves m_quit alone: the lost connection itself ends the loop when there is a desktop-client
// link.
void ZUBClientNonSpecialized::CommunicationServiceDisconnect() {
    Log::Info("Communication service disconnected");
    m_connected = false;
}

// Clearing m_connected would not end the loop without a desktop-client link, the mode that
// installs this callback, so it requests the stop as well.
void ZUBClientNonSpecialized::AccessTokenExpired() {
    m_connected = false;
    Shutdown("Access token expired");
}

void ZUBClientNonSpecialized::InitClientHandler() {
    std::wstring dir;
    GetWorkingDir(dir);
    m_clientHandler->SetWorkingFolder(dir);
    // The register and the state machine are null here when start-up skipped CreateMorviaPipes,
    // and the server is null without the desktop-client link.
    m_clientHandler->SetRequestRegister(m_requestRegister.get());
    m_clientHandler->SetStateMachine(m_proxyController.get());
    m_clientHandler->SetOverlayServer(m_server.get());
    m_clientHandler->SetClientLanguageCode(m_settings.clientLanguageCode);
}

void ZUBClientNonSpecialized::FillCEFSettings(CefSettings& settings) {
    settings.windowless_rendering_enabled = 1;
    settings.multi_threaded_message_loop = m_settings.multiThreadedMessageLoop ? 1 : 0;
    CefString(&settings.cache_path) = m_settings.cachePath;
    CefString(&settings.user_agent) = m_settings.userAgent;
    settings.remote_debugging_port = 0;
    settings.ignore_certificate_errors = 0;
}

// Success does not prove that the game side is connected, since a stop signal gives the same code;
// the caller has to check OSX_StopSignal() afterwards.
ErrorCode ZUBClientNonSpecialized::CreateMorviaPipes() {
    // Both objects must exist before ConnectCommunicationService, which requires them.
    m_proxyController.reset(new ProxyController(m_clientHandler));
    m_requestRegister.reset(new javascript::RequestRegister(
        m_settings.testEnvironment ? CommandLineSettings::kTestCookieDomain
                                   : CommandLineSettings::kProductionCookieDomain));

    if (m_settings.noServer) {
        Log::Info("Not trying to connect to CommunicationService because of %s flag", source::kNoServer);
        if (!m_settings.accessToken.empty()) {
            m_requestRegister->handleNewAccessToken(m_settings.accessToken);
            Log::Info("Use fixed access-token");
        }
        // No desktop client can supply a new token in this mode, so expiry ends the process.
        m_requestRegister->onAccessTokenExpired = [this] { AccessTokenExpired(); };
    } else {
        const ErrorCode linked = ConnectCommunicationService();
        if (linked != ErrorCode::Success)
            return linked;
    }

    if (OSX_StopSignal() != 0)
        return ErrorCode::Success;  // the stop ends start-up here
    const uint32_t pid = m_gamePid;
    // The first check lets the wait end when the game process is gone, the second when a stop
    // arrives.
    if (!ConnectGamePipe(
            gamePipe, pid, [pid] { return OSX_IsProcessRunning(static_cast<pid_t>(pid)); },
            [] { return OSX_StopSignal() != 0; })) {
        // A failed wait is an error only if no stop was requested.
        if (OSX_StopSignal() != 0)
            return ErrorCode::Success;
        Log::Error("Proxy did not connect to created pipe; exiting");
        return ErrorCode::FailedToConnectToProxies;
    }
    Log::Info("Proxy connected to the pipe");

    if (!OverlayPipeSendInitMsg(gamePipe, m_settings.screenshotPath)) {
        Log::Error("Failed to send Init All Threads All Hooks With String message to proxy; exiting");
        return ErrorCode::FailedToConnectToProxies;
    }
    Log::Info("Init message sent to proxy");
    return ErrorCode::Success;
}
