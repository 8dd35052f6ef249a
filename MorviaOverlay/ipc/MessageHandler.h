#pragma once

#include <memory>

#include "MorviaOverlay/ipc/Message.h"

namespace morvia {
namespace ipc {

// Rebuilds the typed messages that reach the browser half and carries them
// out. Main (UI) thread only.
class MessageHandler {
public:
    explicit MessageHandler(CefRefPtr<CefBrowser> browser);

    // Argument 0: the type id, argument 1: the message's dictionary (empty
    // when absent). False for an unknown type id; else the rebuilt message's
    // handleMessage result. stateMachine and link may be null.
    bool HandleMessage(CefRefPtr<CefProcessMessage> message, ProxyController* stateMachine,
                       morvia::OverlayServer* link);

    // 1: FrontendCommandMessage, 8: FrontendLogMessage, 10: OnDomLoadedMessage
    // (dictionary not read; it may be null for all three); otherwise null.
    static std::unique_ptr<messages::Message<PID_BROWSER>> createMessage(
        int typeId, CefRefPtr<CefDictionaryValue> dictionary);

private:
    CefRefPtr<CefBrowser> m_browser;
};

}  // namespace ipc
}  // namespace morvia
