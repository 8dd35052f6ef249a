// Tasks and framework threads. Posted tasks run inside CefDoMessageLoopWork,
// in posting order, each as the thread it was posted to (renderer tasks too,
// unless the driver holds them).
#pragma once

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_types.h"

class CefTask : public virtual CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// True when the caller runs as that framework thread.
bool CefCurrentlyOn(CefThreadId threadId);
// Any thread may post; false before CefInitialize, after CefShutdown or for a null task.
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
