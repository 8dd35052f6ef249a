// Callbacks through which a handler answers the framework, now or later.
#pragma once

#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"

// Declares the abstract objects through which a pending request gets its answer. They are
// reference counted, so a handler can keep one and answer after its own method has returned. None
// holds data; the implementer decides what an answer does.
class CefX509Certificate;

class CefCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

// Implemented by the caller of an operation that completes later.
class CefCompletionCallback : public virtual CefBaseRefCounted {
public:
    // The cookie calls in cef_app.cpp post this to the UI thread, so it runs on a later loop pass
    // and not inside the call that was given the callback.
    virtual void OnComplete() = 0;
};

class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

class CefAuthCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};

class CefSelectClientCertificateCallback : public virtual CefBaseRefCounted {
public:
    virtual void Select(CefRefPtr<CefX509Certificate> cert) = 0;
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

class CefDownloadItemCallback : public virtual CefBaseRefCounted {
public:
    virtual void Cancel() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
};

class CefRunContextMenuCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(int command_id, uint32 event_flags) = 0;
    virtual void Cancel() = 0;
};
