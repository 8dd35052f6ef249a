#pragma once

#include <string>

#include "MorviaOverlay/ipc/Message.h"

namespace morvia {
namespace ipc {
namespace messages {

// "FrontendLog" (type id 8): a line the front end passed to morvialog; it
// goes to the plain-text log as "morvialog: <text>".
class FrontendLogMessage : public Message<PID_BROWSER> {
public:
    static constexpr const char* NAME = "FrontendLog";
    static constexpr int TYPE_ID = 8;

    explicit FrontendLogMessage(const std::string& text);
    // From the dictionary's string "message" (empty when absent).
    explicit FrontendLogMessage(CefRefPtr<CefDictionaryValue> dictionary);

    CefRefPtr<CefProcessMessage> toCefMessage() const override;
    bool handleMessage(CefRefPtr<CefBrowser> browser, ProxyController* stateMachine,
                       morvia::OverlayServer* link) override;

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
