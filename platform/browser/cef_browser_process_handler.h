// Browser-half process events. UI thread.
#pragma once

#include "platform/browser/cef_command_line.h"
#include "platform/browser/cef_opaque_objects.h"
#include "platform/browser/cef_values.h"

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    // After CefInitialize, on the first loop pass.
    virtual void OnContextInitialized() {}
    // The command line of a child process about to start; it may be changed.
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) { (void)command_line; }
    // Before the renderer half starts; extra_info reaches OnRenderThreadCreated.
    virtual void OnRenderProcessThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
    virtual void OnScheduleMessagePumpWork(int64 delay_ms) { (void)delay_ms; }
};
