// The browser client: creates the one windowless browser, keeps track of it,
// decides its navigations and pop-ups, writes the front end's console to
// "console.log", hands paints to the render sink and routes process messages
// between the browser's two halves. The core feeds input to the browser
// through it.
//
// Thread use: everything runs on the main thread (the framework's UI thread)
// unless noted. OnBeforeResourceLoad and OnResourceRedirect may come on a
// framework thread; they read only the language code and the request
// register (which has its own lock). CloseAllBrowsers may be called from any
// thread. OnQuotaRequest and OnProtocolExecution touch no member. The
// handler's lock guards the browser members (main browser, its id, the
// pop-ups) and the console log's path; framework calls are made with the
// lock released.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "MorviaOverlay/ipc/Message.h"
#include "ZubUtils/threading/Mutex.h"
#include "platform/browser/browser_framework.h"

class ProxyController;

namespace javascript {
class RequestRegister;
}
namespace morvia {
class OverlayServer;
}

class ClientHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRenderHandler,
                      public CefRequestHandler {
public:
    // The render sink: the framework's render handler, told when the main
    // browser closes.
    class RenderHandler : public CefRenderHandler {
    public:
        virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    };

    // Pages granted local storage up to this many bytes (20 MiB).
    static constexpr int64 kMaxQuotaBytes = 20 * 1024 * 1024;
    // Most bytes of console records a process appends to "console.log"; a
    // larger file is moved aside to "console.log.0" at the first write.
    static constexpr uint64_t kMaxConsoleBytes = 5242880;

    // Browsers between their creation and their close; main thread only.
    static int m_BrowserCount;

    // Reads the start URL: the "startup-url" switch, else the bundle's
    // "frontend/index.html".
    ClientHandler();
    ~ClientHandler() override;
    ClientHandler(const ClientHandler&) = delete;
    ClientHandler& operator=(const ClientHandler&) = delete;

    // ---- set by the core before the first browser (none owned) ----
    void SetWorkingFolder(const std::wstring& folder);
    void SetRequestRegister(javascript::RequestRegister* requestRegister);
    void SetStateMachine(ProxyController* stateMachine);
    ProxyController* GetStateMachine() const { return m_stateMachine; }
    // Null without the desktop-client link.
    void SetOverlayServer(morvia::OverlayServer* server);
    void SetClientLanguageCode(const std::string& code);

    const std::string& GetStartUrl() const { return m_startUrl; }

    // ---- life span ----

    // Asks the framework for the browser; it exists from OnAfterCreated on.
    // Logs an error and does nothing while a browser is created.
    void createBrowser();
    bool isBrowserCreated() const { return m_browserCreated; }
    // True from the main browser's DoClose until the last browser has closed.
    bool IsClosing() const { return m_closing; }
    // True from the first close request until the last browser has closed.
    bool IsCloseUnderway() const { return m_closing || m_closeRequested; }
    // With wanted set, a browser is created as soon as the last one has
    // closed; cleared by a later call with false.
    void CreateBrowserAfterClose(bool wanted) { m_createAfterClose = wanted; }
    // Closes every browser; any thread (moves itself to the UI thread). A
    // browser still being created is closed as soon as it exists.
    void CloseAllBrowsers(bool force);
    CefRefPtr<CefBrowser> GetBrowser() const;

    // Sends a message to the main browser's renderer half; nothing without a
    // main browser.
    void RouteMessageToBrowser(const morvia::ipc::messages::Message<PID_RENDERER>& message);

    // ---- the core's input (nothing without a main browser) ----
    void FocusEvent(bool focus);
    // Tells the browser of the new size and sets its zoom; false without a
    // main browser.
    bool ResizeEvent(int width, int height);
    void MouseMoveEvent(const CefMouseEvent& event, bool mouseLeave);
    void MouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY);
    void MouseClickEvent(const CefMouseEvent& event, MouseButtonType button, bool mouseUp, int clickCount);
    void KeyboardEvent(const CefKeyEvent& event);

    // ---- CefClient ----
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // ---- CefContextMenuHandler ----
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

    // ---- CefDisplayHandler ----
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                          const CefString& source, int line) override;

    // ---- CefDownloadHandler: no download is ever continued ----
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                          const CefString& suggested_name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;

    // ---- CefKeyboardHandler ----
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                       bool* is_keyboard_shortcut) override;

    // ---- CefLifeSpanHandler ----
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                       const CefString& target_frame_name, WindowOpenDisposition target_disposition,
                       bool user_gesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       bool* no_javascript_access) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // ---- CefLoadHandler (load status to the front end) ----
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     TransitionType transition_type) override;
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // ---- CefRenderHandler: passed to the render sink ----
    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                        int& screenY) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    // Passed on only while the state machine has rendering on.
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, CursorType type,
                        const CefCursorInfo& custom_cursor_info) override;

    // ---- CefRequestHandler ----
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) override;
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          const CefString& target_url, WindowOpenDisposition target_disposition,
                          bool user_gesture) override;
    // Token, language header and language cookie for the register's URLs.
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback) override;
    void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                            CefString& new_url) override;
    bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url, int64 new_size,
                        CefRefPtr<CefRequestCallback> callback) override;
    void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url,
                             bool& allow_os_execution) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) override;

private:
    // Opens a new-window target in the system's browser (http, https and
    // spotify: only) when the call carries a user gesture; true in every
    // case: the pop-up is cancelled.
    bool OpenInDefaultBrowser(const std::string& url, bool userGesture);
    void InstallRetryCallback(CefRefPtr<CefBrowser> browser);
    CefRefPtr<CefBrowserHost> MainHost() const;
    int MainBrowserId() const;

    mutable zub::Mutex m_lock;
    CefRefPtr<CefBrowser> m_browser GUARDED_BY(m_lock);
    std::list<CefRefPtr<CefBrowser>> m_popupBrowsers GUARDED_BY(m_lock);
    int m_browserId GUARDED_BY(m_lock) = 0;
    bool m_closing = false;
    bool m_browserCreated = false;
    CefRefPtr<RenderHandler> m_renderHandler;
    std::wstring m_consoleLogPath GUARDED_BY(m_lock);
    std::string m_startUrl;
    std::wstring m_workingFolder GUARDED_BY(m_lock);
    std::string m_languageCode;
    CefRefPtr<CefMessageRouterBrowserSide> m_messageRouter;
    javascript::RequestRegister* m_requestRegister = nullptr;
    ProxyController* m_stateMachine = nullptr;
    morvia::OverlayServer* m_server = nullptr;

    // Close asked for (main thread); cleared with the last browser.
    bool m_closeRequested = false;
    // A close asked for before the browser existed.
    bool m_closeWhenCreated = false;
    bool m_closeForced = false;
    // A usable size came while closing: create again after the close.
    bool m_createAfterClose = false;

    // Console file (main thread): moved aside at the first open; bytes the
    // run may still append; once a record does not fit, all are dropped.
    bool m_consoleOpened = false;
    uint64_t m_consoleBytesLeft = kMaxConsoleBytes;
    bool m_consoleFull = false;
    // Reported, and reset, with "All browser windows are closed".
    uint64_t m_consoleDropped = 0;
    bool m_popupRefusalLogged = false;
    uint64_t m_popupsRefused = 0;

    IMPLEMENT_REFCOUNTING(ClientHandler);
};
