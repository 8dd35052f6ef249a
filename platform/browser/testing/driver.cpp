/*
 * Lets a test play the part of the browser engine: it sets switches in the shared State, runs the
 * loop, raises the client's handler callbacks and returns what they answered. Events such as
 * Navigate, OpenPopup or FocusNode first resolve their browser through Open and then call the
 * handlers synchronously, in a fixed order. Renderer and IO callbacks run on the calling thread
 * under a borrowed identity, except that a resource request may ask for a real second thread.
 * Creations, closes and first paints are queued instead, so a test must run passes before it sees
 * them.
 */
#include "platform/browser/testing/driver.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/browser/internal/browser_impl.h"
#include "platform/browser/internal/report.h"
#include "platform/browser/internal/request_access.h"
#include "platform/browser/internal/state.h"
#include "platform/browser/internal/url_access.h"
#include "platform/browser/internal/v8_access.h"

namespace cefstub {
namespace testing {

using internal::BrowserRecord;
using internal::FrameRecord;
using internal::Report;
using internal::State;
using internal::ThreadScope;

namespace {

// How long RunHooks waits for its second thread before it ends the process.
constexpr auto kThreadTimeout = std::chrono::seconds(10);

// Returns null, with a report naming the entry point, unless the browser is alive, which includes
// one that is closing. A call off the UI thread is reported too but still goes ahead.
std::shared_ptr<BrowserRecord> Open(CefRefPtr<CefBrowser> browser, const char* what) {
    std::shared_ptr<BrowserRecord> rec = State::Get().Find(browser);
    if (!rec || !rec->Alive()) {
        Report(std::string("driver: ") + what + " without an open browser");
        return nullptr;
    }
    if (internal::CurrentThreadId() != TID_UI)
        Report(std::string("driver: ") + what + " called off the UI thread");
    return rec;
}

// Keeps the client's answer for the driver to read. The last answer wins, and answered stays false
// until one comes. Being reference-counted, it can outlive the driver call if the client keeps it.
class AnswerCallback : public CefRequestCallback {
public:
    void Continue(bool allow) override {
        answered = true;
        allowed = allow;
    }
    void Cancel() override {
        answered = true;
        allowed = false;
    }
    bool answered = false;
    bool allowed = false;
    IMPLEMENT_REFCOUNTING(AnswerCallback);
};

// Returns an untouched result, with ran not set here, when the browser is not alive, the frame is
// unknown or the client has no request handler. Unlike Navigate, it does not add a missing frame.
ResourceResult RunHooks(int browserId, ResourceRequest spec) {
    ResourceResult result;
    // Read only what the request needs; the record belongs to the UI thread.
    CefRefPtr<CefBrowser> browser;
    // These references are taken before any second thread starts, so the work does not touch the
    // record from there.
    CefRefPtr<CefFrame> frame;
    CefRefPtr<CefRequestHandler> handler;
    {
        std::shared_ptr<BrowserRecord> rec = State::Get().Find(browserId);
        if (!rec || !rec->Alive())
            return result;
        std::shared_ptr<FrameRecord> f = rec->FindFrame(spec.frameName);
        if (!f)
            return result;
        browser = rec->browserSide;
        frame = f->browserFrame;
        handler = rec->client->GetRequestHandler();
    }
    if (!handler)
        return result;
    // Captures this function's locals by reference, so RunHooks must not return while the work can
    // still run.
    auto work = [&]() {
        // The request is writable, so the headers and url read back below include what the handler
        // changed.
        CefRefPtr<CefRequest> request =
            internal::RequestAccess::Make(spec.url, spec.method, spec.headers, spec.type, TT_EXPLICIT, false);
        CefRefPtr<AnswerCallback> callback = new AnswerCallback();
        result.result = handler->OnBeforeResourceLoad(browser, frame, request, callback.get());
        request->GetHeaderMap(result.sentHeaders);
        result.finalUrl = request->GetURL().ToString();
        // Any result but RV_CANCEL goes on to the redirect at once; an answer through the callback
        // is not waited for. The handler may replace the target, and finalUrl is whatever it
        // leaves in newUrl.
        if (result.result != RV_CANCEL && !spec.redirectTo.empty()) {
            CefRefPtr<CefResponse> response = CefResponse::Create();
            response->SetStatus(302);
            CefString newUrl(spec.redirectTo);
            handler->OnResourceRedirect(browser, frame, request, response, newUrl);
            result.finalUrl = newUrl.ToString();
        }
        result.ran = true;
    };
    if (!spec.onSecondThread) {
        ThreadScope scope(TID_IO);
        work();
        return result;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The thread needs its own scope, because the identity override is thread-local and the
    // caller's does not carry over.
    std::thread thread([&work, done]() {
        ThreadScope scope(TID_IO);
        work();
        done->set_value();
    });
    // The caller blocks here without running passes, so a handler that waits for UI work cannot
    // finish and ends in the timeout.
    if (finished.wait_for(kThreadTimeout) != std::future_status::ready) {
        Report("driver: resource request thread timed out");
        thread.detach();  // it still refers to this frame; the test has failed anyway
        std::terminate();
    }
    thread.join();
    return result;
}

}  // namespace

// ---- set-up

void Reset() {
    // The count of url parses lives outside State, so it has to be cleared separately.
    State::Get().Reset();
    cefstub::internal::UrlParseCalls().store(0, std::memory_order_relaxed);
}
void SetLibraryLoadFails(bool fail) {
    State::Get().libraryLoadFails = fail;
}
bool IsLibraryLoaded() {
    return State::Get().libraryLoaded;
}
void SetChildProcessExitCode(int code) {
    State::Get().childExitCode = code;
}
void SetInitializeFails(bool fail) {
    State::Get().initializeFails = fail;
}
void SetZoomChangesIgnored(bool ignore) {
    State::Get().zoomIgnored = ignore;
}
// Turning this off does not run what is already held; that still needs RunRendererTasks.
void SetRendererTasksManual(bool manual) {
    State::Get().rendererManual = manual;
}
// Read when a creation is queued, so creations already waiting keep their old delay.
void SetCreationDelayPasses(int passes) {
    State::Get().creationDelayPasses = passes;
}
int RunRendererTasks() {
    return State::Get().RunHeldRendererWork();
}

// ---- loop

void RunLoop(int passes) {
    for (int i = 0; i < passes; ++i)
        CefDoMessageLoopWork();
}

// Returns true at once, without a pass, when nothing is pending. Held renderer work counts as
// pending, so in manual mode this gives false until RunRendererTasks has run it.
bool RunUntilIdle(int maxPasses) {
    State& s = State::Get();
    for (int i = 0; i < maxPasses; ++i) {
        if (s.PendingWork() == 0)
            return true;
        CefDoMessageLoopWork();
    }
    // Covers the last pass: with maxPasses 1 and a single item, the loop ends before it can see
    // the empty queue.
    return s.PendingWork() == 0;
}

size_t PendingWork() {
    return State::Get().PendingWork();
}

// ---- state

bool IsInitialized() {
    return State::Get().initialized;
}
// A reference to the live settings, not a snapshot, so Reset changes what it shows.
const CefSettings& InitializedSettings() {
    return State::Get().settings;
}

// Skips browsers still being created, which have no browserSide yet.
std::vector<CefRefPtr<CefBrowser>> Browsers() {
    std::vector<CefRefPtr<CefBrowser>> out;
    for (const auto& kv : State::Get().browsers)
        if (kv.second->Alive())
            out.push_back(kv.second->browserSide.get());
    return out;
}

// Counts records in phase Creating as well. Right after a successful creation request this is 1
// while Browsers() is still empty.
size_t LiveBrowserCount() {
    return State::Get().browsers.size();
}

// Gives null quietly for a browser that is not alive, and makes no thread check, unlike Open.
CefRefPtr<CefBrowser> RendererBrowser(CefRefPtr<CefBrowser> browser) {
    std::shared_ptr<BrowserRecord> rec = State::Get().Find(browser);
    return rec && rec->Alive() ? CefRefPtr<CefBrowser>(rec->rendererSide.get()) : nullptr;
}

std::vector<CreationRecord> Creations() {
    return State::Get().creations;
}
std::vector<std::string> CookieSchemes() {
    return State::Get().cookieSchemes;
}
std::vector<std::string> CustomSchemes() {
    return State::Get().customSchemes;
}
std::vector<std::string> Reports() {
    return State::Get().Reports();
}
void ClearReports() {
    State::Get().ClearReports();
}

// No process is started. The command line is built as for a child of the given type, offered to
// the browser process handler, and returned with whatever switches the handler added. Without a
// global command line the program stays empty.
CefRefPtr<CefCommandLine> LaunchChildProcess(const std::string& type) {
    State& s = State::Get();
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->SetProgram(s.globalCommandLine ? s.globalCommandLine->GetProgram() : CefString());
    commandLine->AppendSwitchWithValue("type", type);
    CefRefPtr<CefBrowserProcessHandler> bph = s.app ? s.app->GetBrowserProcessHandler() : nullptr;
    if (bph)
        bph->OnBeforeChildProcessLaunch(commandLine);
    return commandLine;
}

// ---- painting

std::vector<PaintRecord> Paints() {
    return State::Get().Paints();
}

// Uses the view size last asked from the client. False means nothing was painted, for instance
// because the view is hidden or its size is empty.
bool Paint(CefRefPtr<CefBrowser> browser) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "Paint");
    return rec && State::Get().PaintView(rec, PET_VIEW, rec->viewRect.width, rec->viewRect.height);
}

// Popup paints ignore the hidden flag and use a buffer of their own, so the view's pixels stay as
// they were.
bool PaintPopup(CefRefPtr<CefBrowser> browser, int width, int height) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "PaintPopup");
    return rec && State::Get().PaintView(rec, PET_POPUP, width, height);
}

// The pixel FillPattern writes at this position, read as a little-endian 32-bit value: x = 300, y
// = 5 gives 0xFF01052C. The two formulas must change together.
uint32_t PatternPixel(int x, int y) {
    uint32_t b = static_cast<uint32_t>(x & 0xFF);
    uint32_t g = static_cast<uint32_t>(y & 0xFF);
    uint32_t r = static_cast<uint32_t>(((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4));
    return b | g << 8 | r << 16 | 0xFFu << 24;
}

// ---- host journal

std::vector<HostCall> HostCalls() {
    return State::Get().HostCalls();
}

std::vector<HostCall> HostCalls(HostCall::Kind kind) {
    std::vector<HostCall> out;
    // Filters a copy of the journal, which the loop keeps alive, so calls recorded meanwhile are
    // not seen.
    for (const HostCall& c : State::Get().HostCalls())
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

void SetHostCallProbe(HostCallProbe probe) {
    // The release store lets a thread that loads the probe with acquire see everything the test
    // set up before this call.
    cefstub::internal::HostCallProbeSlot().store(probe, std::memory_order_release);
}

size_t UrlParseCalls() {
    // Relaxed is enough for a plain count; it puts no order on any other data.
    return cefstub::internal::UrlParseCalls().load(std::memory_order_relaxed);
}

void ClearHostCalls() {
    State::Get().ClearHostCalls();
}

// ---- navigation

NavigationResult Navigate(CefRefPtr<CefBrowser> browser, const std::string& url,
                          const NavigateOptions& options) {
    // Plays one whole load before returning. The client sees OnBeforeBrowse, OnBeforeResourceLoad,
    // loading on, the release of the old context, the address change, load start, then either a
    // new context with load end or a load error, and finally loading off.
    NavigationResult result;
    State& s = State::Get();
    std::shared_ptr<BrowserRecord> rec = Open(browser, "Navigate");
    if (!rec) {
        result.cancelled = true;
        return result;
    }
    bool main = options.frameName.empty();
    std::shared_ptr<FrameRecord> frame = rec->FindFrame(options.frameName);
    // A named frame that does not exist yet is added here, and it stays even if the client cancels
    // the navigation below.
    if (!frame)
        frame = s.AddFrame(rec, options.frameName, false);
    // Own references keep the browser, frame and client alive through the callbacks, even if one
    // of them ends the browser.
    CefRefPtr<CefBrowser> b = rec->browserSide.get();
    CefRefPtr<CefFrame> f = frame->browserFrame.get();
    CefRefPtr<CefClient> client = rec->client;
    cef_resource_type_t type = main ? RT_MAIN_FRAME : RT_SUB_FRAME;
    TransitionType transition = main ? TT_EXPLICIT : TT_AUTO_SUBFRAME;

    CefRefPtr<CefRequestHandler> rh = client->GetRequestHandler();
    if (rh) {
        // OnBeforeBrowse gets a read-only request. The resource load gets a second, writable one,
        // whose headers after the handler's changes become sentHeaders.
        CefRefPtr<CefRequest> request =
            internal::RequestAccess::Make(url, "GET", options.requestHeaders, type, transition, true);
        // A cancel here ends everything before the loading state changes, so the old page keeps
        // its url and context.
        if (rh->OnBeforeBrowse(b, f, request, options.userGesture, false)) {
            result.cancelled = true;
            return result;
        }
        CefRefPtr<CefRequest> load =
            internal::RequestAccess::Make(url, "GET", options.requestHeaders, type, transition, false);
        CefRefPtr<AnswerCallback> callback = new AnswerCallback();
        result.resourceResult = rh->OnBeforeResourceLoad(b, f, load, callback.get());
        load->GetHeaderMap(result.sentHeaders);
    }
    CefRefPtr<CefLoadHandler> lh = client->GetLoadHandler();
    rec->loading = true;
    if (lh)
        lh->OnLoadingStateChange(b, true, false, false);
    // The old context goes even if the load then fails, so after an error the frame has none.
    s.ReleaseFrameContext(rec, frame);
    // A cancelled resource load counts as ERR_ABORTED whatever error the options ask for. Other
    // results carry on at once, without waiting for the callback.
    cef_errorcode_t error = result.resourceResult == RV_CANCEL ? ERR_ABORTED : options.errorCode;
    // A failed load leaves the frame's previous url in place.
    if (error == ERR_NONE)
        frame->url = url;
    if (main && error == ERR_NONE)
        if (CefRefPtr<CefDisplayHandler> dh = client->GetDisplayHandler())
            dh->OnAddressChange(b, f, url);
    if (lh)
        lh->OnLoadStart(b, f, transition);
    if (error != ERR_NONE) {
        if (lh)
            lh->OnLoadError(b, f, error, options.errorText, url);
    } else {
        // The context is made before OnLoadEnd, so the client can already run script from that
        // callback. Alive is checked again because the callbacks may have closed the browser for
        // good.
        s.CreateFrameContext(rec, frame);
        if (lh && rec->Alive())
            lh->OnLoadEnd(b, f, options.httpStatus);
    }
    rec->loading = false;
    if (lh && rec->Alive())
        lh->OnLoadingStateChange(b, false, false, false);
    return result;
}

bool RemoveFrame(CefRefPtr<CefBrowser> browser, const std::string& frameName) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "RemoveFrame");
    // An empty name would find the main frame, which must stay first in the list, so it is
    // refused.
    if (!rec || frameName.empty())
        return false;
    std::shared_ptr<FrameRecord> frame = rec->FindFrame(frameName);
    if (!frame)
        return false;
    // Comes before the erase, so the frame is still listed during OnContextReleased. The search
    // runs afterwards, as the callback may have changed the list.
    State::Get().ReleaseFrameContext(rec, frame);
    auto& frames = rec->frames;
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        if (*it == frame) {
            frames.erase(it);
            break;
        }
    }
    return true;
}

// ---- resource requests

ResourceResult RunResourceRequest(CefRefPtr<CefBrowser> browser, const ResourceRequest& request) {
    // Only the id is passed on, since RunHooks looks the record up itself. Open is not used, so a
    // browser that has gone shows in the result and not in a report.
    if (!browser)
        return ResourceResult();
    return RunHooks(browser->GetIdentifier(), request);
}

// ---- other browser-half events

bool OpenPopup(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& frameName,
               WindowOpenDisposition disposition, bool userGesture) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "OpenPopup");
    // True means the popup was blocked, which is also the answer without an open browser.
    if (!rec)
        return true;
    CefRefPtr<CefLifeSpanHandler> lsh = rec->client->GetLifeSpanHandler();
    CefPopupFeatures features;
    CefWindowInfo windowInfo;
    // Set before the handler runs, because CreateBrowser refuses windowed browsers. The handler
    // may still change the window info, client and settings, and the popup is created with what it
    // leaves.
    windowInfo.SetAsWindowless(kNullWindowHandle);
    CefRefPtr<CefClient> client = rec->client;
    CefBrowserSettings settings;
    bool noJavascriptAccess = false;
    if (lsh &&
        lsh->OnBeforePopup(rec->browserSide, rec->MainFrame()->browserFrame, url, frameName, disposition,
                           userGesture, features, windowInfo, client, settings, &noJavascriptAccess))
        return true;
    // False says that the client let the popup through; a refusal by CreateBrowser shows only in
    // the reports. The new browser opens in a later pass.
    State::Get().CreateBrowser(windowInfo, client, url, settings, true);
    return false;
}

bool OpenURLFromTab(CefRefPtr<CefBrowser> browser, const std::string& url, WindowOpenDisposition disposition,
                    bool userGesture) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "OpenURLFromTab");
    // True stands for a navigation taken over or blocked, so a missing browser counts as blocked,
    // while a missing handler gives false.
    if (!rec)
        return true;
    CefRefPtr<CefRequestHandler> rh = rec->client->GetRequestHandler();
    return rh && rh->OnOpenURLFromTab(rec->browserSide, rec->MainFrame()->browserFrame, url, disposition,
                                      userGesture);
}

bool ConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const std::string& message,
                    const std::string& source, int line) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "ConsoleMessage");
    if (!rec)
        return false;
    CefRefPtr<CefDisplayHandler> dh = rec->client->GetDisplayHandler();
    // Passes on the handler's own answer, and gives false when the client has no display handler.
    return dh && dh->OnConsoleMessage(rec->browserSide, level, message, source, line);
}

CallbackAnswer RequestQuota(CefRefPtr<CefBrowser> browser, const std::string& originUrl, int64 newSize) {
    CallbackAnswer answer;
    std::shared_ptr<BrowserRecord> rec = Open(browser, "RequestQuota");
    if (!rec)
        return answer;
    CefRefPtr<CefRequestHandler> rh = rec->client->GetRequestHandler();
    CefRefPtr<AnswerCallback> callback = new AnswerCallback();
    answer.handled = rh && rh->OnQuotaRequest(rec->browserSide, originUrl, newSize, callback.get());
    // The callback is read as soon as the handler returns, so an answer given later does not show
    // here.
    answer.answered = callback->answered;
    answer.allowed = callback->allowed;
    return answer;
}

CallbackAnswer CertificateError(CefRefPtr<CefBrowser> browser, const std::string& url,
                                cef_errorcode_t error) {
    CallbackAnswer answer;
    std::shared_ptr<BrowserRecord> rec = Open(browser, "CertificateError");
    if (!rec)
        return answer;
    CefRefPtr<CefRequestHandler> rh = rec->client->GetRequestHandler();
    CefRefPtr<AnswerCallback> callback = new AnswerCallback();
    // The handler gets null as its fourth argument, so it must cope without those details. The
    // answer is read back as in RequestQuota.
    answer.handled = rh && rh->OnCertificateError(rec->browserSide, error, url, nullptr, callback.get());
    answer.answered = callback->answered;
    answer.allowed = callback->allowed;
    return answer;
}

bool ProtocolExecution(CefRefPtr<CefBrowser> browser, const std::string& url) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "ProtocolExecution");
    if (!rec)
        return false;
    // Starts as false, so a missing handler, or one that leaves the flag alone, means the protocol
    // is not run.
    bool allow = false;
    if (CefRefPtr<CefRequestHandler> rh = rec->client->GetRequestHandler())
        rh->OnProtocolExecution(rec->browserSide, url, allow);
    return allow;
}

ContextMenuResult ShowContextMenu(CefRefPtr<CefBrowser> browser) {
    ContextMenuResult result;
    std::shared_ptr<BrowserRecord> rec = Open(browser, "ShowContextMenu");
    if (!rec)
        return result;
    CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
    model->AddItem(MENU_ID_BACK, "Back");
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->AddItem(MENU_ID_RELOAD, "Reload");
    // The main frame's url and the editable flag last set by FocusNode or ClearFocusedNode
    // describe the spot clicked, at position 0, 0.
    CefRefPtr<CefContextMenuParams> params =
        new CefContextMenuParams(0, 0, rec->MainFrame()->url, rec->focusedEditable);
    CefRefPtr<CefFrame> frame = rec->MainFrame()->browserFrame.get();
    CefRefPtr<CefContextMenuHandler> ch = rec->client->GetContextMenuHandler();
    if (ch)
        ch->OnBeforeContextMenu(rec->browserSide, frame, params, model);
    result.itemsLeft = model->GetCount();
    // A model the client has emptied is not offered to RunContextMenu. Otherwise the menu counts
    // as shown unless the handler says it displayed the menu itself, so having no handler gives
    // true.
    if (result.itemsLeft > 0)
        result.shown = !(ch && ch->RunContextMenu(rec->browserSide, frame, params, model, nullptr));
    // Sent even when no menu was shown, so a client can pair it with OnBeforeContextMenu.
    if (ch)
        ch->OnContextMenuDismissed(rec->browserSide, frame);
    return result;
}

// Only the notification is raised: the record, its frames and their contexts stay as they are.
void TerminateRenderProcess(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, "TerminateRenderProcess");
    if (!rec)
        return;
    if (CefRefPtr<CefRequestHandler> rh = rec->client->GetRequestHandler())
        rh->OnRenderProcessTerminated(rec->browserSide, status);
}

// ---- renderer half

namespace {

void FocusChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDOMNode> node, const char* what) {
    std::shared_ptr<BrowserRecord> rec = Open(browser, what);
    if (!rec)
        return;
    // Stored before the renderer handler is looked up, so ShowContextMenu sees the change even
    // without one. A null node clears the flag.
    rec->focusedEditable = node && node->IsEditable();
    CefRefPtr<CefRenderProcessHandler> rph = State::Get().RenderHandler();
    if (!rph)
        return;
    ThreadScope scope(TID_RENDERER);
    rph->OnFocusedNodeChanged(rec->rendererSide, rec->MainFrame()->rendererFrame, node);
}

}  // namespace

void FocusNode(CefRefPtr<CefBrowser> browser, bool editable, const std::string& tagName) {
    FocusChanged(browser, new CefDOMNode(tagName, editable), "FocusNode");
}

void ClearFocusedNode(CefRefPtr<CefBrowser> browser) {
    FocusChanged(browser, nullptr, "ClearFocusedNode");
}

// Takes on the renderer identity and enters the main frame's context until the scope ends. The
// identity changes even if there is no context to enter.
RendererScope::RendererScope(CefRefPtr<CefBrowser> browser)
    : previousThread_(internal::SwapThreadIdentity(TID_RENDERER)), context_(MainContext(browser)) {
    // Dropping a context that is invalid or could not be entered means the destructor exits only
    // what was entered here.
    if (context_ && !(context_->IsValid() && context_->Enter()))
        context_ = nullptr;
}

RendererScope::~RendererScope() {
    // The context is left while the thread still counts as the renderer; the old identity comes
    // back last.
    if (context_)
        context_->Exit();
    internal::SwapThreadIdentity(previousThread_);
}

CefRefPtr<CefV8Context> MainContext(CefRefPtr<CefBrowser> browser) {
    std::shared_ptr<BrowserRecord> rec = State::Get().Find(browser);
    // A browser still being created has no frames. Otherwise the result is the frame's current
    // context, which is null after a failed load.
    if (!rec || !rec->MainFrame())
        return nullptr;
    return rec->MainFrame()->context;
}

CefRefPtr<CefV8Value> CreateScriptFunction(const std::string& name, ScriptBody body) {
    return internal::V8Access::NewScriptFunction(name, std::move(body));
}

JsCallResult CallWindowFunction(CefRefPtr<CefBrowser> browser, const std::string& name,
                                const CefV8ValueList& arguments, CefRefPtr<CefV8Value> receiver) {
    // The called flag is set only once a function is found, so a missing context, a failed Enter
    // and a name that is no function all return the result as it started.
    JsCallResult result;
    CefRefPtr<CefV8Context> context = MainContext(browser);
    if (!context || !context->IsValid())
        return result;
    ThreadScope scope(TID_RENDERER);
    if (!context->Enter())
        return result;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefRefPtr<CefV8Value> fn = global ? global->GetValue(name) : nullptr;
    if (fn && fn->IsFunction()) {
        result.called = true;
        // Without a receiver the global object serves as this.
        result.value = fn->ExecuteFunctionWithContext(context, receiver ? receiver : global, arguments);
        // The exception text is copied out before the context is left.
        if (fn->HasException()) {
            result.threw = true;
            result.exception = fn->GetException()->GetMessage().ToString();
        }
    }
    // Reached whether or not a function was found, so the Enter above is always matched.
    context->Exit();
    return result;
}

std::vector<ScriptRecord> Scripts() {
    return State::Get().Scripts();
}

}  // namespace testing
}  // namespace cefstub
