/*
 * Runs the overlay's windowless browser and answers the framework's callbacks for it.
 * createBrowser asks for the browser, OnAfterCreated stores it, and OnBeforeClose lets it go and
 * resets the state once the last window is gone, so that another can be created. Input events go
 * to the main browser's host, and painting and geometry calls go to the render handler, which
 * exists from createBrowser until the main browser closes. The request callbacks add authorization
 * headers, keep the main frame on local files and report load progress to the front end. m_lock
 * guards the browser pointers, the browser id and the console log's path and folder.
 */
#include "MorviaOverlay/browser/client_handler.h"

#include <algorithm>
#include <cstdio>

#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/browser/client_renderer.h"
#include "MorviaOverlay/browser/string_util.h"
#include "MorviaOverlay/browser/zubclient_osr_pipe.h"
#include "MorviaOverlay/ipc/MessageHandler.h"
#include "MorviaOverlay/ipc/MessageRouter.h"
#include "MorviaOverlay/ipc/messages/RequestStatusMessage.h"
#include "MorviaOverlay/ipc/messages/RetryRequestMessage.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "MorviaOverlay/state/ScaleResolution.h"
#include "common/log/dlog.h"
#include "common/log/logger.h"
#include "common/platform/platform_osx.h"

// Counts main browser and pop-ups together, over all handlers, because it is static. It rises in
// OnAfterCreated and falls in OnBeforeClose.
int ClientHandler::m_BrowserCount = 0;

namespace {

// Runs CloseAllBrowsers on the UI thread.
class CloseBrowsersTask : public CefTask {
public:
    CloseBrowsersTask(CefRefPtr<ClientHandler> client, bool force) : m_client(client), m_force(force) {}
    void Execute() override { m_client->CloseAllBrowsers(m_force); }

private:
    // Keeps the handler alive until the task has run, even if the poster lets go of it first.
    CefRefPtr<ClientHandler> m_client;
    bool m_force;
    IMPLEMENT_REFCOUNTING(CloseBrowsersTask);
};

// These two dispositions go to the system's default browser; other kinds, such as a pop-up, are
// decided by the callers.
bool IsNewWindow(WindowOpenDisposition disposition) {
    return disposition == WOD_NEW_FOREGROUND_TAB || disposition == WOD_NEW_WINDOW;
}

// Changes only A to Z, whatever the locale; other bytes, including those of UTF-8 sequences, stay
// as they are.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The URL's scheme, lower-cased; empty when the text has none.
std::string SchemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    // Without a colon, or with the colon first, there is no scheme: "index.html" and "://x" both
    // give an empty string.
    if (colon == std::string::npos || colon == 0)
        return std::string();
    for (size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return std::string();
    }
    return LowerAscii(url.substr(0, colon));
}

// Keeps the low 32 bits of the 64-bit identifier, the size the status message carries: 0x100000002
// becomes 2. Two frames whose identifiers differ only in the high half get the same number.
int32_t FrameId(CefRefPtr<CefFrame> frame) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(frame->GetIdentifier())));
}

const char kLanguageCookieName[] = "zub_language";

}  // namespace

// The "startup-url" switch wins over the bundled front-end page. The choice is made once, so
// createBrowser loads the same address each time.
ClientHandler::ClientHandler() {
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
    if (commandLine && commandLine->HasSwitch("startup-url"))
        m_startUrl = commandLine->GetSwitchValue("startup-url").ToString();
    else
        m_startUrl = SYS_GetResourceURL("frontend/index.html");
    Log::Info("Using startup-url: %s", m_startUrl.c_str());
}

ClientHandler::~ClientHandler() = default;

void ClientHandler::SetWorkingFolder(const std::wstring& folder) {
    // OnConsoleMessage reads the folder under the same lock. It builds its path once, at the first
    // console message, so a folder set after that no longer moves the log.
    zub::MutexLock guard(m_lock);
    m_workingFolder = folder;
}

void ClientHandler::SetRequestRegister(javascript::RequestRegister* requestRegister) {
    // Kept as a plain pointer, not owned; it must stay valid while set. Null turns off the
    // authorization headers, the redirect tracking and the retry callback.
    m_requestRegister = requestRegister;
}

void ClientHandler::SetStateMachine(ProxyController* stateMachine) {
    // Not owned. While it is null, OnPaint drops the frames.
    m_stateMachine = stateMachine;
}

void ClientHandler::SetOverlayServer(morvia::OverlayServer* server) {
    m_server = server;
}

void ClientHandler::SetClientLanguageCode(const std::string& code) {
    // Goes into the language header and the language cookie of authorized requests.
    m_languageCode = code;
}

// ---- life span ----

void ClientHandler::createBrowser() {
    // Set from the accepted request until the last window has closed, so a second browser cannot
    // be asked for in between.
    if (m_browserCreated) {
        Log::Error("Browser already created");
        return;
    }
    CefWindowInfo windowInfo;
    windowInfo.SetAsWindowless(kNullWindowHandle);
    CefBrowserSettings settings;
    settings.universal_access_from_file_urls = STATE_ENABLED;

    // Made before the browser, because the framework may ask for the view's size as soon as
    // creation starts.
    m_renderHandler = OSRPipe::Create();
    // True means only that creation was accepted; the browser itself arrives later in
    // OnAfterCreated. On failure the flag below stays false and createBrowser may be called again.
    if (!CefBrowserHost::CreateBrowser(windowInfo, this, m_startUrl, settings, nullptr)) {
        Log::Error("Failed to create the browser for %s", m_startUrl.c_str());
        return;
    }
    m_browserCreated = true;
}

void ClientHandler::CloseAllBrowsers(bool force) {
    // Calls from other threads are posted to the UI thread, where the creation and closing
    // callbacks run too; the flags below can then do without a lock.
    if (!CefCurrentlyOn(TID_UI)) {
        if (!CefPostTask(TID_UI, new CloseBrowsersTask(this, force)))
            Log::Error("Failed to post the closing of all browsers to the UI thread");
        return;
    }

    // A close supersedes a browser waiting to be created again.
    m_createAfterClose = false;
    if (m_browserCreated)
        m_closeRequested = true;

    // Copies are taken under the lock and closed after it. Closing leads to OnBeforeClose, which
    // takes m_lock itself and erases from m_popupBrowsers, so neither the lock nor the list may be
    // in use here.
    std::list<CefRefPtr<CefBrowser>> popups;
    CefRefPtr<CefBrowser> mainBrowser;
    {
        zub::MutexLock guard(m_lock);
        popups = m_popupBrowsers;
        mainBrowser = m_browser;
    }
    for (const auto& popup : popups)
        popup->GetHost()->CloseBrowser(force);
    if (mainBrowser) {
        mainBrowser->GetHost()->CloseBrowser(force);
    } else if (m_browserCreated) {
        // Still being created: closed as soon as it exists.
        m_closeWhenCreated = true;
        m_closeForced = force;
    }
}

CefRefPtr<CefBrowser> ClientHandler::GetBrowser() const {
    zub::MutexLock guard(m_lock);
    return m_browser;
}

// Null before the browser exists and after it has closed; the input methods rely on this and drop
// their events then.
CefRefPtr<CefBrowserHost> ClientHandler::MainHost() const {
    CefRefPtr<CefBrowser> browser = GetBrowser();
    return browser ? browser->GetHost() : nullptr;
}

int ClientHandler::MainBrowserId() const {
    // The id remains after the browser pointer has been released, until the next main browser
    // replaces it.
    zub::MutexLock guard(m_lock);
    return m_browserId;
}

void ClientHandler::RouteMessageToBrowser(const morvia::ipc::messages::Message<PID_RENDERER>& message) {
    CefRefPtr<CefBrowser> browser = GetBrowser();
    // Without a main browser the message is dropped, not queued.
    if (!browser)
        return;
    morvia::ipc::MessageRouter(browser).Send(message);
}

void ClientHandler::InstallRetryCallback(CefRefPtr<CefBrowser> browser) {
    if (!m_requestRegister)
        return;
    // The lambda holds a reference to the browser, so OnBeforeClose must clear onRetry after the
    // last window. Each new browser replaces the previous callback, so retries go to the latest
    // one.
    m_requestRegister->onRetry = [browser](const std::string& url, const std::string& frameName) {
        morvia::ipc::MessageRouter(browser).Send(morvia::ipc::messages::RetryRequestMessage(url, frameName));
    };
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // One router serves all the browsers. It is made with the first and dropped after the last.
    if (!m_messageRouter)
        m_messageRouter = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());

    const bool popup = browser->IsPopup();
    bool isMain = false;
    {
        zub::MutexLock guard(m_lock);
        // The first browser to arrive while none is stored becomes the main one; later ones are
        // listed only if they are pop-ups.
        if (!m_browser) {
            m_browser = browser;
            m_browserId = browser->GetIdentifier();
            isMain = true;
        } else if (popup) {
            m_popupBrowsers.push_back(browser);
        }
    }
    bool closeNow = false;
    if (isMain) {
        // A close asked for during creation is taken over once and carried out below, after the
        // browser has been counted, so that OnBeforeClose finds the right count.
        closeNow = m_closeWhenCreated;
        m_closeWhenCreated = false;
    } else if (popup) {
        browser->GetHost()->SetFocus(true);
    }
    ++m_BrowserCount;
    InstallRetryCallback(browser);
    if (closeNow) {
        browser->GetHost()->CloseBrowser(m_closeForced);
        return;
    }
    // Rendering switched on before the browser existed focused nothing.
    if (isMain && m_stateMachine && m_stateMachine->getDataset().renderActive)
        FocusEvent(true);
}

// Marks the closing of the main browser only. Returning false lets the framework go on with the
// close, which ends in OnBeforeClose.
bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
    if (browser->GetIdentifier() == MainBrowserId())
        m_closing = true;
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (m_messageRouter)
        m_messageRouter->OnBeforeClose(browser);

    const bool popup = browser->IsPopup();
    bool isMain = false;
    CefRefPtr<CefBrowser> released;  // let go of with the lock released
    {
        zub::MutexLock guard(m_lock);
        isMain = browser->GetIdentifier() == m_browserId;
        if (isMain) {
            // Moving leaves m_browser null, so from here on input events and routed messages find
            // no browser.
            released = std::move(m_browser);
        } else if (popup) {
            for (auto it = m_popupBrowsers.begin(); it != m_popupBrowsers.end(); ++it) {
                if ((*it)->IsSame(browser)) {
                    m_popupBrowsers.erase(it);
                    break;
                }
            }
        }
    }
    if (isMain) {
        // The render handler goes with the main browser, even when pop-ups are still open; the
        // geometry and paint callbacks then do nothing.
        if (m_renderHandler) {
            m_renderHandler->OnBeforeClose(browser);
            m_renderHandler = nullptr;
        }
    }

    // The state below is reset only after the last window. With a main browser and one pop-up the
    // count goes from 2 to 1 and returns here, then from 1 to 0 and goes on.
    if (--m_BrowserCount > 0)
        return;
    m_BrowserCount = 0;
    m_messageRouter = nullptr;
    if (m_requestRegister)
        m_requestRegister->onRetry = nullptr;
    m_closing = false;
    m_browserCreated = false;
    m_closeRequested = false;
    m_closeWhenCreated = false;
    Log::Info("All browser windows are closed");
    if (m_consoleDropped > 0) {
        Log::Info("Console messages not written to console.log: %llu",
                  static_cast<unsigned long long>(m_consoleDropped));
        m_consoleDropped = 0;
    }
    if (m_popupsRefused > 0) {
        Log::Info("New windows refused without a user gesture: %llu",
                  static_cast<unsigned long long>(m_popupsRefused));
        m_popupsRefused = 0;
    }

    // Must come after the reset, because createBrowser refuses while m_browserCreated is set. The
    // flag is cleared first so that one request creates one browser.
    if (m_createAfterClose) {
        m_createAfterClose = false;
        Log::Info("Browser will be created.");
        createBrowser();
    }
}

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  const CefString& target_url, const CefString& target_frame_name,
                                  WindowOpenDisposition target_disposition, bool user_gesture,
                                  const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                  bool* no_javascript_access) {
    (void)frame, (void)target_frame_name, (void)popupFeatures, (void)windowInfo;
    (void)client, (void)settings, (void)no_javascript_access;
    // True cancels the window inside the overlay, and OpenInDefaultBrowser returns true whether or
    // not the address was opened outside.
    if (IsNewWindow(target_disposition))
        return OpenInDefaultBrowser(target_url.ToString(), user_gesture);
    // A windowless browser cannot show a native pop-up, so for it the pop-up is cancelled; other
    // browsers may open theirs.
    return browser->GetHost()->IsWindowRenderingDisabled();
}

bool ClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     const CefString& target_url, WindowOpenDisposition target_disposition,
                                     bool user_gesture) {
    (void)browser, (void)frame;
    if (IsNewWindow(target_disposition))
        return OpenInDefaultBrowser(target_url.ToString(), user_gesture);
    return false;
}

// Returns true on every path, also after a refusal or a failure, so that the callers never let the
// overlay open the address itself.
bool ClientHandler::OpenInDefaultBrowser(const std::string& url, bool userGesture) {
    if (!userGesture) {
        // A script's own window: refused, as a pop-up blocker does.
        ++m_popupsRefused;
        // Only the first refusal is logged with its address; the others are counted and reported
        // when the last window closes, so a page calling window.open in a loop cannot flood the
        // log.
        if (!m_popupRefusalLogged) {
            m_popupRefusalLogged = true;
            Log::Info("Refused to open URL: %s in the default browser (no user gesture)", url.c_str());
        }
        return true;
    }
    const std::string scheme = SchemeOf(url);
    if (scheme != "http" && scheme != "https" && scheme != "spotify") {
        Log::Error("Refused to open URL: %s in the default browser (scheme not allowed)", url.c_str());
        return true;
    }
    if (OpenURLInDefaultBrowser(url))
        Log::Info("URL: %s opened in default browser", url.c_str());
    else
        Log::Error("Failed to open URL: %s in the default browser", url.c_str());
    return true;
}

// ---- input ----

void ClientHandler::FocusEvent(bool focus) {
    // With no main browser the focus change is lost. OnAfterCreated therefore sets the focus again
    // when rendering was switched on before the browser existed.
    if (CefRefPtr<CefBrowserHost> host = MainHost())
        host->SendFocusEvent(focus);
}

bool ClientHandler::ResizeEvent(int width, int height) {
    CefRefPtr<CefBrowserHost> host = MainHost();
    if (!host)
        return false;
    // Makes the framework ask GetViewRect for the new size; the width and height given here are
    // used for the zoom only.
    host->WasResized();
    adjustZoomLevel(width, height, GetBrowser());
    return true;
}

void ClientHandler::MouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) {
    (void)mouseLeave;  // always a move
    if (CefRefPtr<CefBrowserHost> host = MainHost())
        host->SendMouseMoveEvent(event, false);
}

void ClientHandler::MouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
    if (CefRefPtr<CefBrowserHost> host = MainHost())
        host->SendMouseWheelEvent(event, deltaX, deltaY);
}

void ClientHandler::MouseClickEvent(const CefMouseEvent& event, MouseButtonType button, bool mouseUp,
                                    int clickCount) {
    if (CefRefPtr<CefBrowserHost> host = MainHost())
        host->SendMouseClickEvent(event, button, mouseUp, clickCount);
}

void ClientHandler::KeyboardEvent(const CefKeyEvent& event) {
    if (CefRefPtr<CefBrowserHost> host = MainHost())
        host->SendKeyEvent(event);
}

// ---- process messages ----

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                             CefRefPtr<CefProcessMessage> message) {
    // The message router looks first, because answers to its own queries use the same channel.
    if (m_messageRouter && m_messageRouter->OnProcessMessageReceived(browser, source_process, message))
        return true;
    // Swallowed on purpose: the message is reported as handled and does not reach the overlay's
    // message handler.
    if (message->GetName().ToString() == client_renderer::kFocusedNodeChangedMessage)
        return true;
    return morvia::ipc::MessageHandler(browser).HandleMessage(message, m_stateMachine, m_server);
}

// ---- context menu, display, download, keyboard ----

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
    (void)browser, (void)frame, (void)params;
    // An empty model means that no context menu is shown.
    if (model)
        model->Clear();
}

// Appends the message to console.log within a byte budget for the whole run. False on every path
// leaves the framework's own console output as it is.
bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                                     const CefString& message, const CefString& source, int line) {
    (void)browser, (void)level;
    std::wstring path;
    {
        zub::MutexLock guard(m_lock);
        if (m_consoleLogPath.empty())
            m_consoleLogPath = m_workingFolder + L"/" + L"console.log";
        path = m_consoleLogPath;
    }
    if (m_consoleFull) {
        ++m_consoleDropped;
        return false;
    }
    std::string record = "Message: ";
    record += message.ToString();
    record += "\r\nSource: ";
    record += source.ToString();
    record += "\r\nLine: ";
    record += std::to_string(line);
    record += "\r\n-----------------------\r\n";
    // A record is written whole or not at all. The first that does not fit closes the log for
    // good: with 100 bytes left, a 120-byte record is dropped, and so is a later one of 50 bytes.
    if (record.size() > m_consoleBytesLeft) {
        m_consoleFull = true;
        ++m_consoleDropped;
        Log::Warning("console.log: a record does not fit in the run's %llu bytes; it and later console "
                     "messages are dropped",
                     static_cast<unsigned long long>(kMaxConsoleBytes));
        return false;
    }

    // Opened like the plain-text log: never through a link or into a folder
    // that is not ours. The first open moves a file past the bound aside.
    HANDLE file = m_consoleOpened ? CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)
                                  : Logger::OpenRotated(path, static_cast<int64_t>(kMaxConsoleBytes));
    if (file == nullptr)
        return false;
    // Set only after a successful open, so a failed first attempt is repeated, rotation included,
    // with the next message.
    m_consoleOpened = true;
    unsigned int written = 0;
    WriteFile(file, record.data(), static_cast<unsigned int>(record.size()), &written, nullptr);
    // Charges the bytes really written, capped at what is left, because the unsigned budget would
    // otherwise wrap round to a huge value.
    m_consoleBytesLeft -= std::min<uint64_t>(written, m_consoleBytesLeft);
    CloseHandle(file);
    return false;
}

// The callback is not run, and without it the framework does not start the download.
void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                     const CefString& suggested_name,
                                     CefRefPtr<CefBeforeDownloadCallback> callback) {
    (void)browser, (void)download_item, (void)suggested_name, (void)callback;
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                                  CefEventHandle os_event, bool* is_keyboard_shortcut) {
    (void)browser, (void)os_event, (void)is_keyboard_shortcut;
    // Typing into a text field passes unchanged. Elsewhere the key with code 32 is consumed before
    // the page sees it, and other keys go through.
    if (event.focus_on_editable_field)
        return false;
    return event.windows_key_code == 32;
}

// ---- render handler ----

bool ClientHandler::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    return m_renderHandler ? m_renderHandler->GetRootScreenRect(browser, rect) : false;
}

// Without a render handler rect keeps the values the caller put in.
void ClientHandler::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    if (m_renderHandler)
        m_renderHandler->GetViewRect(browser, rect);
}

bool ClientHandler::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                   int& screenY) {
    return m_renderHandler ? m_renderHandler->GetScreenPoint(browser, viewX, viewY, screenX, screenY) : false;
}

bool ClientHandler::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
    return m_renderHandler ? m_renderHandler->GetScreenInfo(browser, screen_info) : false;
}

void ClientHandler::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    if (m_renderHandler)
        m_renderHandler->OnPopupShow(browser, show);
}

void ClientHandler::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
    if (m_renderHandler)
        m_renderHandler->OnPopupSize(browser, rect);
}

void ClientHandler::OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                            const void* buffer, int width, int height) {
    // Frames painted while rendering is switched off are dropped here, before the render handler
    // copies or sends anything.
    if (!m_renderHandler || !m_stateMachine || !m_stateMachine->getDataset().renderActive)
        return;
    m_renderHandler->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void ClientHandler::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, CursorType type,
                                   const CefCursorInfo& custom_cursor_info) {
    if (m_renderHandler)
        m_renderHandler->OnCursorChange(browser, cursor, type, custom_cursor_info);
}

// ---- request handler ----

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
    (void)user_gesture, (void)is_redirect;
    CefRefPtr<CefBrowser> frameBrowser = frame ? frame->GetBrowser() : nullptr;
    // Pop-ups may navigate freely; the restriction below is for the main browser.
    if (frameBrowser && frameBrowser->IsPopup())
        return false;

    const cef_resource_type_t type = request->GetResourceType();
    const std::string url = request->GetURL().ToString();
    if (type != RT_MAIN_FRAME || StringStartsWith(url, "file://")) {
        if (m_messageRouter)
            m_messageRouter->OnBeforeBrowse(browser, frame);
        return false;
    }
    Log::Info("Cancel browse request in main frame: '%s'", url.c_str());
    // True cancels the navigation; the framework then reports ERR_ABORTED, which OnLoadError
    // passes over.
    return true;
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url, int64 new_size,
                                   CefRefPtr<CefRequestCallback> callback) {
    (void)browser, (void)origin_url;
    if (callback)
        callback->Continue(new_size <= kMaxQuotaBytes);
    return true;
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url,
                                        bool& allow_os_execution) {
    (void)browser;
    // Other schemes leave the flag as the framework set it.
    if (StringStartsWith(url.ToString(), "spotify:"))
        allow_os_execution = true;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
    (void)status;
    // Lets the router drop the queries that were waiting for the ended process, before a new page
    // is loaded into the frame.
    if (m_messageRouter)
        m_messageRouter->OnRenderProcessTerminated(browser);

    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame)
        return;
    const std::string url = LowerAscii(frame->GetURL().ToString());
    if (m_startUrl != "chrome://crash" && !url.empty() && !StringStartsWith(url, m_startUrl))
        frame->LoadURL(m_startUrl);
}

// ---- web request hooks ----

cef_return_value_t ClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                       CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefRequestCallback> callback) {
    (void)browser, (void)frame, (void)callback;
    if (!m_requestRegister || !request)
        return RV_CONTINUE;

    const std::string url = request->GetURL().ToString();
    std::string token;
    // The register decides by address whether the request needs authorization and supplies the
    // token; other requests leave unchanged.
    if (!m_requestRegister->handleSendRequest(url, token))
        return RV_CONTINUE;

    CefRequest::HeaderMap headers;
    // This fills a copy, so the changes take effect only with SetHeaderMap below.
    request->GetHeaderMap(headers);
    headers.insert(std::make_pair(CefString("Authorization"), CefString("Bearer " + token)));
    headers.insert(std::make_pair(CefString("X-Zub-Lc"), CefString(m_languageCode)));

    const std::string languageCookie = std::string(kLanguageCookieName) + "=" + m_languageCode;
    // The first header of that name (find may return any of them).
    const CefString cookieName("Cookie");
    auto cookie = headers.lower_bound(cookieName);
    if (cookie == headers.end() || cookie->first != cookieName) {
        headers.insert(std::make_pair(CefString("Cookie"), CefString(languageCookie)));
    } else {
        const std::string old = cookie->second.ToString();
        std::string value;
        // An existing language value is replaced in place. With code "en", "a=1; zub_language=de;
        // b=2" is cut at 5 and 20 and becomes "a=1; zub_language=en; b=2"; "a=1" alone becomes
        // "a=1; zub_language=en".
        const size_t start = old.find(std::string(kLanguageCookieName) + "=");
        if (old.empty()) {
            value = languageCookie;
        } else if (start != std::string::npos) {
            const size_t end = old.find(';', start);
            value = old.substr(0, start) + languageCookie + (end == std::string::npos ? "" : old.substr(end));
        } else {
            value = old + "; " + languageCookie;
        }
        // The map can hold several headers of one name and insert does not overwrite, so the old
        // header must go before the new one is added.
        headers.erase(cookieName);
        headers.insert(std::make_pair(cookieName, CefString(value)));
    }
    request->SetHeaderMap(headers);

    // The request is still sent with an empty token; the log line helps to explain the refusal
    // that is likely to follow.
    if (token.empty())
        Log::Error("Empty access token while sending authorized request: %s", url.c_str());
    return RV_CONTINUE;
}

void ClientHandler::OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                       CefString& new_url) {
    (void)browser, (void)frame, (void)response;
    // Tells the register both addresses, so that it can connect the redirected request with the
    // one it knows.
    if (m_requestRegister && request)
        m_requestRegister->redirectRequest(request->GetURL().ToString(), new_url.ToString());
}

void ClientHandler::OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                TransitionType transition_type) {
    (void)transition_type;
    const std::string name = frame->GetName().ToString();
    const std::string url = frame->GetURL().ToString();
    // The status is 0 because no response has arrived yet; OnLoadEnd sends the real one with the
    // same frame number, which lets the receiver pair the two.
    const morvia::ipc::messages::RequestStatusMessage status(morvia::ipc::messages::LOAD_START, url, 0,
                                                             FrameId(frame), name);
    if (!morvia::ipc::MessageRouter(browser).Send(status))
        Log::Error("Failed to send LoadStart requestStatusMessage for url '%s' to frontend", url.c_str());
}

void ClientHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
    const int32_t frameId = FrameId(frame);
    const std::string name = frame->GetName().ToString();
    std::string url = frame->GetURL().ToString();

    CefRefPtr<CefBrowser> mainBrowser = GetBrowser();
    // The zoom is set from the main browser's view, whichever browser or frame has finished
    // loading.
    if (m_renderHandler && mainBrowser) {
        CefRect view;
        m_renderHandler->GetViewRect(mainBrowser, view);
        adjustZoomLevel(view.width, view.height, mainBrowser);
    }

    if (m_requestRegister)
        m_requestRegister->handleRequestStatus(frame->GetURL().ToString(), name, url, httpStatusCode);

    const morvia::ipc::messages::RequestStatusMessage status(morvia::ipc::messages::LOAD_END, url,
                                                             httpStatusCode, frameId, name);
    if (!morvia::ipc::MessageRouter(browser).Send(status))
        Log::Error("Failed to send LoadEnd requestStatusMessage for url '%s' to frontend", url.c_str());
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                cef_errorcode_t errorCode, const CefString& errorText,
                                const CefString& failedUrl) {
    (void)browser;
    // Reported for cancelled loads, such as those OnBeforeBrowse stops, so it is no failure worth
    // logging.
    if (errorCode == ERR_ABORTED)
        return;
    // A "spotify:" address is meant for another program, as OnProtocolExecution allows, so the
    // browser's not knowing the scheme is expected.
    if (errorCode == ERR_UNKNOWN_URL_SCHEME && frame &&
        StringStartsWith(frame->GetURL().ToString(), "spotify:"))
        return;
    Log::Error("OnLoadError (http status: %d, error: %s) for url: %s", static_cast<int>(errorCode),
               errorText.ToString().c_str(), failedUrl.ToString().c_str());
}
