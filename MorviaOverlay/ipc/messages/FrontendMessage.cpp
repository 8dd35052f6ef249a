/*
 * Packs a front-end message by taking the derived class's arguments and storing the finished
 * envelope as one string.
 */
#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

CefRefPtr<CefProcessMessage> FrontendMessage::toCefMessage() const {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name());
    message->GetArgumentList()->SetString(0, constructJson(arguments()));
    return message;
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
