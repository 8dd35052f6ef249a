/*
 * Carries a log line to the browser half in a dictionary under "message": toCefMessage writes it,
 * the dictionary constructor reads it back and handleMessage logs it.
 */
#include "MorviaOverlay/ipc/messages/FrontendLogMessage.h"

#include "common/log/dlog.h"

namespace morvia {
namespace ipc {
namespace messages {

FrontendLogMessage::FrontendLogMessage(const std::string& text) : Message(NAME), m_text(text) {}

FrontendLogMessage::FrontendLogMessage(CefRefPtr<CefDictionaryValue> dictionary)
    : Message(NAME), m_text(dictionary ? dictionary->GetString("message").ToString() : std::string()) {}

CefRefPtr<CefProcessMessage> FrontendLogMessage::toCefMessage() const {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name());
    CefRefPtr<CefDictionaryValue> values = CefDictionaryValue::Create();
    values->SetString("message", m_text);
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    // MessageHandler::createMessage switches on this number to rebuild the right class.
    arguments->SetInt(0, TYPE_ID);
    arguments->SetDictionary(1, values);
    return message;
}

bool FrontendLogMessage::handleMessage(CefRefPtr<CefBrowser> browser, ProxyController* stateMachine,
                                       morvia::OverlayServer* link) {
    (void)browser, (void)stateMachine, (void)link;
    // Passing the text as an argument keeps a percent sign in it from acting as a format
    // directive.
    Log::Info("morvialog: %s", m_text.c_str());
    return true;
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
