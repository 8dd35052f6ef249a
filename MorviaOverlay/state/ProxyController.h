// The overlay state machine: hidden, shown without input, or interactive. It
// tells the game side whether to draw the overlay (render active) and whether
// to route input to it (input active), focuses the browser while it is drawn,
// and tells the desktop client when the overlay becomes or stops being
// interactive.
//
// Main thread only. Game-pipe writes go to the process-wide gamePipe; a failed
// write is logged by the pipe and the transition completes all the same.
#pragma once

#include <cstdint>
#include <memory>

#include "MorviaOverlay/state/SimpleFSM.h"
#include "platform/browser/browser_framework_fwd.h"

class ClientHandler;

namespace morvia {
class OverlayServer;
}

enum ProxyControllerState : int32_t {
    PROXY_STATE_HIDDEN = 0,
    PROXY_STATE_SHOWN = 1,        // drawn, input stays with the game
    PROXY_STATE_INTERACTIVE = 2,  // drawn and taking input
};

enum ProxyControllerEvents : int32_t {
    PROXY_EVENT_ACHIEVEMENT_UNLOCKED = 0,  // hidden -> shown; otherwise nothing
    PROXY_EVENT_VIEW_READY_TO_HIDE = 1,    // -> hidden
    PROXY_EVENT_SHOW_WEB_PAGE = 2,         // hidden or shown -> interactive
    PROXY_EVENT_SET_TRANSPARENT = 3,       // -> hidden
    PROXY_EVENT_SET_NON_INTERACTIVE = 4,   // -> shown
    PROXY_EVENT_SET_INTERACTIVE = 5,       // -> interactive
};

struct ProxyControllerDataset {
    bool inputActive = false;
    bool renderActive = false;
};

class ProxyController
    : public SimpleFSM<ProxyControllerState, ProxyControllerEvents, ProxyControllerDataset> {
public:
    // Hidden, both flags clear. The client may be null (no focus changes then).
    explicit ProxyController(CefRefPtr<ClientHandler> client);
    ~ProxyController() override;

    // The session that receives the visibility notifications; none are sent
    // while it is empty.
    void SetServer(const std::shared_ptr<morvia::OverlayServer>& server);

private:
    void renderOn(ProxyControllerDataset& data);
    void renderOff(ProxyControllerDataset& data);
    void inputOn(ProxyControllerDataset& data);
    void inputOff(ProxyControllerDataset& data);
    void showWebPage(ProxyControllerState& state, ProxyControllerDataset& data);
    // Both flags off, hidden: the front end's view is done or transparent.
    void hide(ProxyControllerState& state, ProxyControllerDataset& data);

    void focus(bool focused);
    void notifyVisibility(bool active);

    std::shared_ptr<morvia::OverlayServer> m_server;
    CefRefPtr<ClientHandler> m_client;
};
