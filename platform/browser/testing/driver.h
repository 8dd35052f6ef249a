// Test driver of the browser layer. Tests use it to play the framework's side:
// finish creations and closes (by running loop passes), paint, navigate, run
// resource requests, call window functions from "JavaScript", focus DOM nodes,
// and read the journals of what the code under test asked of the framework.
// Production code never uses this namespace.
//
// Unless noted, driver functions are called on the UI thread (the thread that
// called CefInitialize), like the framework's own callbacks; browser-half
// callbacks run synchronously inside the driver call, renderer-half callbacks
// run as the renderer thread. Work they queue (process messages, tasks) runs on
// later CefDoMessageLoopWork passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/browser/browser_framework.h"
#include "platform/browser/internal/records.h"

namespace cefstub {
namespace testing {

// The layer's records, as tests read them.
using internal::CreationRecord;
using internal::HostCall;
using internal::PaintRecord;
using internal::ScriptBody;
using internal::ScriptRecord;

// ---- set-up

// Back to a fresh process: drops every browser, task, handler reference,
// journal and setting below, without calling any handler.
void Reset();

// Makes CefScopedLibraryLoader's loading fail.
void SetLibraryLoadFails(bool fail);
bool IsLibraryLoaded();
// Exit code CefExecuteProcess returns in a child process (default 0).
void SetChildProcessExitCode(int code);
// Makes the next CefInitialize fail (the framework cannot load).
void SetInitializeFails(bool fail);
// SetZoomLevel is recorded but leaves the level unchanged.
void SetZoomChangesIgnored(bool ignore);
// Renderer-half work (messages to the renderer, renderer tasks) waits for
// RunRendererTasks instead of running inside CefDoMessageLoopWork.
void SetRendererTasksManual(bool manual);
// A browser's creation completes that many loop passes later than it would
// (default 0), as a framework that creates on its own threads may take.
void SetCreationDelayPasses(int passes);
// Runs the held renderer work on the calling thread acting as the renderer
// thread; returns the number of items run. Any thread may call it, but not
// while the UI thread is inside the layer: the layer's state is not locked.
int RunRendererTasks();

// ---- message loop

void RunLoop(int passes = 1);
// Passes until no work is queued; false when work was still left after maxPasses.
bool RunUntilIdle(int maxPasses = 100);
size_t PendingWork();

// ---- state

bool IsInitialized();
// The settings given to the successful CefInitialize.
const CefSettings& InitializedSettings();
// Browser-half objects of the browsers that are created and not yet closed
// (from OnAfterCreated to OnBeforeClose), in creation order.
std::vector<CefRefPtr<CefBrowser>> Browsers();
// Browsers being created, open or closing.
size_t LiveBrowserCount();
// The renderer half's object of a browser (null when it is gone).
CefRefPtr<CefBrowser> RendererBrowser(CefRefPtr<CefBrowser> browser);

std::vector<CreationRecord> Creations();

std::vector<std::string> CookieSchemes();
std::vector<std::string> CustomSchemes();
// Misuse the layer refused or noticed, oldest first (also written to stderr).
std::vector<std::string> Reports();
void ClearReports();

// A child process's command line (program, "--type=<type>") as the
// browser-process handler's OnBeforeChildProcessLaunch leaves it. No process starts.
CefRefPtr<CefCommandLine> LaunchChildProcess(const std::string& type);

// ---- painting

std::vector<PaintRecord> Paints();
// Paints the view now at the size last reported by GetViewRect; false when
// nothing was painted (empty or oversized view, no render handler, closed).
bool Paint(CefRefPtr<CefBrowser> browser);
// Paints a pop-up widget of the given size now.
bool PaintPopup(CefRefPtr<CefBrowser> browser, int width, int height);
// The 4 bytes (blue, green, red, alpha) every paint buffer holds at x, y:
// blue = x & 0xFF, green = y & 0xFF, red = (x >> 8 & 0xF) | (y >> 8 & 0xF) << 4, alpha = 0xFF.
uint32_t PatternPixel(int x, int y);  // blue in the low byte

// ---- host journal

std::vector<HostCall> HostCalls();
std::vector<HostCall> HostCalls(HostCall::Kind kind);
void ClearHostCalls();
// CefParseURL calls since the last Reset.
size_t UrlParseCalls();
// Called with every host call as it is made, on the calling thread and
// before the journal's lock is taken (for timing probes). Null: none.
using internal::HostCallProbe;
void SetHostCallProbe(HostCallProbe probe);

// ---- navigation

struct NavigateOptions {
    std::string frameName;  // empty: the main frame; else a sub-frame (made on first use)
    int httpStatus = 200;
    cef_errorcode_t errorCode = ERR_NONE;  // not ERR_NONE: the load fails
    std::string errorText;
    bool userGesture = false;
    CefRequest::HeaderMap requestHeaders;
};
struct NavigationResult {
    bool cancelled = false;  // OnBeforeBrowse returned true
    cef_return_value_t resourceResult = RV_CONTINUE;
    CefRequest::HeaderMap sentHeaders;  // as OnBeforeResourceLoad left them
};
// OnBeforeBrowse; OnBeforeResourceLoad; OnLoadingStateChange(true); the old
// context of the frame released; OnAddressChange (main frame); OnLoadStart; then
// either OnContextCreated and OnLoadEnd(httpStatus), or OnLoadError; last
// OnLoadingStateChange(false).
NavigationResult Navigate(CefRefPtr<CefBrowser> browser, const std::string& url,
                          const NavigateOptions& options = NavigateOptions());
// Releases a sub-frame's context and removes the frame.
bool RemoveFrame(CefRefPtr<CefBrowser> browser, const std::string& frameName);

// ---- resource requests

struct ResourceRequest {
    std::string url;
    std::string method = "GET";
    CefRequest::HeaderMap headers;
    cef_resource_type_t type = RT_SUB_RESOURCE;
    std::string frameName;        // empty: main frame
    std::string redirectTo;       // not empty: OnResourceRedirect follows
    bool onSecondThread = false;  // run the hooks on a thread of their own; they always run as TID_IO
};
struct ResourceResult {
    bool ran = false;  // false: no browser, no request handler, or time-out
    cef_return_value_t result = RV_CONTINUE;
    CefRequest::HeaderMap sentHeaders;
    std::string finalUrl;  // after the redirect hook
};
// UI thread; with onSecondThread the hooks run on a thread of their own.
ResourceResult RunResourceRequest(CefRefPtr<CefBrowser> browser, const ResourceRequest& request);

// ---- other browser-half events

// OnBeforePopup; true when it cancelled. Otherwise a pop-up browser is created
// on a later pass.
bool OpenPopup(CefRefPtr<CefBrowser> browser, const std::string& url, const std::string& frameName,
               WindowOpenDisposition disposition, bool userGesture);
// OnOpenURLFromTab; true when it cancelled.
bool OpenURLFromTab(CefRefPtr<CefBrowser> browser, const std::string& url, WindowOpenDisposition disposition,
                    bool userGesture);
// OnConsoleMessage; its result.
bool ConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const std::string& message,
                    const std::string& source, int line);
struct CallbackAnswer {
    bool handled = false;   // the handler's result
    bool answered = false;  // the callback was called (so far)
    bool allowed = false;
};
CallbackAnswer RequestQuota(CefRefPtr<CefBrowser> browser, const std::string& originUrl, int64 newSize);
CallbackAnswer CertificateError(CefRefPtr<CefBrowser> browser, const std::string& url, cef_errorcode_t error);
// OnProtocolExecution; the allow flag it left (starts false).
bool ProtocolExecution(CefRefPtr<CefBrowser> browser, const std::string& url);
struct ContextMenuResult {
    int itemsLeft = 0;   // after OnBeforeContextMenu (the model starts with Back, Forward, Reload)
    bool shown = false;  // items left and RunContextMenu returned false
};
ContextMenuResult ShowContextMenu(CefRefPtr<CefBrowser> browser);
void TerminateRenderProcess(CefRefPtr<CefBrowser> browser, TerminationStatus status);

// ---- renderer half

// Focuses an element of the main frame (OnFocusedNodeChanged); key events then
// carry focus_on_editable_field = editable.
void FocusNode(CefRefPtr<CefBrowser> browser, bool editable, const std::string& tagName = "input");
// The focus leaves every element (OnFocusedNodeChanged with a null node).
void ClearFocusedNode(CefRefPtr<CefBrowser> browser);

// The calling thread acts as the renderer thread, with the main frame's
// current context (if any) entered, until the scope ends. V8 values can be
// made and read inside it.
class RendererScope {
public:
    explicit RendererScope(CefRefPtr<CefBrowser> browser);
    ~RendererScope();
    RendererScope(const RendererScope&) = delete;
    RendererScope& operator=(const RendererScope&) = delete;
    CefRefPtr<CefV8Context> context() const { return context_; }

private:
    int previousThread_;
    CefRefPtr<CefV8Context> context_;
};

// The main frame's current context (renderer half), or null.
CefRefPtr<CefV8Context> MainContext(CefRefPtr<CefBrowser> browser);

// A function as if defined by the page's script; inside a RendererScope.
CefRefPtr<CefV8Value> CreateScriptFunction(const std::string& name, ScriptBody body);

struct JsCallResult {
    bool called = false;          // the window property exists and is a function
    CefRefPtr<CefV8Value> value;  // null when it threw
    bool threw = false;
    std::string exception;
};
// Calls window[name](arguments...) in the main frame's current context, with
// receiver (null: window) as this. Read the value inside a RendererScope.
JsCallResult CallWindowFunction(CefRefPtr<CefBrowser> browser, const std::string& name,
                                const CefV8ValueList& arguments = CefV8ValueList(),
                                CefRefPtr<CefV8Value> receiver = nullptr);

std::vector<ScriptRecord> Scripts();

}  // namespace testing
}  // namespace cefstub
