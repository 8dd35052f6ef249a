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

namespace cefstub {

// Stand-in only (the framework itself reports pending work through its
// browser-process handler): called on the posting thread when work is queued
// for CefDoMessageLoopWork and none was waiting, so a loop waiting idle can
// run it at once. It must be safe on any thread; nullptr (the default) for
// none. Kept across CefShutdown and the driver's Reset.
using WorkPostedHook = void (*)();
void SetWorkPostedHook(WorkPostedHook hook);

}  // namespace cefstub
