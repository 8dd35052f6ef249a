// Renderer-half events. Renderer thread.
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_dom.h"
#include "platform/browser/cef_load_handler.h"
#include "platform/browser/cef_process_message.h"
#include "platform/browser/cef_v8.h"
#include "platform/browser/cef_values.h"

// The hooks all have default bodies, so a subclass overrides just the events it needs. One that
// owns a CefMessageRouterRendererSide has to pass on OnContextCreated, OnContextReleased and
// OnProcessMessageReceived, since the router learns of contexts and answers through its methods of
// the same names.
class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
    virtual void OnWebKitInitialized() {}
    // An override that stores the browser holds a counted reference, which it should let go in
    // OnBrowserDestroyed.
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { (void)browser; }
    // Null means that this handler supplies no load handler for the renderer half.
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    // The context is entered during the call.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
        (void)browser, (void)frame, (void)context;
    }
    // The context is still valid during the call and invalid afterwards.
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
        (void)browser, (void)frame, (void)context;
    }
    // CefV8StackTrace has no members in this layer, so the details of the error have to come from
    // exception.
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                     CefRefPtr<CefV8StackTrace> stackTrace) {
        (void)browser, (void)frame, (void)context, (void)exception, (void)stackTrace;
    }
    // node is null when no element has the focus.
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefDOMNode> node) {
        (void)browser, (void)frame, (void)node;
    }
    // The default returns false, leaving the message unclaimed.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) {
        (void)browser, (void)source_process, (void)message;
        return false;
    }
};
