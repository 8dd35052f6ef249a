/*
 * Drives the framework's life cycle over the one shared object that State::Get() returns.
 * CefInitialize fills that state and posts the first UI task, CefDoMessageLoopWork hands control
 * to State::RunPass, and CefShutdown drops the state again. Task posting, browser creation and the
 * cookie manager work on the same state. Refused calls return before they change it, so the order
 * is initialise, make passes, close the browsers, shut down.
 */
#include "platform/browser/cef_app.h"

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_client.h"
#include "platform/browser/cef_cookie.h"
#include "platform/browser/cef_task.h"
#include "platform/browser/internal/command_line_access.h"
#include "platform/browser/internal/report.h"
#include "platform/browser/internal/state.h"

using cefstub::internal::Report;
using cefstub::internal::State;

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info) {
    (void)windows_sandbox_info;
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(args.argc, args.argv);
    // The application is not called on this path, so in the main process its callbacks first run
    // inside CefInitialize.
    if (!commandLine->HasSwitch("type"))
        return -1;
    // A child process: its work is the framework's; here it only sees its
    // command line and ends with the driver's exit code.
    State& s = State::Get();
    if (application) {
        // The switch's value becomes the process type: "--type=renderer" passes "renderer", where
        // CefInitialize passes an empty string.
        application->OnBeforeCommandLineProcessing(commandLine->GetSwitchValue("type"), commandLine);
        // The registrar lives on the stack, so the application must not keep the pointer after the
        // callback. Its schemes are dropped here; CefInitialize stores them.
        CefSchemeRegistrar registrar;
        application->OnRegisterCustomSchemes(&registrar);
    }
    // Once CefInitialize has run, the global command line belongs to the main process and must not
    // be replaced by a child's.
    if (!s.initialized) {
        cefstub::internal::CommandLineAccess::SetReadOnly(commandLine.get());
        s.globalCommandLine = commandLine;
    }
    return s.childExitCode;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info) {
    (void)windows_sandbox_info;
    State& s = State::Get();
    if (s.initialized) {
        Report("refused: CefInitialize called a second time");
        return false;
    }
    // Kept apart from initialized, so that the refusal still holds once CefShutdown has run.
    if (s.shutDown) {
        Report("refused: CefInitialize after CefShutdown (once per process)");
        return false;
    }
    // Tested before the first write to the state, so a failed attempt leaves nothing behind and a
    // later call may still succeed.
    if (s.initializeFails)
        return false;
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    // With arguments disabled only argv[0] is taken. The application can still add switches in its
    // callback below.
    if (settings.command_line_args_disabled)
        commandLine->SetProgram(args.argc > 0 && args.argv ? CefString(args.argv[0]) : CefString());
    else
        commandLine->InitFromArgv(args.argc, args.argv);
    // Set before the application's callbacks run, so that a CefPostTask made from one of them is
    // accepted and a nested CefInitialize is refused.
    s.initialized = true;
    s.hasUiThread = true;
    s.uiThread = std::this_thread::get_id();
    s.settings = settings;
    s.app = application;
    if (application) {
        application->OnBeforeCommandLineProcessing(CefString(), commandLine);
        CefSchemeRegistrar registrar;
        application->OnRegisterCustomSchemes(&registrar);
        s.customSchemes = registrar.schemes();
    }
    // Frozen only after the callback, which is allowed to change it.
    cefstub::internal::CommandLineAccess::SetReadOnly(commandLine.get());
    s.globalCommandLine = commandLine;
    // Posted, not called, so CefInitialize returns to its caller first. The handler is looked up
    // when the task runs, and an application without one is skipped.
    s.Post(TID_UI, []() {
        State& st = State::Get();
        CefRefPtr<CefBrowserProcessHandler> bph = st.app ? st.app->GetBrowserProcessHandler() : nullptr;
        if (bph)
            bph->OnContextInitialized();
    });
    return true;
}

void CefDoMessageLoopWork() {
    State& s = State::Get();
    if (!s.initialized) {
        Report("refused: CefDoMessageLoopWork before CefInitialize");
        return;
    }
    if (!s.IsUiThread()) {
        Report("refused: CefDoMessageLoopWork off the UI thread");
        return;
    }
    if (s.settings.multi_threaded_message_loop) {
        Report("refused: CefDoMessageLoopWork with multi_threaded_message_loop set");
        return;
    }
    if (s.loopDepth > 0) {
        Report("refused: CefDoMessageLoopWork called from inside itself");
        return;
    }
    // The destructor lowers the depth however RunPass is left. A depth stuck at 1 would have later
    // passes and CefShutdown refused.
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(s.loopDepth);
    s.RunPass();
}

void CefShutdown() {
    State& s = State::Get();
    if (!s.initialized) {
        Report("refused: CefShutdown without CefInitialize");
        return;
    }
    if (!s.IsUiThread()) {
        Report("refused: CefShutdown off the UI thread");
        return;
    }
    // Callbacks running inside a pass still rely on the state that DropFramework would take away.
    if (s.loopDepth > 0) {
        Report("refused: CefShutdown inside CefDoMessageLoopWork");
        return;
    }
    // After CloseBrowser the caller has to keep making passes until this list is empty.
    if (!s.browsers.empty()) {
        Report("refused: CefShutdown while " + std::to_string(s.browsers.size()) +
               " browser(s) are being created, open or closing");
        return;
    }
    s.DropFramework();
    s.shutDown = true;
}

// ---- tasks

bool CefCurrentlyOn(CefThreadId threadId) {
    return cefstub::internal::CurrentThreadId() == threadId;
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
    if (!task)
        return false;
    State& s = State::Get();
    if (!s.initialized) {
        Report("refused: CefPostTask before CefInitialize or after CefShutdown");
        return false;
    }
    // The lambda holds its own reference, which keeps the task alive until it has run even if the
    // caller lets go at once.
    s.Post(threadId, [task]() { task->Execute(); });
    return true;
}

void cefstub::SetWorkPostedHook(WorkPostedHook hook) {
    State::Get().SetWorkPostedHook(hook);
}

// ---- browser creation

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefRequestContext> request_context) {
    (void)request_context;
    // The request context has no influence: calls that differ only in it are passed on alike.
    return State::Get().CreateBrowser(windowInfo, client, url.ToString(), settings, false);
}

// ---- cookies

CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback) {
    State& s = State::Get();
    if (!s.initialized) {
        Report("refused: CefCookieManager::GetGlobalManager before CefInitialize");
        return nullptr;
    }
    // Made on first use and kept in the state, so later callers share the same manager.
    if (!s.cookieManager)
        s.cookieManager = new CefCookieManager();
    // Posted so that the caller has the returned pointer before OnComplete runs.
    if (callback)
        s.Post(TID_UI, [callback]() { callback->OnComplete(); });
    return s.cookieManager;
}

void CefCookieManager::SetSupportedSchemes(const std::vector<CefString>& schemes,
                                           CefRefPtr<CefCompletionCallback> callback) {
    State& s = State::Get();
    // Replaces the earlier list instead of adding to it: "http" followed by a call with "app"
    // leaves just "app".
    s.cookieSchemes.clear();
    for (const CefString& scheme : schemes)
        s.cookieSchemes.push_back(scheme.ToString());
    if (callback)
        s.Post(TID_UI, [callback]() { callback->OnComplete(); });
}
