/*
 * Holds the browser layer's one process-wide State and runs its simulated message loop: Post
 * queues work, RunPass drains it while a thread-local override lends the calling thread the item's
 * identity, and renderer items can be parked for RunHeldRendererWork. A browser's life is a chain
 * of such items, from CreateBrowser through CompleteCreation to RequestClose, RunDoClose and
 * FinishClose. The later steps look the record up by id again and check its phase, so an item that
 * arrives too late does nothing. The mutex guards the queues and the journals; the public fields
 * have no lock and belong to the UI thread. Client handlers are called with the mutex free, so
 * they may post work or add reports.
 */
#include "platform/browser/internal/state.h"

#include <cstdio>

#include "platform/browser/internal/browser_impl.h"
#include "platform/browser/internal/report.h"
#include "platform/browser/internal/v8_access.h"

namespace cefstub {
namespace internal {

namespace {

// Minus one means no override, so CurrentThreadId falls back to the real thread. Being
// thread-local, an override on one thread leaves the identity of the others alone.
thread_local int t_threadOverride = -1;

// A view of 16384 x 16384 at 4 bytes a pixel takes 1 GiB, the largest buffer PaintView will fill.
// The report text there repeats the number and must change with it.
constexpr int kMaxViewSide = 16384;

}  // namespace

// ---- reports and thread identity

void Report(const std::string& text) {
    // The text goes to stderr and to the journal. AddReport takes the state's mutex, which is not
    // recursive, so Report must not be called with that mutex held.
    std::fprintf(stderr, "[cefstub] %s\n", text.c_str());
    State::Get().AddReport(text);
}

std::vector<std::string> Reports() {
    return State::Get().Reports();
}
void ClearReports() {
    State::Get().ClearReports();
}

int CurrentThreadId() {
    // The override wins even on the real UI thread, which is how renderer callbacks run there pass
    // for renderer work. Without one, a thread other than the UI thread has no identity and gets
    // -1.
    if (t_threadOverride >= 0)
        return t_threadOverride;
    return State::Get().IsUiThread() ? TID_UI : -1;
}

bool OnRendererThread() {
    return CurrentThreadId() == TID_RENDERER;
}

int SwapThreadIdentity(int id) {
    // Hands back the old value so that the caller can restore it, for scopes that cannot hold a
    // ThreadScope.
    int previous = t_threadOverride;
    t_threadOverride = id;
    return previous;
}

// Scopes nest: each remembers the identity it replaced, so they must end in reverse order and on
// the thread that opened them.
ThreadScope::ThreadScope(CefThreadId id) : previous_(t_threadOverride) {
    t_threadOverride = id;
}
ThreadScope::~ThreadScope() {
    t_threadOverride = previous_;
}

// ---- records

std::shared_ptr<FrameRecord> BrowserRecord::FindFrame(const std::string& name) const {
    // An empty name stands for the main frame, and the result is null while no frame has been
    // added.
    if (name.empty())
        return MainFrame();
    // The main frame is skipped, so a named lookup cannot return it. Among frames with equal names
    // the first one added wins.
    for (const auto& f : frames)
        if (!f->main && f->name == name)
            return f;
    return nullptr;
}

// Each pixel encodes its own position, with the low bits of x and y in the first two bytes and
// four more bits of each in the third. For x = 300, y = 5 the bytes are 44, 5, 1, 255. Positions
// repeat after 4096. Sizes must not be negative, since the cast would make them huge; PaintView
// checks this. PatternPixel in the driver must use the same formula.
void FillPattern(std::vector<unsigned char>& buffer, int width, int height) {
    buffer.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    unsigned char* p = buffer.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            *p++ = static_cast<unsigned char>(x & 0xFF);
            *p++ = static_cast<unsigned char>(y & 0xFF);
            *p++ = static_cast<unsigned char>(((x >> 8) & 0xF) | (((y >> 8) & 0xF) << 4));
            *p++ = 0xFF;
        }
    }
}

// ---- state

State::State() = default;

State& State::Get() {
    static State* state = new State();  // outlives every static user
    return *state;
}

// DropFramework leaves uiThread as it was, so the two flags are what make an old thread id stop
// counting.
bool State::IsUiThread() const {
    return initialized && hasUiThread && std::this_thread::get_id() == uiThread;
}

void State::Reset() {
    // This comes before the journals are cleared, so that reports and calls made while objects are
    // being destroyed are wiped too.
    DropFramework();
    {
        std::lock_guard<std::mutex> lock(mu_);
        hostCalls_.clear();
        scripts_.clear();
        paints_.clear();
        reports_.clear();
    }
    shutDown = false;
    settings = CefSettings();
    customSchemes.clear();
    cookieSchemes.clear();
    libraryLoaded = false;
    libraryLoadFails = false;
    childExitCode = 0;
    initializeFails = false;
    zoomIgnored = false;
    rendererManual = false;
    creationDelayPasses = 0;
    creations.clear();
    // Ids start again at 1, which keeps them repeatable from one test to the next. An id kept from
    // before the reset can therefore name a new browser.
    nextBrowserId = 1;
}

void State::DropFramework() {
    // Everything is moved out first and released afterwards, so that
    // destructors calling back into the layer find a consistent state.
    std::map<int, std::shared_ptr<BrowserRecord>> oldBrowsers;
    std::deque<Item> oldQueue, oldHeld;
    {
        std::lock_guard<std::mutex> lock(mu_);
        oldQueue.swap(queue_);
        oldHeld.swap(heldRenderer_);
    }
    oldBrowsers.swap(browsers);
    // The local references keep the app, command line and cookie manager alive until the function
    // returns, when the fields are already null.
    CefRefPtr<CefApp> oldApp = app;
    app = nullptr;
    CefRefPtr<CefCommandLine> oldCommandLine = globalCommandLine;
    globalCommandLine = nullptr;
    CefRefPtr<CefCookieManager> oldCookies = cookieManager;
    cookieManager = nullptr;
    initialized = false;
    hasUiThread = false;
    loopDepth = 0;
    rendererStarted = false;

    for (auto& kv : oldBrowsers) {
        // Anyone still holding the record now sees Alive() as false. Contexts are released
        // directly, without OnContextReleased or OnBeforeClose reaching the client.
        kv.second->phase = BrowserRecord::Closed;
        for (auto& frame : kv.second->frames) {
            if (frame->context)
                V8Access::Release(frame->context);
            frame->context = nullptr;
        }
    }
    // The items are destroyed with the mutex free, because a captured object's destructor may call
    // Post, which locks it.
    oldQueue.clear();
    oldHeld.clear();
    oldBrowsers.clear();
}

// The thread argument is an identity to run under, not a real thread. The hook runs after the lock
// is dropped, so it may call back into the queue; three posts onto an empty queue call it once.
void State::Post(int thread, std::function<void()> fn) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(mu_);
        first = queue_.empty();
        queue_.push_back({thread, std::move(fn)});
    }
    // A queue that already held work has had its wake-up; the pass takes
    // the whole queue at once.
    if (first)
        if (void (*hook)() = workPosted_.load(std::memory_order_acquire))
            hook();
}

void State::SetWorkPostedHook(void (*hook)()) {
    // Pairs with the acquire load in Post, so whatever the caller wrote before setting the hook is
    // visible to the thread that runs it. Null turns the hook off.
    workPosted_.store(hook, std::memory_order_release);
}

void State::RunPass() {
    {
        // A quiet pass makes no deque: even an empty one allocates.
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.empty())
            return;
    }
    std::deque<Item> items;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Work posted by an item lands in the emptied queue_ and waits for the next pass. This
        // ends the pass even if items keep posting, and lets PostCreation count passes.
        items.swap(queue_);
    }
    while (!items.empty()) {
        Item item = std::move(items.front());
        items.pop_front();
        // The flag is read for each item, so an item that changes it affects the rest of the same
        // pass. Held items keep their order.
        if (item.thread == TID_RENDERER && rendererManual) {
            std::lock_guard<std::mutex> lock(mu_);
            heldRenderer_.push_back(std::move(item));
            continue;
        }
        ThreadScope scope(static_cast<CefThreadId>(item.thread));
        item.fn();
    }
}

// Runs just the items held at the time of the call and returns their number. What they post goes
// to the ordinary queue and needs a pass.
int State::RunHeldRendererWork() {
    std::deque<Item> items;
    {
        std::lock_guard<std::mutex> lock(mu_);
        items.swap(heldRenderer_);
    }
    int count = 0;
    for (Item& item : items) {
        ThreadScope scope(TID_RENDERER);
        item.fn();
        ++count;
    }
    return count;
}

// Held renderer items count as pending, but items a running pass has already taken out do not.
size_t State::PendingWork() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size() + heldRenderer_.size();
}

void State::AddHostCall(const cefstub::internal::HostCall& call) {
    std::lock_guard<std::mutex> lock(mu_);
    hostCalls_.push_back(call);
}

void State::AddScript(const cefstub::internal::ScriptRecord& record) {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.push_back(record);
}

void State::AddPaint(const cefstub::internal::PaintRecord& record) {
    std::lock_guard<std::mutex> lock(mu_);
    paints_.push_back(record);
}

// The journal getters return copies made under the lock, so a caller can walk the result while
// other threads append.
std::vector<cefstub::internal::HostCall> State::HostCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    return hostCalls_;
}

void State::ClearHostCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    hostCalls_.clear();
}

std::vector<cefstub::internal::ScriptRecord> State::Scripts() {
    std::lock_guard<std::mutex> lock(mu_);
    return scripts_;
}

std::vector<cefstub::internal::PaintRecord> State::Paints() {
    std::lock_guard<std::mutex> lock(mu_);
    return paints_;
}

void State::AddReport(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.push_back(text);
}

std::vector<std::string> State::Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

void State::ClearReports() {
    std::lock_guard<std::mutex> lock(mu_);
    reports_.clear();
}

std::shared_ptr<BrowserRecord> State::Find(int id) {
    auto it = browsers.find(id);
    return it == browsers.end() ? nullptr : it->second;
}

std::shared_ptr<BrowserRecord> State::Find(CefRefPtr<CefBrowser> browser) {
    if (!browser)
        return nullptr;
    return Find(browser->GetIdentifier());
}

CefRefPtr<CefRenderProcessHandler> State::RenderHandler() {
    return app ? app->GetRenderProcessHandler() : nullptr;
}

CefRefPtr<CefCommandLine> State::GlobalCommandLine() {
    return globalCommandLine;
}

bool State::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                          const std::string& url, const CefBrowserSettings& browserSettings, bool popup) {
    // Every refusal comes before the record is made, so it leaves a report but uses no id and adds
    // no entry to creations.
    if (!initialized) {
        Report("refused: CreateBrowser before CefInitialize");
        return false;
    }
    if (!windowInfo.windowless_rendering_enabled) {
        Report("refused: CreateBrowser for a windowed browser (only windowless rendering exists here)");
        return false;
    }
    if (!settings.windowless_rendering_enabled) {
        Report("refused: CreateBrowser windowless without windowless_rendering_enabled in CefSettings");
        return false;
    }
    if (!client || !client->GetRenderHandler()) {
        Report("refused: CreateBrowser windowless without a client render handler");
        return false;
    }
    auto rec = std::make_shared<BrowserRecord>();
    rec->id = nextBrowserId++;
    rec->popup = popup;
    rec->client = client;
    // The record is listed at once in phase Creating, so Find already returns it although Alive()
    // is false. The url is only noted in the creation record; completing the creation does not
    // load it.
    browsers[rec->id] = rec;
    cefstub::internal::CreationRecord creation;
    creation.browserId = rec->id;
    creation.popup = popup;
    creation.url = url;
    creation.windowInfo = windowInfo;
    creation.settings = browserSettings;
    creations.push_back(creation);
    PostCreation(rec->id, creationDelayPasses);
    return true;
}

// Each pass uses up one step by posting again. With passesLeft 0 the next pass completes the
// creation; with 2 the third pass does.
void State::PostCreation(int id, int passesLeft) {
    Post(TID_UI, [id, passesLeft]() {
        if (passesLeft > 0)
            State::Get().PostCreation(id, passesLeft - 1);
        else
            State::Get().CompleteCreation(id);
    });
}

void State::StartRenderer() {
    if (rendererStarted)
        return;
    // Set before the callbacks, so that a nested call returns at once. DropFramework clears it,
    // which lets the next framework life start the renderer again.
    rendererStarted = true;
    CefRefPtr<CefListValue> extra = CefListValue::Create();
    CefRefPtr<CefBrowserProcessHandler> bph = app ? app->GetBrowserProcessHandler() : nullptr;
    if (bph)
        bph->OnRenderProcessThreadCreated(extra);
    CefRefPtr<CefRenderProcessHandler> rph = RenderHandler();
    if (!rph)
        return;
    ThreadScope scope(TID_RENDERER);
    // The renderer half gets a copy of what the browser half filled in, so changes on one side do
    // not show on the other.
    rph->OnRenderThreadCreated(extra->Copy());
    rph->OnWebKitInitialized();
}

std::shared_ptr<FrameRecord> State::AddFrame(const std::shared_ptr<BrowserRecord>& rec,
                                             const std::string& name, bool main) {
    auto frame = std::make_shared<FrameRecord>();
    // The browser id fills the upper 32 bits and a counter the lower: browser 2, frame 3 gives
    // 8589934595. The counter only goes up, so a removed frame's id is not used again.
    frame->id = (static_cast<int64>(rec->id) << 32) | rec->nextFrame++;
    frame->name = name;
    frame->main = main;
    frame->browserFrame = new FrameImpl(rec, frame, false);
    frame->rendererFrame = new FrameImpl(rec, frame, true);
    // Frames are appended and MainFrame returns the first, so the main frame must be added before
    // any other.
    rec->frames.push_back(frame);
    return frame;
}

void State::CompleteCreation(int id) {
    std::shared_ptr<BrowserRecord> rec = Find(id);
    if (!rec || rec->phase != BrowserRecord::Creating)
        return;
    StartRenderer();
    rec->host = new HostImpl(rec);
    rec->browserSide = new BrowserImpl(rec, false, rec->host.get());
    rec->rendererSide = new BrowserImpl(rec, true, nullptr);
    AddFrame(rec, std::string(), true);
    // Set before the callbacks, so that handlers meet an open browser and may already ask to close
    // it.
    rec->phase = BrowserRecord::Open;
    if (CefRefPtr<CefRenderProcessHandler> rph = RenderHandler()) {
        ThreadScope scope(TID_RENDERER);
        rph->OnBrowserCreated(rec->rendererSide);
    }
    if (CefRefPtr<CefLifeSpanHandler> lsh = rec->client->GetLifeSpanHandler())
        lsh->OnAfterCreated(rec->browserSide);
    // A close requested in a callback still counts as alive. This stops the work when the record
    // was closed outright, as DropFramework does.
    if (!rec->Alive())
        return;
    AskViewRect(rec);
    // The first paint waits for a later pass. It captures the id, not the record, and reads
    // viewRect then, so a browser gone by that time is skipped.
    Post(TID_UI, [id]() {
        State& s = State::Get();
        std::shared_ptr<BrowserRecord> r = s.Find(id);
        if (r)
            s.PaintView(r, PET_VIEW, r->viewRect.width, r->viewRect.height);
    });
}

// The phase moves before the item is posted, so a repeated request in the same pass queues nothing
// more. A request for a held browser skips DoClose and finishes; in the other phases it is
// ignored.
void State::RequestClose(const std::shared_ptr<BrowserRecord>& rec) {
    int id = rec->id;
    if (rec->phase == BrowserRecord::Open) {
        rec->phase = BrowserRecord::Closing;
        Post(TID_UI, [id]() { State::Get().RunDoClose(id); });
    } else if (rec->phase == BrowserRecord::CloseHeld) {
        rec->phase = BrowserRecord::Finishing;
        Post(TID_UI, [id]() { State::Get().FinishClose(id); });
    }
}

void State::RunDoClose(int id) {
    std::shared_ptr<BrowserRecord> rec = Find(id);
    if (!rec || rec->phase != BrowserRecord::Closing)
        return;
    CefRefPtr<CefLifeSpanHandler> lsh = rec->client->GetLifeSpanHandler();
    bool held = lsh && lsh->DoClose(rec->browserSide);
    // DoClose may have dropped the framework, and the Closed phase must not be overwritten. A
    // RequestClose made inside DoClose has no effect, because the phase is still Closing.
    if (rec->phase != BrowserRecord::Closing)
        return;
    if (held) {
        rec->phase = BrowserRecord::CloseHeld;
        return;
    }
    rec->phase = BrowserRecord::Finishing;
    Post(TID_UI, [id]() { State::Get().FinishClose(id); });
}

void State::FinishClose(int id) {
    std::shared_ptr<BrowserRecord> rec = Find(id);
    if (!rec || rec->phase != BrowserRecord::Finishing)
        return;
    // Contexts go in reverse order, main frame last, and before OnBrowserDestroyed. The record
    // stays alive and findable until OnBeforeClose has returned.
    for (auto it = rec->frames.rbegin(); it != rec->frames.rend(); ++it)
        ReleaseFrameContext(rec, *it);
    if (CefRefPtr<CefRenderProcessHandler> rph = RenderHandler()) {
        ThreadScope scope(TID_RENDERER);
        rph->OnBrowserDestroyed(rec->rendererSide);
    }
    if (CefRefPtr<CefLifeSpanHandler> lsh = rec->client->GetLifeSpanHandler())
        lsh->OnBeforeClose(rec->browserSide);
    rec->phase = BrowserRecord::Closed;
    browsers.erase(id);
}

void State::AskViewRect(const std::shared_ptr<BrowserRecord>& rec) {
    CefRect rect;
    if (CefRefPtr<CefRenderHandler> rh = rec->client->GetRenderHandler())
        rh->GetViewRect(rec->browserSide, rect);
    rec->viewRect = rect;
}

bool State::PaintView(const std::shared_ptr<BrowserRecord>& rec, PaintElementType type, int width,
                      int height) {
    if (!rec->Alive() || (type == PET_VIEW && rec->hidden))
        return false;
    CefRefPtr<CefRenderHandler> rh = rec->client->GetRenderHandler();
    // Empty sizes fail without a report, which covers a view rect the client left empty.
    if (!rh || width <= 0 || height <= 0)
        return false;
    if (width > kMaxViewSide || height > kMaxViewSide) {
        Report("refused: paint of " + std::to_string(width) + " x " + std::to_string(height) +
               " (larger than 16384 x 16384)");
        return false;
    }
    std::vector<unsigned char> popupBuffer;
    std::vector<unsigned char>* buffer = &popupBuffer;
    if (type == PET_VIEW) {
        buffer = &rec->viewBuffer;
        // The pattern depends on the size alone, so the view buffer is refilled only when the size
        // changes.
        if (rec->bufferWidth != width || rec->bufferHeight != height) {
            FillPattern(rec->viewBuffer, width, height);
            rec->bufferWidth = width;
            rec->bufferHeight = height;
        }
    } else {
        FillPattern(popupBuffer, width, height);
    }
    RectList dirty{CefRect(0, 0, width, height)};
    // The client may use the pixels only during this call: a popup's buffer dies on return and the
    // view's may be refilled later. The paint is journalled afterwards, so refused ones leave no
    // record.
    rh->OnPaint(rec->browserSide, type, dirty, buffer->data(), width, height);
    cefstub::internal::PaintRecord record;
    record.browserId = rec->id;
    record.type = type;
    record.width = width;
    record.height = height;
    AddPaint(record);
    return true;
}

void State::CreateFrameContext(const std::shared_ptr<BrowserRecord>& rec,
                               const std::shared_ptr<FrameRecord>& frame) {
    CefRefPtr<CefV8Context> context =
        V8Access::NewContext(rec->rendererSide, frame->rendererFrame, rec->id, frame->name);
    // Stored before OnContextCreated, so code reached from that callback finds the context through
    // the frame.
    frame->context = context;
    CefRefPtr<CefRenderProcessHandler> rph = RenderHandler();
    if (!rph)
        return;
    ThreadScope scope(TID_RENDERER);
    context->Enter();
    rph->OnContextCreated(rec->rendererSide, frame->rendererFrame, context);
    if (!context->Exit())
        Report("OnContextCreated left a context entered");
}

void State::ReleaseFrameContext(const std::shared_ptr<BrowserRecord>& rec,
                                const std::shared_ptr<FrameRecord>& frame) {
    // The local reference keeps the context usable once the frame lets go of it. The client is
    // told first, while the context is still valid. A frame without a context is skipped, so a
    // second call does nothing.
    CefRefPtr<CefV8Context> context = frame->context;
    if (!context)
        return;
    if (CefRefPtr<CefRenderProcessHandler> rph = RenderHandler()) {
        ThreadScope scope(TID_RENDERER);
        rph->OnContextReleased(rec->rendererSide, frame->rendererFrame, context);
    }
    frame->context = nullptr;
    V8Access::Release(context);
}

}  // namespace internal
}  // namespace cefstub
