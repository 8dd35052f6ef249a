// Browser life span: pop-ups, creation and closing. UI thread.
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_types.h"

class CefClient;

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    // True cancels the pop-up. Otherwise a pop-up browser is created with the
    // (possibly replaced) client and settings.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& target_url, const CefString& target_frame_name,
                               WindowOpenDisposition target_disposition, bool user_gesture,
                               const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                               bool* no_javascript_access) {
        (void)browser, (void)frame, (void)target_url, (void)target_frame_name, (void)target_disposition;
        (void)user_gesture, (void)popupFeatures, (void)windowInfo, (void)client, (void)settings;
        (void)no_javascript_access;
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    // False lets the close go on (OnBeforeClose follows on a later pass); true
    // holds it until CloseBrowser is called again.
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) {
        (void)browser;
        return false;
    }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) { (void)browser; }
};
