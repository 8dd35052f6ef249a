// Display events. UI thread.
#pragma once

#include <vector>

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_types.h"

// Tells an embedder what a browser wants shown around the page, such as its address, title, icons
// and status text. Most hooks are plain notices with empty bodies; those that return bool answer
// false unless overridden, which claims nothing and leaves the framework to go on as usual.
class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const CefString& url) {
        (void)browser, (void)frame, (void)url;
    }
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
        (void)browser, (void)title;
    }
    virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) {
        (void)browser, (void)icon_urls;
    }
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
        (void)browser, (void)fullscreen;
    }
    // The text is a non-const reference, so an override can reword the tooltip in place; true says
    // that the handler shows it itself.
    virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) {
        (void)browser, (void)text;
        return false;
    }
    virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {
        (void)browser, (void)value;
    }
    // True stops the message from reaching the framework's own console output.
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                                  const CefString& message, const CefString& source, int line) {
        (void)browser, (void)level, (void)message, (void)source, (void)line;
        return false;
    }
    virtual bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) {
        (void)browser, (void)new_size;
        return false;
    }
    // The progress runs from 0.0 to 1.0.
    virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {
        (void)browser, (void)progress;
    }
};
