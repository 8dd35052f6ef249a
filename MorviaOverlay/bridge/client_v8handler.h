#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/browser/browser_framework.h"

// The JavaScript bridge of one browser's main-frame context. It installs the
// window functions registerCallbackWithNative, sendToOverlay, morvialog and
// OnDomReady, turns their calls into messages for the browser half, and hands
// every text the browser half sends to this browser's renderer to the
// callback the front end registered.
//
// Renderer thread only, except for the reference count (any thread).
class V8Handler : public CefV8Handler {
public:
    // The window functions' names.
    static const char* const registerCallbackWithNative;
    static const char* const sendToOverlay;
    static const char* const morviaLog;
    static const char* const onDomReady;

    // Installs the four functions on global (the context's window object),
    // leaving any property that already has one of their names; global is not
    // kept. frontendReady may be empty: OnDomReady is then not handled. Must
    // be called with the context entered.
    V8Handler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Value> global,
              std::function<void()> frontendReady);

    V8Handler(const V8Handler&) = delete;
    V8Handler& operator=(const V8Handler&) = delete;

    // Never sets retval or exception: JavaScript gets undefined and no throw.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

    // Queues the text at index 0 of the message's arguments for the registered
    // callback; it is delivered by a later renderer task, in arrival order.
    void OnMessageFromBrowserReceived(CefRefPtr<CefProcessMessage> message);

    // Delivers one text to the registered callback now. Without a
    // registration the text is logged and lost.
    void sendToJSImpl(const std::string& text);

    // The context current at registration; null until a callback is registered.
    CefRefPtr<CefV8Context> callbackContext() const { return m_callbackContext; }

    void AddRef() const override;
    bool Release() const override;
    bool HasOneRef() const override;
    bool HasAtLeastOneRef() const override;

private:
    ~V8Handler() override;

    void install(CefRefPtr<CefV8Value> global, const char* name);

    CefRefPtr<CefV8Value> m_receiver;
    CefRefPtr<CefV8Context> m_callbackContext;
    CefRefPtr<CefV8Value> m_callback;
    std::function<void()> m_frontendReady;
    CefRefPtr<CefBrowser> m_browser;
    mutable std::atomic<int32_t> m_refCount;
};
