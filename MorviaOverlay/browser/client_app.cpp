/*
 * Answers the browser framework's callbacks for both halves of the application. The browser half
 * adjusts command lines and cookie schemes, with the schemes collected in OnRegisterCustomSchemes
 * and applied in OnContextInitialized. The renderer half passes its events to the render
 * delegates, which OnRenderThreadCreated sets up. It also makes a V8Handler when a main-frame
 * context appears, files it with its browser and context, and uses that list to find the bridge
 * for an incoming process message. Releasing the context or destroying the browser takes the entry
 * out again.
 */
#include "MorviaOverlay/browser/client_app.h"

#include "MorviaOverlay/bridge/client_v8handler.h"
#include "MorviaOverlay/browser/client_renderer.h"
#include "MorviaOverlay/commandline/LoggableCommandLine.h"
#include "common/log/dlog.h"
#include "common/platform/platform_osx.h"

// In the state 'complete' DOMContentLoaded has already fired and a listener would wait forever, so
// OnDomReady is called through a zero-delay timer instead. The timer also moves the call out of
// the running script into a later task.
const char ClientApp::kDocumentReadyScript[] =
    "if (window.document.readyState === 'complete') {window.setTimeout(function() { window.OnDomReady(); "
    "});} "
    "else {window.addEventListener('DOMContentLoaded', function() { window.OnDomReady(); });}";

ClientApp::ClientApp(const std::wstring& logFolder, std::function<void()> frontendReady)
    : m_logFolder(logFolder), m_frontendReady(std::move(frontendReady)) {}

ClientApp::~ClientApp() = default;

void ClientApp::CreateBrowserDelegates(BrowserDelegateSet& delegates) {
    (void)delegates;
}

void ClientApp::CreateRenderDelegates(RenderDelegateSet& delegates) {
    client_renderer::CreateRenderDelegates(delegates);
}

void ClientApp::RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar,
                                      std::vector<CefString>& cookieableSchemes) {
    (void)registrar, (void)cookieableSchemes;
}

// ---- browser half ----

void ClientApp::OnBeforeCommandLineProcessing(const CefString& process_type,
                                              CefRefPtr<CefCommandLine> command_line) {
    // The type is empty for the browser process itself; other process types keep their command
    // line unchanged.
    if (!process_type.empty())
        return;
    command_line->AppendSwitch("disable-surfaces");
    command_line->AppendSwitch("disable-gpu");
    command_line->AppendSwitch("disable-gpu-compositing");
    command_line->AppendSwitch("enable-begin-frame-scheduling");
    command_line->AppendSwitch("allow-file-access-from-files");
    // Runs the renderer inside the browser process, so both halves of this class work in one
    // process, on different threads.
    command_line->AppendSwitch("single-process");
    // Lets media start playing without a click or key press on the page.
    command_line->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
    for (const auto& delegate : m_browserDelegates)
        delegate->OnBeforeCommandLineProcessing(this, command_line);
}

void ClientApp::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {
    // Must be filled before OnContextInitialized, which hands the collected list to the cookie
    // manager.
    m_cookieableSchemes.push_back("http");
    m_cookieableSchemes.push_back("https");
    RegisterCustomSchemes(registrar, m_cookieableSchemes);
}

void ClientApp::OnContextInitialized() {
    CreateBrowserDelegates(m_browserDelegates);
    // Without a global cookie manager the schemes are not applied and start-up goes on.
    if (CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr))
        manager->SetSupportedSchemes(m_cookieableSchemes, nullptr);
    for (const auto& delegate : m_browserDelegates)
        delegate->OnContextInitialized(this);
}

void ClientApp::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
    if (!m_logFolder.empty())
        command_line->AppendSwitchWithValue("log-dir", m_logFolder);
    for (const auto& delegate : m_browserDelegates)
        delegate->OnBeforeChildProcessLaunch(this, command_line);
    // Logged last, so that the line shows the log folder and whatever switches the delegates
    // added.
    Log::Info("Creating child process with command line: %s", LoggableCommandLine(command_line).c_str());
}

void ClientApp::OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) {
    for (const auto& delegate : m_browserDelegates)
        delegate->OnRenderProcessThreadCreated(this, extra_info);
}

// ---- renderer half ----

void ClientApp::OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) {
    // Comes first because this loop and the later renderer events go over the set filled here.
    CreateRenderDelegates(m_renderDelegates);
    for (const auto& delegate : m_renderDelegates)
        delegate->OnRenderThreadCreated(this, extra_info);
}

void ClientApp::OnWebKitInitialized() {
    for (const auto& delegate : m_renderDelegates)
        delegate->OnWebKitInitialized(this);
}

void ClientApp::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    for (const auto& delegate : m_renderDelegates)
        delegate->OnBrowserCreated(this, browser);
}

void ClientApp::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
    for (const auto& delegate : m_renderDelegates)
        delegate->OnBrowserDestroyed(this, browser);
    // Bridges go after the delegates have been told, so a delegate still sees the browser with its
    // bridge in place. The loop stops after the erase, which invalidates the iterator.
    for (auto it = m_browserBridges.begin(); it != m_browserBridges.end(); ++it) {
        if (it->browser->IsSame(browser)) {
            m_browserBridges.erase(it);
            break;
        }
    }
}

CefRefPtr<CefLoadHandler> ClientApp::GetLoadHandler() {
    // The first delegate with a handler wins. The set is ordered by pointer, not by insertion, so
    // no delegate can count on being asked first.
    for (const auto& delegate : m_renderDelegates) {
        if (CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this))
            return handler;
    }
    return nullptr;
}

void ClientApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {
    // Delegates hear of the contexts of all frames, subframes included; only the code below is
    // limited to the main frame.
    for (const auto& delegate : m_renderDelegates)
        delegate->OnContextCreated(this, browser, frame, context);

    // While a current bridge is set no second one is made; OnContextReleased clears it, which lets
    // the next main-frame context, after a reload for instance, get its own.
    if (!frame->IsMain() || m_currentBridge)
        return;
    // Has to come before the script is run, because the script calls the OnDomReady function that
    // this constructor installs on the window.
    m_currentBridge = new V8Handler(browser, context->GetGlobal(), m_frontendReady);

    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    // The result and the exception are not looked at; a failing script does not keep the bridge
    // from being listed.
    context->Eval(kDocumentReadyScript, CefString(), 0, result, exception);

    m_browserBridges.push_back(BrowserIPC{browser, m_currentBridge, context});
}

void ClientApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) {
    for (const auto& delegate : m_renderDelegates)
        delegate->OnContextReleased(this, browser, frame, context);

    // A released context's bridge gets no more messages.
    for (auto it = m_browserBridges.begin(); it != m_browserBridges.end(); ++it) {
        // Both must match: after a navigation the same browser may already be listed with a newer
        // context, and that entry has to stay.
        if (it->browser->IsSame(browser) && it->context->IsSame(context)) {
            m_browserBridges.erase(it);
            break;
        }
    }
    m_currentBridge = nullptr;
}

void ClientApp::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                    CefRefPtr<CefV8StackTrace> stackTrace) {
    for (const auto& delegate : m_renderDelegates)
        delegate->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
}

void ClientApp::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefDOMNode> node) {
    for (const auto& delegate : m_renderDelegates)
        delegate->OnFocusedNodeChanged(this, browser, frame, node);
}

bool ClientApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                         CefRefPtr<CefProcessMessage> message) {
    // The latest entry of the browser: its current main-frame context.
    for (auto it = m_browserBridges.rbegin(); it != m_browserBridges.rend(); ++it) {
        if (it->browser->IsSame(browser)) {
            it->bridge->OnMessageFromBrowserReceived(message);
            break;
        }
    }
    // The delegates get the message as well, even when a bridge has taken it; the first to return
    // true ends the round.
    for (const auto& delegate : m_renderDelegates) {
        if (delegate->OnProcessMessageReceived(this, browser, source_process, message))
            return true;
    }
    return false;
}
