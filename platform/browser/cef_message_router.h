// The query routers between the page's window.cefQuery/cefQueryCancel and
// query handlers of the browser half. A query goes from the renderer half to
// the browser half as a process message; handlers are asked in order; a query
// no handler takes fails with code -1 and "Unhandled request" (the page's
// onFailure is called). Routers claim only their own messages.
#pragma once

#include <memory>

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_process_message.h"
#include "platform/browser/cef_v8.h"

struct CefMessageRouterConfig {
    CefMessageRouterConfig() : js_query_function("cefQuery"), js_cancel_function("cefQueryCancel") {}
    CefString js_query_function;
    CefString js_cancel_function;
};

// Browser half; UI thread.
class CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
public:
    class Callback : public virtual CefBaseRefCounted {
    public:
        virtual void Success(const CefString& response) = 0;
        virtual void Failure(int error_code, const CefString& error_message) = 0;
    };

    class Handler {
    public:
        typedef CefMessageRouterBrowserSide::Callback Callback;
        // True: the handler takes the query and answers through the callback.
        virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 query_id,
                             const CefString& request, bool persistent, CefRefPtr<Callback> callback) {
            (void)browser, (void)frame, (void)query_id, (void)request, (void)persistent, (void)callback;
            return false;
        }
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     int64 query_id) {
            (void)browser, (void)frame, (void)query_id;
        }
        virtual ~Handler() {}
    };

    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

    // The handler is not owned. False when it is already added.
    bool AddHandler(Handler* handler, bool first);
    bool RemoveHandler(Handler* handler);
    void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler);
    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler);
    void OnBeforeClose(CefRefPtr<CefBrowser> browser);
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser);
    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message);

    struct Impl;

private:
    CefMessageRouterBrowserSide();
    ~CefMessageRouterBrowserSide() override;
    std::unique_ptr<Impl> impl_;
    IMPLEMENT_REFCOUNTING(CefMessageRouterBrowserSide);
};

// Renderer half; renderer thread.
class CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

    int GetContextCount(CefRefPtr<CefBrowser> browser);
    // Installs the two window functions in the context.
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context);
    // Drops the context's pending queries.
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context);
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message);

    struct Impl;

private:
    CefMessageRouterRendererSide();
    ~CefMessageRouterRendererSide() override;
    std::unique_ptr<Impl> impl_;
    IMPLEMENT_REFCOUNTING(CefMessageRouterRendererSide);
};
