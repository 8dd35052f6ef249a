// Context menus. UI thread.
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_callback.h"
#include "platform/browser/cef_menu_model.h"

// Lets an embedder step into the life of a context menu through hooks that do nothing or return
// false unless overridden, so a subclass writes just the ones it needs. The model is passed as a
// shared reference, so an override edits it in place and has nothing to hand back.
class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    // The model may be changed; an empty model shows no menu.
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
        (void)browser, (void)frame, (void)params, (void)model;
    }
    // True: the handler shows the menu itself.
    virtual bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model,
                                CefRefPtr<CefRunContextMenuCallback> callback) {
        (void)browser, (void)frame, (void)params, (void)model, (void)callback;
        // The callback is left unused here, because a handler that does not show a menu has no
        // choice to report.
        return false;
    }
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefContextMenuParams> params, int command_id,
                                      EventFlags event_flags) {
        (void)browser, (void)frame, (void)params, (void)command_id, (void)event_flags;
        // False reports the command as not handled here.
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
        (void)browser, (void)frame;
    }
};
