// The browser client: hands the framework its handlers (null: the framework's
// default) and receives the renderer half's process messages. UI thread.
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_context_menu_handler.h"
#include "platform/browser/cef_display_handler.h"
#include "platform/browser/cef_download_handler.h"
#include "platform/browser/cef_drag_handler.h"
#include "platform/browser/cef_keyboard_handler.h"
#include "platform/browser/cef_life_span_handler.h"
#include "platform/browser/cef_load_handler.h"
#include "platform/browser/cef_opaque_objects.h"
#include "platform/browser/cef_process_message.h"
#include "platform/browser/cef_render_handler.h"
#include "platform/browser/cef_request_handler.h"

// Serves as the single object through which a browser finds its handlers and delivers messages
// from the renderer half. The methods have default bodies, so a derived class overrides just what
// it needs. The counting operations stay pure, so a concrete client needs IMPLEMENT_REFCOUNTING.
// Virtual inheritance lets one class be both client and handler with a single counter, returning
// itself from the getters.
class CefClient : public virtual CefBaseRefCounted {
public:
    // The getters return a counted pointer by value, so the caller holds its own reference to the
    // handler while using it. A handler that is the client itself then keeps the client alive too.
    virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // True when the message was handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                          CefRefPtr<CefProcessMessage> message) {
        (void)browser, (void)source_process, (void)message;
        // The default leaves messages unhandled; an override should likewise return false for
        // names it does not know.
        return false;
    }
};
