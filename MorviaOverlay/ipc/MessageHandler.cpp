/*
 * Turns a process message back into a typed object and runs it. HandleMessage takes the type id
 * and dictionary from the argument list, createMessage picks the class, and that object's
 * handleMessage does the work. A missing message or argument list, or an unknown type id, ends the
 * path with false.
 */
#include "MorviaOverlay/ipc/MessageHandler.h"

#include <utility>

#include "MorviaOverlay/ipc/messages/FrontendCommandMessage.h"
#include "MorviaOverlay/ipc/messages/FrontendLogMessage.h"
#include "MorviaOverlay/ipc/messages/OnDomLoadedMessage.h"

namespace morvia {
namespace ipc {

MessageHandler::MessageHandler(CefRefPtr<CefBrowser> browser) : m_browser(std::move(browser)) {}

bool MessageHandler::HandleMessage(CefRefPtr<CefProcessMessage> message, ProxyController* stateMachine,
                                   morvia::OverlayServer* link) {
    if (!message)
        return false;
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    if (!arguments)
        return false;
    // The type is chosen by the number at index 0, not by the process message's name, so each
    // TYPE_ID must be unique and match what toCefMessage writes.
    std::unique_ptr<messages::Message<PID_BROWSER>> typed =
        createMessage(arguments->GetInt(0), arguments->GetDictionary(1));
    if (!typed)
        return false;
    return typed->handleMessage(m_browser, stateMachine, link);
}

std::unique_ptr<messages::Message<PID_BROWSER>> MessageHandler::createMessage(
    int typeId, CefRefPtr<CefDictionaryValue> dictionary) {
    switch (typeId) {
        case messages::FrontendCommandMessage::TYPE_ID:
            return std::unique_ptr<messages::Message<PID_BROWSER>>(
                new messages::FrontendCommandMessage(dictionary));
        case messages::FrontendLogMessage::TYPE_ID:
            return std::unique_ptr<messages::Message<PID_BROWSER>>(
                new messages::FrontendLogMessage(dictionary));
        case messages::OnDomLoadedMessage::TYPE_ID:
            return std::unique_ptr<messages::Message<PID_BROWSER>>(new messages::OnDomLoadedMessage());
        default:
            return nullptr;
    }
}

}  // namespace ipc
}  // namespace morvia
