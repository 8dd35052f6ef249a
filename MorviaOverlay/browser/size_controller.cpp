/*
 * Stores each accepted size in the global gameBufferWidth and gameBufferHeight, then has the
 * client create, resize or close its browser to match. The globals are written before the browser
 * is created or resized, because OSRPipe::GetViewRect answers from them. A size that is too low is
 * stored too, while one that is too high leaves everything as it was.
 */
#include "MorviaOverlay/browser/size_controller.h"

#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/browser/zubclient_osr_pipe.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "common/log/dlog.h"

namespace morvia {
namespace overlay {

SizeController::SizeController(CefRefPtr<ClientHandler> client) : m_client(client) {
    gameBufferWidth = 0;
    gameBufferHeight = 0;
}

SizeController::~SizeController() = default;

void SizeController::Resize(int width, int height) {
    // One side is enough: 20000 x 100 is ignored here and does not reach the branch that closes
    // the browser.
    if (width > kMaxSide || height > kMaxSide) {
        // Larger frames could not be painted; the current size stays.
        Log::Error("Game resolution (%d x %d) is too high (max %d x %d). Resize ignored.", width, height,
                   kMaxSide, kMaxSide);
        return;
    }
    // Both sides must reach their minimum: 460 x 350 is usable, 1920 x 349 is not.
    if (width >= kMinWidth && height >= kMinHeight) {
        if (width == gameBufferWidth && height == gameBufferHeight)
            return;
        gameBufferWidth = width;
        gameBufferHeight = height;
        Log::Info("New overlay size: %d x %d", width, height);

        if (!m_client)
            return;
        if (m_client->IsCloseUnderway()) {
            // The browser is created at this (or a later) size once closed.
            m_client->CreateBrowserAfterClose(true);
            return;
        }
        // A newly created browser does not end the call; it gets the resize event below as well.
        if (!m_client->isBrowserCreated()) {
            Log::Info("Browser will be created.");
            m_client->createBrowser();
        }
        m_client->ResizeEvent(width, height);
        return;
    }

    Log::Error("Game resolution (%d x %d) is too low (min %d x %d). Overlay will be disabled.", width, height,
               kMinWidth, kMinHeight);
    if (m_client) {
        // With nothing to show, the player's input goes back to the game.
        if (ProxyController* stateMachine = m_client->GetStateMachine())
            stateMachine->handleEvent(PROXY_EVENT_SET_TRANSPARENT);
    }
    // Keeping the low size makes the next usable one count as a change: after 1920 x 1080 and 300
    // x 200, a second 1920 x 1080 passes the equality test and brings the browser back.
    gameBufferWidth = width;
    gameBufferHeight = height;
    if (!m_client)
        return;
    // Takes back the request an earlier usable size may have made during a close, so it has to
    // come before the return for a close under way.
    m_client->CreateBrowserAfterClose(false);
    if (m_client->IsCloseUnderway())
        return;
    if (m_client->isBrowserCreated())
        m_client->CloseAllBrowsers(true);
}

}  // namespace overlay
}  // namespace morvia
