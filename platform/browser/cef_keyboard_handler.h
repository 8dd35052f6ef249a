// Keyboard events sent to the host (SendKeyEvent). UI thread.
#pragma once

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_types.h"

class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    // Before the page sees the event; true keeps it from the page.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                               CefEventHandle os_event, bool* is_keyboard_shortcut) {
        (void)browser, (void)event, (void)os_event, (void)is_keyboard_shortcut;
        return false;
    }
    // After the page has seen the event.
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                            CefEventHandle os_event) {
        (void)browser, (void)event, (void)os_event;
        return false;
    }
};
