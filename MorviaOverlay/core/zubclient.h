// The overlay's process object, platform-neutral part: the collaborators it
// owns, the main loop with the game-message dispatch, the stop requests and
// the start-up wiring of the links. One object per process, created by main
// (ZUBClientHelpers::zubClient); everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MorviaOverlay/core/CommandLineSettings.h"
#include "MorviaOverlay/core/ErrorCode.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "platform/browser/browser_framework_fwd.h"

class ClientHandler;
class MorviaEventsListener;
class ProxyController;
namespace javascript {
class RequestRegister;
}
namespace morvia {
class OverlayServer;
}
namespace morvia {
namespace overlay {
class SizeController;
}
}  // namespace morvia
namespace zub {
class Scheduler;
}

class ZUBClientNonSpecialized {
public:
    // Key-state array of a mouse or keyboard message, indexed by virtual key.
    static constexpr int kKeyStates = 256;
    // Shift+Tab presses closer together than this are discarded.
    static constexpr uint64_t kShiftTabDebounceMs = 100;

    ZUBClientNonSpecialized();
    virtual ~ZUBClientNonSpecialized();
    ZUBClientNonSpecialized(const ZUBClientNonSpecialized&) = delete;
    ZUBClientNonSpecialized& operator=(const ZUBClientNonSpecialized&) = delete;

    // Runs until a stop is requested, the game process ends or (with the
    // desktop-client link) the link is lost. Always 0.
    int MainLoop();
    // Drains the game pipe once, without waiting for a message that has not
    // started (one that has waits for its end). False when it had nothing
    // to read.
    bool ProcessGameMessages();

    // Creates the state machine, the request register and the game pipe,
    // waits for the game side and sends it the initialisation message. A
    // stop signal before or during the wait ends it early with Success (the
    // game pipe's FIFOs removed).
    ErrorCode CreateMorviaPipes();
    // Hands the browser client its collaborators. Requires: the browser
    // client exists.
    void InitClientHandler();
    void FillCEFSettings(CefSettings& settings);

    // Stop requests: the loop ends at the end of its current pass.
    void Shutdown(const char* reason);
    void CommunicationServiceDisconnect();
    void AccessTokenExpired();

    // Front-end states.
    static constexpr int32_t kFrontendNotReady = 0;
    static constexpr int32_t kFrontendDocumentReady = 1;
    static constexpr int32_t kFrontendInitialised = 2;

    // The browser application's front-end-ready callback, also the
    // document-ready event: the front end is ready (again, after a reload)
    // and gets the stored initial data.
    void OnFrontendReadyForInitData();
    // Stores the front end's initial data (replacing any) and sends it when
    // the front end is ready; tells the connected game side the notification
    // position the data names.
    void SetFrontendInitData(const std::string& data);
    // Once the document is ready and initial data is stored: sends the data,
    // then the stored pop-up groups.
    void InitializeFrontend();
    // Stores the pop-up groups (replacing any); sends them at once when the
    // front end is initialised, else InitializeFrontend does.
    void SendDisablePopups(const std::string& groups);

    bool IsQuitRequested() const { return m_quit; }

    virtual void GetWorkingDir(std::wstring& dir) = 0;
    // True when the loop is to quit.
    virtual bool PumpMessages() = 0;
    // False once the game process is gone.
    virtual bool CheckGameProcess() = 0;
    virtual bool IsKeyDown(const uint8_t keys[kKeyStates], int virtualKey) = 0;
    virtual uint32_t GetCefKeyboardModifiers(uint32_t virtualKey, int32_t keyData,
                                             const uint8_t keys[kKeyStates]) = 0;
    virtual uint32_t GetCefMouseModifiers(const uint8_t keys[kKeyStates]) = 0;
    // Feeds one key to the browser; keys[0..3] carry the native key code and
    // are zeroed.
    virtual void ProcessKeyboardEvent(uint32_t keyUp, uint32_t virtualKey, int32_t keyData,
                                      uint8_t keys[kKeyStates]) = 0;
    // The main loop's idle wait, at most ms: the overlay's is
    // ZUBClientOSX::SuspendExecution (zubclient_osx.cpp); this one returns.
    virtual void SuspendExecution(uint32_t ms);
    // record: the keyboard-layout message's 64-bit value, then its byte.
    virtual void ProcessKeyboardLayout(const uint8_t record[9]);

protected:
    // The last button press, for click counts. Positions and times are the
    // game's; the button is the framework's (left 0, middle 1, right 2).
    struct ClickTracking {
        int32_t x = 0;
        int32_t y = 0;
        int32_t count = 0;
        double time = 0.0;
        int button = 0;
    };

    // Start-up's desktop-client link: application object, scheduler, token
    // holder, listener and session, then the first requests. Returns
    // FailedToInitializeConfiguration or FailedToConnectToCommunicationService
    // on failure. Requires: state machine and request register exist.
    ErrorCode ConnectCommunicationService();

    // Each handles one message of its type; false ends the drain.
    bool ProcessMouseMessage();
    bool ProcessKeyboardMessage();
    bool ProcessResizeMessage();
    bool ProcessScreenshotStartedMessage();
    bool ProcessScreenshotResultMessage();
    bool ProcessKeyboardLayoutMessage();
    void DiscardUnknownMessage(uint32_t type);
    // Whether the next game message's header is buffered or its bytes are
    // readable now (no wait).
    bool NextGameMessageStarted() const;
    // A browser client that exists and is not closing.
    bool HasOpenBrowserClient() const;
    // The state machine's state, hidden while there is none.
    int32_t OverlayState() const;

    std::unique_ptr<javascript::RequestRegister> m_requestRegister;
    CefRefPtr<ClientHandler> m_clientHandler;
    std::unique_ptr<ProxyController> m_proxyController;
    std::shared_ptr<morvia::OverlayServer> m_server;  // null without the desktop-client link
    zub::DataProcessorManager m_pump;
    std::shared_ptr<MorviaEventsListener> m_eventsListener;  // desktop-client link only
    std::unique_ptr<zub::Scheduler> m_scheduler;             // desktop-client link only
    uint32_t m_gamePid = 0;
    CommandLineSettings m_settings;
    std::string m_frontendInitData;
    std::string m_disabledPopups;
    bool m_browserInitialized = false;
    int32_t m_frontendState = kFrontendNotReady;
    bool m_connected = false;
    bool m_quit = false;
    // Set by SuspendExecution when game input ended the idle wait.
    bool m_gameInputWaiting = false;
    uint64_t m_lastShiftTab = 0;  // GetTickCount() of the last accepted Shift+Tab
    std::unique_ptr<morvia::overlay::SizeController> m_sizeController;
    ClickTracking m_lastClick;
};

namespace ZUBClientHelpers {

// The one process object; main fills and empties it, process exit deletes
// whatever it still holds.
extern std::unique_ptr<ZUBClientNonSpecialized> zubClient;

}  // namespace ZUBClientHelpers
