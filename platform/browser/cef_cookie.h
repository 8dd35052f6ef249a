// The cookie manager: only the schemes it serves are kept.
#pragma once

#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_callback.h"
#include "platform/browser/cef_string.h"

class CefCookieManager : public virtual CefBaseRefCounted {
public:
    // Null before CefInitialize. A callback is called on a later loop pass.
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);

    // Replaces the schemes besides "http" and "https", which are always served.
    void SetSupportedSchemes(const std::vector<CefString>& schemes,
                             CefRefPtr<CefCompletionCallback> callback);

private:
    CefCookieManager() = default;
    IMPLEMENT_REFCOUNTING(CefCookieManager);
};
