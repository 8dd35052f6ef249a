// The application object handed to the browser framework. Browser half (main
// thread): the system's command-line switches, the cookie schemes and the log
// folder for child processes. Renderer half (renderer thread): one JavaScript
// bridge for the main frame's context, the document-ready script, process
// messages to the bridge, and every renderer event to the render delegates.
#pragma once

#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "platform/browser/browser_framework.h"

// A declaration is enough for the pointers below; code that copies or destroys them needs the full
// class, because it changes the reference count.
class V8Handler;

// One object plays all three framework roles, so the state of both halves lives side by side in
// it. The fields are used without a lock: each half must keep to its own fields and its own
// thread.
class ClientApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    // Browser-half events; every operation does nothing unless replaced.
    class BrowserDelegate : public virtual CefBaseRefCounted {
    public:
        // Called for the browser process's own command line only, after the application's switches
        // have been added.
        virtual void OnBeforeCommandLineProcessing(CefRefPtr<ClientApp> app,
                                                   CefRefPtr<CefCommandLine> command_line) {
            (void)app, (void)command_line;
        }
        // Called after the cookie schemes have been handed to the cookie manager.
        virtual void OnContextInitialized(CefRefPtr<ClientApp> app) { (void)app; }
        // Called after "log-dir" has been added and before the command line is logged, so switches
        // added here appear in the log.
        virtual void OnBeforeChildProcessLaunch(CefRefPtr<ClientApp> app,
                                                CefRefPtr<CefCommandLine> command_line) {
            (void)app, (void)command_line;
        }
        virtual void OnRenderProcessThreadCreated(CefRefPtr<ClientApp> app,
                                                  CefRefPtr<CefListValue> extra_info) {
            (void)app, (void)extra_info;
        }
    };
    // A set, so a delegate inserted twice is still called once per event; the order of calls
    // follows the pointers.
    typedef std::set<CefRefPtr<BrowserDelegate>> BrowserDelegateSet;

    // Renderer-half events; every operation does nothing (or returns nothing
    // or false) unless replaced.
    class RenderDelegate : public virtual CefBaseRefCounted {
    public:
        // The first event a render delegate gets, straight after the set has been filled.
        virtual void OnRenderThreadCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefListValue> extra_info) {
            (void)app, (void)extra_info;
        }
        virtual void OnWebKitInitialized(CefRefPtr<ClientApp> app) { (void)app; }
        virtual void OnBrowserCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser) {
            (void)app, (void)browser;
        }
        // Called before the browser's bridge is dropped from the list.
        virtual void OnBrowserDestroyed(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser) {
            (void)app, (void)browser;
        }
        // Null passes the question on to the next delegate; the first handler returned is used.
        virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientApp> app) {
            (void)app;
            return nullptr;
        }
        // Called for every frame's context, before the bridge puts its functions on the window. A
        // property set here under one of their names is kept, and the bridge then leaves out its
        // own function.
        virtual void OnContextCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
            (void)app, (void)browser, (void)frame, (void)context;
        }
        // Called for every frame's context, while the context's bridge, if it has one, is still
        // listed.
        virtual void OnContextReleased(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) {
            (void)app, (void)browser, (void)frame, (void)context;
        }
        virtual void OnUncaughtException(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context,
                                         CefRefPtr<CefV8Exception> exception,
                                         CefRefPtr<CefV8StackTrace> stackTrace) {
            (void)app, (void)browser, (void)frame, (void)context, (void)exception, (void)stackTrace;
        }
        virtual void OnFocusedNodeChanged(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                          CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node) {
            (void)app, (void)browser, (void)frame, (void)node;
        }
        // Called after the browser's bridge has been given the message. Returning true keeps it
        // from the remaining delegates and reports it as handled.
        virtual bool OnProcessMessageReceived(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                              CefProcessId source_process,
                                              CefRefPtr<CefProcessMessage> message) {
            (void)app, (void)browser, (void)source_process, (void)message;
            return false;
        }
    };
    typedef std::set<CefRefPtr<RenderDelegate>> RenderDelegateSet;

    // The bridge made for one browser's main-frame context.
    struct BrowserIPC {
        // Compared with IsSame, not by pointer, when a message, a released context or a destroyed
        // browser is matched to its entry.
        CefRefPtr<CefBrowser> browser;
        // The list's own reference; function objects on the page and queued deliveries may keep
        // the bridge alive after the entry is gone.
        CefRefPtr<V8Handler> bridge;
        // Tells apart the entries of one browser when an old context is released after a new one
        // was created.
        CefRefPtr<CefV8Context> context;
    };

    // Run in each main-frame context as it is created.
    static const char kDocumentReadyScript[];

    // logFolder: the "log-dir" value, may be empty. frontendReady: handed to
    // every bridge; called on the main thread when the front end is ready.
    ClientApp(const std::wstring& logFolder, std::function<void()> frontendReady);
    // Defined in the source file, where V8Handler is complete, because destroying the members
    // releases bridges.
    ~ClientApp() override;
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;

    // Fills the set that the browser-half events go to; called once the context is initialised.
    static void CreateBrowserDelegates(BrowserDelegateSet& delegates);
    // Fills the set that the renderer events go to; called when the render thread starts.
    static void CreateRenderDelegates(RenderDelegateSet& delegates);
    // The list arrives with "http" and "https" in it; a scheme appended here would also get
    // cookies.
    static void RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar,
                                      std::vector<CefString>& cookieableSchemes);

    // ---- CefApp ----
    void OnBeforeCommandLineProcessing(const CefString& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override;
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;
    // Returning the object itself is what makes the framework deliver the browser-process events
    // here; the next getter does the same for the renderer.
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    // ---- CefBrowserProcessHandler ----
    void OnContextInitialized() override;
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;
    void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) override;

    // ---- CefRenderProcessHandler ----
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) override;
    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    CefRefPtr<CefLoadHandler> GetLoadHandler() override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stackTrace) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    // The browser's bridge gets every message; true only when a render
    // delegate handled it.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

private:
    // Filled in OnContextInitialized, so it is empty during earlier events.
    BrowserDelegateSet m_browserDelegates;
    RenderDelegateSet m_renderDelegates;
    // Collected while schemes are registered, read once when the context is initialised.
    std::vector<CefString> m_cookieableSchemes;
    // The bridge of the latest main-frame context, null after a context release; while it is set
    // no other bridge is made.
    CefRefPtr<V8Handler> m_currentBridge;
    // Passed on to child processes as "log-dir"; when empty the switch is left out.
    std::wstring m_logFolder;
    // Copied into each bridge; an empty function makes the bridge leave OnDomReady unhandled.
    std::function<void()> m_frontendReady;
    // Oldest first. Messages are matched from the back, so the newest context of a browser gets
    // them.
    std::list<BrowserIPC> m_browserBridges;

    IMPLEMENT_REFCOUNTING(ClientApp);
};
