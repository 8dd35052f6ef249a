#pragma once

#include <string>

#include "platform/browser/browser_framework.h"

class ProxyController;

namespace morvia {

class OverlayServer;

namespace ipc {
namespace messages {

// A typed process message between the two halves of the browser, received
// by the half Target. A message lives for one call: built, sent or carried
// out, and destroyed on one thread.
template <cef_process_id_t Target>
class Message {
public:
    static constexpr cef_process_id_t TARGET = Target;

    virtual ~Message() = default;

    // The process message's name and, for the renderer half, the envelope's
    // "Command".
    const std::string& name() const { return m_name; }

    // A new process message carrying this message.
    virtual CefRefPtr<CefProcessMessage> toCefMessage() const = 0;

    // Carries out a message that reached the browser half, on the main thread.
    // stateMachine and link may be null (no link: the overlay runs without the
    // desktop client). The result goes to the framework as "handled".
    virtual bool handleMessage(CefRefPtr<CefBrowser> browser, ProxyController* stateMachine,
                               morvia::OverlayServer* link) {
        (void)browser;
        (void)stateMachine;
        (void)link;
        return true;
    }

protected:
    explicit Message(const char* name) : m_name(name) {}
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;

    // The envelope for the front end: arguments (a JSON value, inserted
    // unchanged) and this message's name as the "Command".
    std::string constructJson(const std::string& arguments) const;

private:
    std::string m_name;
};

using RendererMessage = Message<PID_RENDERER>;
using BrowserMessage = Message<PID_BROWSER>;

// The envelope template filled with arguments and command.
std::string buildEnvelope(const std::string& arguments, const std::string& command);

// A text made safe for a place between double quotes of a template:
// backslashes doubled, then double quotes preceded by a backslash.
std::string escapeQuoted(const std::string& text);

template <cef_process_id_t Target>
std::string Message<Target>::constructJson(const std::string& arguments) const {
    static_assert(Target == PID_RENDERER, "only messages to the renderer half have an envelope");
    return buildEnvelope(arguments, m_name);
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia

// Callers outside namespace morvia name these ipc::...
namespace ipc = morvia::ipc;
