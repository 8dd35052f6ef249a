/*
 * Builds the process message from a typed one and sends it through the browser; the overload
 * picked by the message's Target fixes which half receives it.
 */
#include "MorviaOverlay/ipc/MessageRouter.h"

#include <utility>

namespace morvia {
namespace ipc {

namespace {

bool sendTo(const CefRefPtr<CefBrowser>& browser, cef_process_id_t target,
            CefRefPtr<CefProcessMessage> message) {
    // A null browser or message short-circuits to false before the send.
    return browser && message && browser->SendProcessMessage(target, message);
}

}  // namespace

MessageRouter::MessageRouter(CefRefPtr<CefBrowser> browser) : m_browser(std::move(browser)) {}

bool MessageRouter::Send(const messages::Message<PID_RENDERER>& message) {
    return sendTo(m_browser, PID_RENDERER, message.toCefMessage());
}

bool MessageRouter::Send(const messages::Message<PID_BROWSER>& message) {
    return sendTo(m_browser, PID_BROWSER, message.toCefMessage());
}

}  // namespace ipc
}  // namespace morvia
