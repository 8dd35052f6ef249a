// Load events of a browser's frames. UI thread (the renderer half may have
// its own load handler, asked through CefRenderProcessHandler::GetLoadHandler).
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_types.h"

// Reports how loading proceeds in a browser and its frames. OnLoadingStateChange speaks for the
// browser as a whole and so takes no frame, while the start, end and error events name the frame
// concerned. The defaults do nothing, and since no hook returns a value, a handler can watch a
// load but cannot stop it through a result.
class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    typedef cef_errorcode_t ErrorCode;

    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                      bool canGoForward) {
        (void)browser, (void)isLoading, (void)canGoBack, (void)canGoForward;
    }
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             TransitionType transition_type) {
        (void)browser, (void)frame, (void)transition_type;
    }
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
        (void)browser, (void)frame, (void)httpStatusCode;
    }
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                             const CefString& errorText, const CefString& failedUrl) {
        (void)browser, (void)frame, (void)errorCode, (void)errorText, (void)failedUrl;
    }
};
