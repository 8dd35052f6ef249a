/*
 * Connects the page's JavaScript with the browser half. Calls of the window functions arrive in
 * Execute, which either stores the page's callback or sends a message through a MessageRouter. In
 * the other direction, OnMessageFromBrowserReceived takes the text out of a message and posts a
 * task, and the task calls the stored callback in the context it was registered from. A text
 * therefore reaches the page only after registerCallbackWithNative has been called. The object
 * counts its own references and deletes itself with the last one.
 */
#include "MorviaOverlay/bridge/client_v8handler.h"

#include <utility>

#include "MorviaOverlay/ipc/MessageRouter.h"
#include "MorviaOverlay/ipc/messages/FrontendCommandMessage.h"
#include "MorviaOverlay/ipc/messages/FrontendLogMessage.h"
#include "MorviaOverlay/ipc/messages/OnDomLoadedMessage.h"
#include "common/log/dlog.h"

const char* const V8Handler::registerCallbackWithNative = "registerCallbackWithNative";
const char* const V8Handler::sendToOverlay = "sendToOverlay";
const char* const V8Handler::morviaLog = "morvialog";
const char* const V8Handler::onDomReady = "OnDomReady";

namespace {

// Runs one delivery on the renderer thread; holds the bridge until then.
class DeliveryTask : public CefTask {
public:
    DeliveryTask(CefRefPtr<V8Handler> bridge, std::string text)
        : m_bridge(std::move(bridge)), m_text(std::move(text)) {}

    void Execute() override { m_bridge->sendToJSImpl(m_text); }

private:
    CefRefPtr<V8Handler> m_bridge;
    std::string m_text;
    IMPLEMENT_REFCOUNTING(DeliveryTask);
};

// Callers check for exactly one argument first, since index 0 of an empty list must not be read; a
// null handle gives an empty string.
std::string stringArgument(const CefV8ValueList& arguments) {
    return arguments[0] ? arguments[0]->GetStringValue().ToString() : std::string();
}

}  // namespace

V8Handler::V8Handler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Value> global,
                     std::function<void()> frontendReady)
    : m_frontendReady(std::move(frontendReady)), m_browser(std::move(browser)), m_refCount(0) {
    // The function objects take references while we install them; hold one
    // ourselves so that a refused creation cannot drop the count to 0 here.
    m_refCount.fetch_add(1);
    if (global) {
        install(global, registerCallbackWithNative);
        install(global, sendToOverlay);
        install(global, morviaLog);
        install(global, onDomReady);
    }
    // A plain subtraction, not Release: if nothing else took a reference the count goes back to 0,
    // and Release would delete the object inside its own constructor.
    m_refCount.fetch_sub(1);
}

V8Handler::~V8Handler() = default;

void V8Handler::install(CefRefPtr<CefV8Value> global, const char* name) {
    if (global->HasValue(name))
        return;
    CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction(name, this);
    if (function)
        global->SetValue(name, function, V8_PROPERTY_ATTRIBUTE_NONE);
}

// Picks the action by the function's name. True means handled; false is returned for an unknown
// name, a registration without exactly one function argument, and OnDomReady without a ready
// function.
bool V8Handler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                        CefRefPtr<CefV8Value>& retval, CefString& exception) {
    (void)retval;
    (void)exception;
    const std::string called = name.ToString();

    if (called == registerCallbackWithNative) {
        if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsFunction())
            return false;
        // The three are stored together and a later registration replaces them all. The context is
        // kept because a delivery runs from a task, when no JavaScript call has made a context
        // current.
        m_receiver = object;
        m_callback = arguments[0];
        m_callbackContext = CefV8Context::GetCurrentContext();
        return true;
    }
    if (called == sendToOverlay) {
        // With any other number of arguments nothing is sent, yet the call still counts as
        // handled.
        if (arguments.size() == 1)
            morvia::ipc::MessageRouter(m_browser).Send(
                morvia::ipc::messages::FrontendCommandMessage(stringArgument(arguments)));
        return true;
    }
    if (called == morviaLog) {
        if (arguments.size() == 1)
            morvia::ipc::MessageRouter(m_browser).Send(
                morvia::ipc::messages::FrontendLogMessage(stringArgument(arguments)));
        return true;
    }
    if (called == onDomReady) {
        // The function is only tested here, not called; the message is what tells the browser
        // half.
        if (!m_frontendReady)
            return false;
        morvia::ipc::MessageRouter(m_browser).Send(morvia::ipc::messages::OnDomLoadedMessage());
        return true;
    }
    return false;
}

void V8Handler::OnMessageFromBrowserReceived(CefRefPtr<CefProcessMessage> message) {
    std::string text;
    // A message without an argument list gives an empty text, which is still queued.
    if (message && message->GetArgumentList())
        text = message->GetArgumentList()->GetString(0).ToString();
    // The task holds a reference, so the bridge outlives its removal from the application's list
    // until the delivery has run.
    CefPostTask(TID_RENDERER, new DeliveryTask(this, std::move(text)));
}

void V8Handler::sendToJSImpl(const std::string& text) {
    // Execute sets the context and the callback together, so this one test covers both.
    if (!m_callbackContext) {
        Log::Error("Cannot sent message to JS, as context is null. Message: %s", text.c_str());
        return;
    }
    Log::Info("Sending message to frontend: %s", text.c_str());

    const bool entered = m_callbackContext->Enter();
    CefV8ValueList arguments;
    arguments.push_back(CefV8Value::CreateString(text));
    CefRefPtr<CefV8Value> result =
        m_callback->ExecuteFunctionWithContext(m_callbackContext, m_receiver, arguments);
    // A null result means that the call could not be made or that the callback threw; the text is
    // not sent again.
    if (!result)
        Log::Error("Error while executing message in JS. Message: %s", text.c_str());
    // Exit must pair with a successful Enter, so it is skipped when entering failed.
    if (entered)
        m_callbackContext->Exit();
}

void V8Handler::AddRef() const {
    m_refCount.fetch_add(1);
}

bool V8Handler::Release() const {
    // fetch_sub returns the count before the subtraction: 1 means this was the last reference,
    // while going from 2 to 1 returns 2 and keeps the object.
    if (m_refCount.fetch_sub(1) == 1) {
        delete this;
        return true;
    }
    return false;
}

bool V8Handler::HasOneRef() const {
    return m_refCount.load() == 1;
}

bool V8Handler::HasAtLeastOneRef() const {
    return m_refCount.load() != 0;
}
