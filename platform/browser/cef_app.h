// The application object and process start-up, message-loop work and
// shutdown. Everything runs in this process: no child process is started and
// nothing reaches the network.
#pragma once

#include "platform/browser/cef_browser_process_handler.h"
#include "platform/browser/cef_command_line.h"
#include "platform/browser/cef_opaque_objects.h"
#include "platform/browser/cef_render_process_handler.h"
#include "platform/browser/cef_scheme.h"
#include "platform/browser/cef_types.h"

class CefApp : public virtual CefBaseRefCounted {
public:
    // process_type is empty for the browser process. The command line may be changed.
    virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {
        (void)process_type, (void)command_line;
    }
    virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) { (void)registrar; }
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// -1 in the main process (no "type" switch). In a child process the child's
// work runs and its exit code (0 or more) is returned.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// Initialises the framework on the calling thread, which becomes the UI
// thread. False on failure (nothing is then initialised). Once per process.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);

// One pass of pending work, on the UI thread: the work queued before the pass
// starts (creations, closes, process messages, posted tasks, paints); work
// queued during the pass waits for the next one.
void CefDoMessageLoopWork();

// Refused (with a report) while any browser is being created, open or closing,
// off the UI thread, or before CefInitialize.
void CefShutdown();
