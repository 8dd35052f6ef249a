#include "MorviaOverlay/ipc/messages/OnDomLoadedMessage.h"

#include "MorviaOverlay/server/IOverlayServerListener.h"
#include "MorviaOverlay/server/OverlayServer.h"

namespace morvia {
namespace ipc {
namespace messages {

CefRefPtr<CefProcessMessage> OnDomLoadedMessage::toCefMessage() const {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name());
    message->GetArgumentList()->SetInt(0, TYPE_ID);
    return message;
}

bool OnDomLoadedMessage::handleMessage(CefRefPtr<CefBrowser> browser, ProxyController* stateMachine,
                                       morvia::OverlayServer* link) {
    (void)browser, (void)stateMachine;
    // The document-ready signal reaches the core only through the session.
    if (link && link->GetListener())
        link->GetListener()->OnDomReady();
    return true;
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
