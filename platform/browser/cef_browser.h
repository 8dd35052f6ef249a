// Browsers, their hosts and frames. The framework implements these; a browser
// object exists on each half: the browser half's (with a host) is what the
// client's handlers get, the renderer half's (no host) what the render-process
// handler gets. Both report the same identifier.
#pragma once

#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_process_message.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_types.h"

class CefBrowserHost;
class CefClient;
class CefFrame;
class CefRequestContext;
class CefV8Context;

class CefBrowser : public virtual CefBaseRefCounted {
public:
    // The host, on the browser half only (null on the renderer half).
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual int GetIdentifier() = 0;
    // True when both refer to the same browser on the same half.
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;
    virtual bool IsLoading() = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;
    virtual size_t GetFrameCount() = 0;
    // Queues a copy of the message for the other half; false for the own
    // half, an empty name or a closed browser.
    virtual bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Creates a windowless browser. Returns at once; the client's
    // OnAfterCreated follows on a later CefDoMessageLoopWork pass. False when
    // the framework is not initialised or the request cannot be served.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefString& url, const CefBrowserSettings& settings,
                              CefRefPtr<CefRequestContext> request_context);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // DoClose and then OnBeforeClose follow on later loop passes.
    virtual void CloseBrowser(bool force_close) = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual bool IsWindowRenderingDisabled() = 0;
    // The view size is asked again and painted on the next pass.
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void NotifyScreenInfoChanged() = 0;
    virtual void Invalidate(PaintElementType type) = 0;
    // UI thread only. A level L is a scale of 1.2^L; 0 is 100%.
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
    virtual void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                                     int clickCount) = 0;
    virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
    virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
    virtual void SendFocusEvent(bool setFocus) = 0;
    virtual void SendCaptureLostEvent() = 0;
};

class CefFrame : public virtual CefBaseRefCounted {
public:
    // False once the frame or its browser is gone.
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual bool IsFocused() = 0;
    // The main frame's name is empty.
    virtual CefString GetName() = 0;
    virtual int64 GetIdentifier() = 0;
    virtual CefRefPtr<CefFrame> GetParent() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // The frame's current context; renderer half only.
    virtual CefRefPtr<CefV8Context> GetV8Context() = 0;
    // Recorded; the page changes only when a navigation is completed.
    virtual void LoadURL(const CefString& url) = 0;
    // Recorded; no script runs.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
};

class CefRequestContext : public virtual CefBaseRefCounted {};
