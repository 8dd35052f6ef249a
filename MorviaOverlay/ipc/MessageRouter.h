#pragma once

#include "MorviaOverlay/ipc/Message.h"

namespace morvia {
namespace ipc {

// Sends typed messages from one browser to the other half of the framework.
class MessageRouter {
public:
    explicit MessageRouter(CefRefPtr<CefBrowser> browser);

    // The framework's result: false when it refuses the message (or there is
    // no browser).
    bool Send(const messages::Message<PID_RENDERER>& message);
    bool Send(const messages::Message<PID_BROWSER>& message);

private:
    CefRefPtr<CefBrowser> m_browser;
};

}  // namespace ipc
}  // namespace morvia
