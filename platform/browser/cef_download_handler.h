// Downloads. UI thread. A download goes on only when OnBeforeDownload's
// callback is continued.
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_callback.h"
#include "platform/browser/cef_opaque_objects.h"

// Lets an embedder decide on downloads and follow them. OnBeforeDownload is pure virtual, so a
// concrete subclass has to make that decision, while the updates may be ignored: the default drops
// the callback without using it.
class CefDownloadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                  const CefString& suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) = 0;
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                   CefRefPtr<CefDownloadItemCallback> callback) {
        (void)browser, (void)download_item, (void)callback;
    }
};
