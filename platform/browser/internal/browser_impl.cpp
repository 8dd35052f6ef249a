/*
 * Answers browser, host and frame calls from a BrowserRecord held weakly, and turns requests into
 * log entries and posted tasks. A host call first checks that the browser is usable, then logs a
 * HostCall and, where it has an effect, runs or posts work for the UI thread. Tasks for closing,
 * painting and zoom carry only the browser id and look the record up again, since the browser may
 * be gone by then. Messages cross between the browser and renderer halves as copies, and each half
 * hands out frames of its own side.
 */
#include "platform/browser/internal/browser_impl.h"

#include "platform/browser/internal/report.h"
#include "platform/browser/internal/value_access.h"

namespace cefstub {
namespace internal {

using cefstub::internal::HostCall;

// ---- browser

BrowserImpl::BrowserImpl(const std::shared_ptr<BrowserRecord>& rec, bool rendererSide,
                         CefRefPtr<CefBrowserHost> host)
    : rec_(rec),
      host_(rendererSide ? nullptr : host),
      id_(rec->id),
      popup_(rec->popup),
      rendererSide_(rendererSide) {}

// After the close the host stays; its operations are then ignored with a report.
CefRefPtr<CefBrowserHost> BrowserImpl::GetHost() {
    // Null on the renderer half, whose constructor drops the host it is given.
    return host_;
}

// Compares id and side, both copied at construction, so it still works once the record is gone.
// Two wrappers of browser 3 on the same side are the same; the browser half and the renderer half
// of browser 3 are not.
bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
    if (!that)
        return false;
    BrowserImpl* other = dynamic_cast<BrowserImpl*>(that.get());
    if (!other)
        return that.get() == this;
    return other->id_ == id_ && other->rendererSide_ == rendererSide_;
}

// A main frame whose url is still empty counts as no document.
bool BrowserImpl::HasDocument() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    return rec && rec->MainFrame() && !rec->MainFrame()->url.empty();
}

bool BrowserImpl::IsLoading() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    return rec && rec->loading;
}

// Keeps callers on their own side: a renderer half must not hand out a browser-side frame, which
// would refuse GetV8Context.
CefRefPtr<CefFrame> BrowserImpl::SideFrame(const std::shared_ptr<FrameRecord>& frame) {
    if (!frame)
        return nullptr;
    return rendererSide_ ? CefRefPtr<CefFrame>(frame->rendererFrame.get())
                         : CefRefPtr<CefFrame>(frame->browserFrame.get());
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    return rec ? SideFrame(rec->MainFrame()) : nullptr;
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (!rec)
        return nullptr;
    // Names match exactly, and the first match in record order wins if two frames share a name.
    for (const auto& f : rec->frames)
        if (f->name == name.ToString())
            return SideFrame(f);
    return nullptr;
}

size_t BrowserImpl::GetFrameCount() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    return rec ? rec->frames.size() : 0;
}

// True means the message was queued, not delivered: the task drops it silently if the browser
// closes before it runs.
bool BrowserImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (!message)
        return false;
    if (!rec || !rec->Alive()) {
        Report("refused: SendProcessMessage on a closed browser");
        return false;
    }
    CefProcessId own = rendererSide_ ? PID_RENDERER : PID_BROWSER;
    // The browser half may only target PID_RENDERER and the renderer half only PID_BROWSER; any
    // other value is refused with the same report.
    if (target_process == own || (target_process != PID_BROWSER && target_process != PID_RENDERER)) {
        Report("refused: SendProcessMessage to its own process");
        return false;
    }
    if (message->GetName().empty()) {
        Report("refused: SendProcessMessage of a message without a name");
        return false;
    }
    // Copied before posting, so what the sender does to its message afterwards does not reach the
    // receiver.
    CefRefPtr<CefProcessMessage> copy = MessageAccess::ReadOnlyCopy(message);
    // The tasks capture the id instead of the record, so a queued message does not keep a closed
    // browser's record alive.
    int id = id_;
    if (target_process == PID_RENDERER) {
        State::Get().Post(TID_RENDERER, [id, copy]() {
            State& s = State::Get();
            std::shared_ptr<BrowserRecord> r = s.Find(id);
            if (!r || !r->Alive())
                return;
            // Without a render process handler the message is dropped, although the sender was
            // already told true.
            if (CefRefPtr<CefRenderProcessHandler> rph = s.RenderHandler())
                rph->OnProcessMessageReceived(r->rendererSide, PID_BROWSER, copy);
        });
    } else {
        State::Get().Post(TID_UI, [id, copy]() {
            std::shared_ptr<BrowserRecord> r = State::Get().Find(id);
            if (!r || !r->Alive())
                return;
            r->client->OnProcessMessageReceived(r->browserSide, PID_RENDERER, copy);
        });
    }
    return true;
}

// ---- host

HostImpl::HostImpl(const std::shared_ptr<BrowserRecord>& rec) : rec_(rec), id_(rec->id) {}

// The strong pointer keeps the record alive for the caller, but the answer holds only for this
// moment; work posted afterwards has to check again.
std::shared_ptr<BrowserRecord> HostImpl::Usable(const char* what) {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (!rec || !rec->Alive()) {
        Report(std::string("ignored: ") + what + " on a closed browser");
        return nullptr;
    }
    return rec;
}

std::atomic<HostCallProbe>& HostCallProbeSlot() {
    // A function-local static is initialised on first use and thread-safely, so the slot is ready
    // however early a caller reaches it.
    static std::atomic<HostCallProbe> probe{nullptr};
    return probe;
}

// Takes the call by value to stamp the id on it. The probe runs on the calling thread before the
// call is logged, and is loaded once into a local so that clearing the slot in between cannot
// leave a null to call.
void HostImpl::Record(HostCall call) {
    call.browserId = id_;
    if (HostCallProbe probe = HostCallProbeSlot().load(std::memory_order_acquire))
        probe(call);
    State::Get().AddHostCall(call);
}

CefRefPtr<CefBrowser> HostImpl::GetBrowser() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    return rec ? CefRefPtr<CefBrowser>(rec->browserSide.get()) : nullptr;
}

CefRefPtr<CefClient> HostImpl::GetClient() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    return rec ? rec->client : nullptr;
}

// The force flag goes into the log only; RequestClose gets just the record.
void HostImpl::CloseBrowser(bool force_close) {
    if (!Usable("CloseBrowser"))
        return;
    HostCall call;
    call.kind = HostCall::CloseBrowser;
    call.flag = force_close;
    Record(call);
    int id = id_;
    auto close = [id]() {
        State& s = State::Get();
        if (std::shared_ptr<BrowserRecord> r = s.Find(id))
            s.RequestClose(r);
    };
    // Closing starts before the return when called on the UI thread. ThreadScope can give a thread
    // another identity, so both tests must hold; a UI thread acting as the renderer posts instead.
    if (State::Get().IsUiThread() && CurrentThreadId() == TID_UI)
        close();
    else
        State::Get().Post(TID_UI, close);
}

void HostImpl::SetFocus(bool focus) {
    if (!Usable("SetFocus"))
        return;
    HostCall call;
    call.kind = HostCall::SetFocus;
    call.flag = focus;
    Record(call);
}

// Works in two UI tasks: the first asks for the view rectangle, the second paints with it. With
// tasks run in posting order, two quick resizes ask twice before the first paint, so both paints
// use the later size.
void HostImpl::WasResized() {
    if (!Usable("WasResized"))
        return;
    HostCall call;
    call.kind = HostCall::WasResized;
    Record(call);
    int id = id_;
    State::Get().Post(TID_UI, [id]() {
        State& s = State::Get();
        std::shared_ptr<BrowserRecord> r = s.Find(id);
        if (!r || !r->Alive())
            return;
        s.AskViewRect(r);
        s.Post(TID_UI, [id]() {
            State& s2 = State::Get();
            // Looked up afresh, as the browser may have gone between the two tasks.
            std::shared_ptr<BrowserRecord> r2 = s2.Find(id);
            if (r2)
                s2.PaintView(r2, PET_VIEW, r2->viewRect.width, r2->viewRect.height);
        });
    });
}

void HostImpl::WasHidden(bool hidden) {
    std::shared_ptr<BrowserRecord> rec = Usable("WasHidden");
    if (!rec)
        return;
    HostCall call;
    call.kind = HostCall::WasHidden;
    call.flag = hidden;
    Record(call);
    // Set directly on the calling thread, so the new state is in the record before the call
    // returns.
    rec->hidden = hidden;
}

void HostImpl::NotifyScreenInfoChanged() {
    if (!Usable("NotifyScreenInfoChanged"))
        return;
    HostCall call;
    call.kind = HostCall::NotifyScreenInfoChanged;
    Record(call);
}

void HostImpl::Invalidate(PaintElementType type) {
    if (!Usable("Invalidate"))
        return;
    HostCall call;
    call.kind = HostCall::Invalidate;
    call.paintType = type;
    Record(call);
    // Other element types are logged but cause no paint.
    if (type != PET_VIEW)
        return;
    int id = id_;
    State::Get().Post(TID_UI, [id]() {
        State& s = State::Get();
        std::shared_ptr<BrowserRecord> r = s.Find(id);
        if (r)
            s.PaintView(r, PET_VIEW, r->viewRect.width, r->viewRect.height);
    });
}

// Off the UI thread the result is 0.0, the same as for a vanished browser; only the report tells
// them apart. A closed browser whose record remains still gives its last zoom.
double HostImpl::GetZoomLevel() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (CurrentThreadId() != TID_UI) {
        Report("refused: GetZoomLevel off the UI thread");
        return 0.0;
    }
    return rec ? rec->zoom : 0.0;
}

void HostImpl::SetZoomLevel(double zoomLevel) {
    if (!Usable("SetZoomLevel"))
        return;
    HostCall call;
    call.kind = HostCall::SetZoomLevel;
    call.zoomLevel = zoomLevel;
    Record(call);
    int id = id_;
    auto apply = [id, zoomLevel]() {
        State& s = State::Get();
        std::shared_ptr<BrowserRecord> r = s.Find(id);
        // With zoomIgnored set the level stays as it was, though the call is already in the log.
        if (r && !s.zoomIgnored)
            r->zoom = zoomLevel;
    };
    // On the UI thread the level is applied at once, so a GetZoomLevel right after sees it; from
    // elsewhere it changes only when the task runs.
    if (CurrentThreadId() == TID_UI)
        apply();
    else
        State::Get().Post(TID_UI, apply);
}

// Must run as the UI thread. The event is a copy because focus_on_editable_field is overwritten
// from the record, whatever the sender put there. A browser closed while the key was queued drops
// it without a log entry.
void HostImpl::HandleKey(CefKeyEvent event) {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (!rec || !rec->Alive())
        return;
    event.focus_on_editable_field = rec->focusedEditable ? 1 : 0;
    bool kept = false;
    CefRefPtr<CefKeyboardHandler> kh = rec->client->GetKeyboardHandler();
    if (kh) {
        bool shortcut = false;
        // True from OnPreKeyEvent ends the key here: OnKeyEvent is skipped and keyReachedPage
        // becomes false. Without a handler the key counts as reaching the page.
        kept = kh->OnPreKeyEvent(rec->browserSide, event, nullptr, &shortcut);
        if (!kept)
            kh->OnKeyEvent(rec->browserSide, event, nullptr);
    }
    // Logged after the handlers, when the outcome is known, so a key sent from another thread can
    // appear behind calls made later.
    HostCall call;
    call.kind = HostCall::SendKeyEvent;
    call.key = event;
    call.keyReachedPage = !kept;
    Record(call);
}

void HostImpl::SendKeyEvent(const CefKeyEvent& event) {
    if (!Usable("SendKeyEvent"))
        return;
    if (CurrentThreadId() == TID_UI) {
        HandleKey(event);
        return;
    }
    // The task calls a member, so it holds a reference that keeps the host alive until then.
    CefRefPtr<HostImpl> self(this);
    State::Get().Post(TID_UI, [self, event]() { self->HandleKey(event); });
}

void HostImpl::SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type, bool mouseUp,
                                   int clickCount) {
    if (!Usable("SendMouseClickEvent"))
        return;
    HostCall call;
    call.kind = HostCall::SendMouseClickEvent;
    call.mouse = event;
    call.button = type;
    // True for the release, false for the press.
    call.flag = mouseUp;
    call.clickCount = clickCount;
    Record(call);
}

void HostImpl::SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) {
    if (!Usable("SendMouseMoveEvent"))
        return;
    HostCall call;
    call.kind = HostCall::SendMouseMoveEvent;
    call.mouse = event;
    call.flag = mouseLeave;
    Record(call);
}

void HostImpl::SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) {
    if (!Usable("SendMouseWheelEvent"))
        return;
    HostCall call;
    call.kind = HostCall::SendMouseWheelEvent;
    call.mouse = event;
    call.deltaX = deltaX;
    call.deltaY = deltaY;
    Record(call);
}

void HostImpl::SendFocusEvent(bool setFocus) {
    if (!Usable("SendFocusEvent"))
        return;
    HostCall call;
    call.kind = HostCall::SendFocusEvent;
    call.flag = setFocus;
    Record(call);
}

void HostImpl::SendCaptureLostEvent() {
    if (!Usable("SendCaptureLostEvent"))
        return;
    HostCall call;
    call.kind = HostCall::SendCaptureLostEvent;
    Record(call);
}

// ---- frame

FrameImpl::FrameImpl(const std::shared_ptr<BrowserRecord>& rec, const std::shared_ptr<FrameRecord>& frame,
                     bool rendererSide)
    : rec_(rec),
      frame_(frame),
      browserId_(rec->id),
      id_(frame->id),
      name_(frame->name),
      main_(frame->main),
      rendererSide_(rendererSide) {}

// Both parts are needed: a frame may go while its browser lives, and a closed browser may still
// have its frame records.
bool FrameImpl::IsValid() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    return rec && rec->Alive() && !frame_.expired();
}

// Frames form two levels only: the parent of any other frame is the main frame, of the same side.
CefRefPtr<CefFrame> FrameImpl::GetParent() {
    if (main_)
        return nullptr;
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (!rec || !rec->MainFrame())
        return nullptr;
    return rendererSide_ ? CefRefPtr<CefFrame>(rec->MainFrame()->rendererFrame.get())
                         : CefRefPtr<CefFrame>(rec->MainFrame()->browserFrame.get());
}

// Read from the live record, so it follows url changes, unlike the name, which is fixed at
// construction.
CefString FrameImpl::GetURL() {
    std::shared_ptr<FrameRecord> frame = frame_.lock();
    return frame ? CefString(frame->url) : CefString();
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (!rec)
        return nullptr;
    return rendererSide_ ? CefRefPtr<CefBrowser>(rec->rendererSide.get())
                         : CefRefPtr<CefBrowser>(rec->browserSide.get());
}

CefRefPtr<CefV8Context> FrameImpl::GetV8Context() {
    // A browser-side frame is refused even on the renderer thread, and a renderer-side frame on
    // any other thread.
    if (!rendererSide_ || !OnRendererThread()) {
        Report("refused: GetV8Context outside the renderer thread");
        return nullptr;
    }
    std::shared_ptr<FrameRecord> frame = frame_.lock();
    return frame ? frame->context : nullptr;
}

// Only logs the request; the frame's url is not changed here. It adds the entry directly instead
// of through HostImpl::Record, so it sets the id itself and the probe is not run.
void FrameImpl::LoadURL(const CefString& url) {
    std::shared_ptr<BrowserRecord> rec = rec_.lock();
    if (!rec || !rec->Alive()) {
        Report("ignored: LoadURL on a closed browser");
        return;
    }
    HostCall call;
    call.kind = HostCall::LoadURL;
    call.browserId = browserId_;
    call.url = url.ToString();
    State::Get().AddHostCall(call);
}

// Uses only values copied at construction, so a script is logged even after the browser has
// closed. Nothing is run here.
void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
    cefstub::internal::ScriptRecord record;
    record.browserId = browserId_;
    record.frameName = name_;
    record.code = code.ToString();
    record.scriptUrl = script_url.ToString();
    record.startLine = start_line;
    record.fromFrame = true;
    State::Get().AddScript(record);
}

}  // namespace internal
}  // namespace cefstub
