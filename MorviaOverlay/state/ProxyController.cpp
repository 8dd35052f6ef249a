/*
 * Drives the overlay's visible state from events. The constructor registers an action for each
 * event it handles, and each action brings the render and input flags in the dataset in line with
 * the new state. Hidden means both are off, shown means rendering without input, and interactive
 * means both are on. A change of rendering also moves the browser's focus, a change of input also
 * notifies the server, and both are sent over the game pipe.
 */
#include "MorviaOverlay/state/ProxyController.h"

#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "common/pipe/game_pipe.h"

ProxyController::ProxyController(CefRefPtr<ClientHandler> client) : m_client(client) {
    registerEvent(PROXY_EVENT_ACHIEVEMENT_UNLOCKED,
                  [this](ProxyControllerState& state, ProxyControllerDataset& data) {
                      // An unlock while the overlay is interactive must not turn it back to merely
                      // shown.
                      if (state != PROXY_STATE_HIDDEN)
                          return;
                      renderOn(data);
                      state = PROXY_STATE_SHOWN;
                  });
    registerEvent(PROXY_EVENT_VIEW_READY_TO_HIDE,
                  [this](ProxyControllerState& state, ProxyControllerDataset& data) { hide(state, data); });
    registerEvent(
        PROXY_EVENT_SHOW_WEB_PAGE,
        [this](ProxyControllerState& state, ProxyControllerDataset& data) { showWebPage(state, data); });
    registerEvent(PROXY_EVENT_SET_TRANSPARENT,
                  [this](ProxyControllerState& state, ProxyControllerDataset& data) { hide(state, data); });
    registerEvent(PROXY_EVENT_SET_NON_INTERACTIVE,
                  [this](ProxyControllerState& state, ProxyControllerDataset& data) {
                      // Works from any state: from hidden only rendering changes, from interactive
                      // only input does.
                      renderOn(data);
                      inputOff(data);
                      state = PROXY_STATE_SHOWN;
                  });
    registerEvent(PROXY_EVENT_SET_INTERACTIVE,
                  [this](ProxyControllerState& state, ProxyControllerDataset& data) {
                      renderOn(data);
                      inputOn(data);
                      state = PROXY_STATE_INTERACTIVE;
                  });
}

ProxyController::~ProxyController() = default;

// Visibility changes made before a server is set are not sent later.
void ProxyController::SetServer(const std::shared_ptr<morvia::OverlayServer>& server) {
    m_server = server;
}

void ProxyController::renderOn(ProxyControllerDataset& data) {
    // The flag test keeps repeated events from sending the same focus change and pipe message
    // again.
    if (data.renderActive)
        return;
    data.renderActive = true;
    focus(true);
    OverlayPipeSendRenderActiveMsg(gamePipe, true);
}

void ProxyController::renderOff(ProxyControllerDataset& data) {
    if (!data.renderActive)
        return;
    data.renderActive = false;
    focus(false);
    OverlayPipeSendRenderActiveMsg(gamePipe, false);
}

void ProxyController::inputOn(ProxyControllerDataset& data) {
    if (data.inputActive)
        return;
    data.inputActive = true;
    OverlayPipeSendInputActiveMsg(gamePipe, true);
    // The server's notification follows input, not rendering, so an overlay that is only shown is
    // not reported as active.
    notifyVisibility(true);
}

void ProxyController::inputOff(ProxyControllerDataset& data) {
    if (!data.inputActive)
        return;
    data.inputActive = false;
    OverlayPipeSendInputActiveMsg(gamePipe, false);
    notifyVisibility(false);
}

void ProxyController::hide(ProxyControllerState& state, ProxyControllerDataset& data) {
    renderOff(data);
    // Coming from the shown state this returns early, and the server gets no notification.
    inputOff(data);
    state = PROXY_STATE_HIDDEN;
}

// Sets the flags whatever they were: from hidden the overlay is drawn,
// focused and made interactive; from shown only input is added.
void ProxyController::showWebPage(ProxyControllerState& state, ProxyControllerDataset& data) {
    if (state == PROXY_STATE_INTERACTIVE)
        return;
    if (state == PROXY_STATE_HIDDEN) {
        data.renderActive = true;
        focus(true);
        OverlayPipeSendRenderActiveMsg(gamePipe, true);
    }
    data.inputActive = true;
    OverlayPipeSendInputActiveMsg(gamePipe, true);
    notifyVisibility(true);
    state = PROXY_STATE_INTERACTIVE;
}

void ProxyController::focus(bool focused) {
    // Without a client only the focus change is skipped; the flags and pipe messages go on as
    // usual.
    if (m_client)
        m_client->FocusEvent(focused);
}

void ProxyController::notifyVisibility(bool active) {
    if (m_server)
        m_server->SendOverlayVisibilityChangeNotification(active);
}
