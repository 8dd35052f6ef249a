// Framework objects that handler signatures name but that this layer never
// hands out with content (no drag and drop, downloads, certificates, custom
// resources, accessibility, printing, audio or dialogs here). Handlers
// returning one of the handler kinds below may return null.
#pragma once

#include "platform/browser/cef_base.h"

class CefDragData : public virtual CefBaseRefCounted {};
class CefDownloadItem : public virtual CefBaseRefCounted {};
class CefSSLInfo : public virtual CefBaseRefCounted {};
class CefX509Certificate : public virtual CefBaseRefCounted {};
class CefResponseFilter : public virtual CefBaseRefCounted {};
class CefResourceHandler : public virtual CefBaseRefCounted {};
class CefAccessibilityHandler : public virtual CefBaseRefCounted {};
class CefResourceBundleHandler : public virtual CefBaseRefCounted {};
class CefPrintHandler : public virtual CefBaseRefCounted {};
class CefAudioHandler : public virtual CefBaseRefCounted {};
class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefFocusHandler : public virtual CefBaseRefCounted {};
class CefJSDialogHandler : public virtual CefBaseRefCounted {};
class CefV8StackTrace : public virtual CefBaseRefCounted {};
