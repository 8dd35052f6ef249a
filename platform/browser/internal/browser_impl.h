// The layer's browsers, hosts and frames.
#pragma once

#include <atomic>
#include <memory>

#include "platform/browser/internal/state.h"

namespace cefstub {
namespace internal {

// The timing probe of cefstub::testing::SetHostCallProbe.
std::atomic<HostCallProbe>& HostCallProbeSlot();

// One half of a browser, for the browser or the renderer process. The side is fixed at
// construction and decides which frames it returns, where it may send messages and whether it has
// a host.
class BrowserImpl : public CefBrowser {
public:
    // The browser half keeps its host, so that a closed browser still has one.
    BrowserImpl(const std::shared_ptr<BrowserRecord>& rec, bool rendererSide, CefRefPtr<CefBrowserHost> host);

    CefRefPtr<CefBrowserHost> GetHost() override;
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override;
    bool IsPopup() override { return popup_; }
    bool HasDocument() override;
    bool IsLoading() override;
    CefRefPtr<CefFrame> GetMainFrame() override;
    // Focus is not tracked per frame: the main frame stands for it, in step with
    // FrameImpl::IsFocused.
    CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
    size_t GetFrameCount() override;
    bool SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

    bool rendererSide() const { return rendererSide_; }

private:
    CefRefPtr<CefFrame> SideFrame(const std::shared_ptr<FrameRecord>& frame);
    // Weak, so a browser still held by a client does not keep the record alive; lock it on each
    // use and expect null.
    std::weak_ptr<BrowserRecord> rec_;
    CefRefPtr<CefBrowserHost> host_;
    // Copied from the record so that identity and popup state can be answered after it is gone.
    int id_;
    bool popup_;
    bool rendererSide_;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Logs input and state calls for tests to inspect, and acts itself only on closing, painting,
// hiding, zoom and keys. Calls on a closed browser are reported and ignored, while the getters
// stay silent about it.
class HostImpl : public CefBrowserHost {
public:
    explicit HostImpl(const std::shared_ptr<BrowserRecord>& rec);

    CefRefPtr<CefBrowser> GetBrowser() override;
    void CloseBrowser(bool force_close) override;
    void SetFocus(bool focus) override;
    // There is no native window, which agrees with IsWindowRenderingDisabled being true.
    CefWindowHandle GetWindowHandle() override { return kNullWindowHandle; }
    CefRefPtr<CefClient> GetClient() override;
    bool IsWindowRenderingDisabled() override { return true; }
    void WasResized() override;
    void WasHidden(bool hidden) override;
    void NotifyScreenInfoChanged() override;
    void Invalidate(PaintElementType type) override;
    double GetZoomLevel() override;
    void SetZoomLevel(double zoomLevel) override;
    void SendKeyEvent(const CefKeyEvent& event) override;
    void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                             int clickCount) override;
    void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
    void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override;
    void SendFocusEvent(bool setFocus) override;
    void SendCaptureLostEvent() override;

private:
    // The record when the browser is usable; else a report and null.
    std::shared_ptr<BrowserRecord> Usable(const char* what);
    void Record(cefstub::internal::HostCall call);
    // Call only as the UI thread; SendKeyEvent posts to it when needed.
    void HandleKey(CefKeyEvent event);
    std::weak_ptr<BrowserRecord> rec_;
    int id_;
    IMPLEMENT_REFCOUNTING(HostImpl);
};

// One side's view of a frame. Name, id and main flag are copies that outlast the frame, while url,
// parent and context are looked up in the records and come back empty or null once those are gone.
class FrameImpl : public CefFrame {
public:
    FrameImpl(const std::shared_ptr<BrowserRecord>& rec, const std::shared_ptr<FrameRecord>& frame,
              bool rendererSide);

    bool IsValid() override;
    bool IsMain() override { return main_; }
    bool IsFocused() override { return main_; }
    CefString GetName() override { return name_; }
    int64 GetIdentifier() override { return id_; }
    CefRefPtr<CefFrame> GetParent() override;
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefV8Context> GetV8Context() override;
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;

private:
    std::weak_ptr<BrowserRecord> rec_;
    // Held apart from the browser's record, as a frame can disappear while its browser lives on.
    std::weak_ptr<FrameRecord> frame_;
    // Lets ExecuteJavaScript log a script without locking the record.
    int browserId_;
    int64 id_;
    std::string name_;
    bool main_;
    bool rendererSide_;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

}  // namespace internal
}  // namespace cefstub
