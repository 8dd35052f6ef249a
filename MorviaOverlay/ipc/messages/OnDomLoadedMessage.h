#pragma once

#include "MorviaOverlay/ipc/Message.h"

namespace morvia {
namespace ipc {
namespace messages {

// "OnDomLoadedMessage" (type id 10): the front end's document is ready.
// Carried out, it reaches the link's listener (OnDomReady); without the link
// it does nothing.
class OnDomLoadedMessage : public Message<PID_BROWSER> {
public:
    static constexpr const char* NAME = "OnDomLoadedMessage";
    static constexpr int TYPE_ID = 10;

    OnDomLoadedMessage() : Message(NAME) {}

    CefRefPtr<CefProcessMessage> toCefMessage() const override;
    bool handleMessage(CefRefPtr<CefBrowser> browser, ProxyController* stateMachine,
                       morvia::OverlayServer* link) override;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
