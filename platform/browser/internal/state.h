// Process-wide state of the browser layer: initialisation, the work queue of
// the message loop, the browsers with their frames, and the journals the
// driver reads. Internal to the layer.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser/browser_framework.h"
#include "platform/browser/internal/records.h"

namespace cefstub {
namespace internal {

class BrowserImpl;
class HostImpl;
class FrameImpl;

struct FrameRecord {
    int64 id = 0;
    std::string name;
    bool main = false;
    std::string url;
    CefRefPtr<FrameImpl> browserFrame;
    CefRefPtr<FrameImpl> rendererFrame;
    CefRefPtr<CefV8Context> context;  // current context, renderer half
};

struct BrowserRecord {
    enum Phase { Creating, Open, Closing, CloseHeld, Finishing, Closed };
    int id = 0;
    bool popup = false;
    Phase phase = Creating;
    CefRefPtr<CefClient> client;
    CefRefPtr<BrowserImpl> browserSide;
    CefRefPtr<BrowserImpl> rendererSide;
    CefRefPtr<HostImpl> host;
    std::vector<std::shared_ptr<FrameRecord>> frames;  // main frame first
    int nextFrame = 1;
    CefRect viewRect;
    double zoom = 0.0;
    bool hidden = false;
    bool loading = false;
    bool focusedEditable = false;
    std::vector<unsigned char> viewBuffer;
    int bufferWidth = 0;
    int bufferHeight = 0;

    bool Alive() const { return phase != Creating && phase != Closed; }
    std::shared_ptr<FrameRecord> MainFrame() const { return frames.empty() ? nullptr : frames.front(); }
    std::shared_ptr<FrameRecord> FindFrame(const std::string& name) const;
};

class State {
public:
    static State& Get();

    // Drops everything (driver Reset).
    void Reset();
    // Drops the framework's objects and queued work; keeps journals and settings.
    void DropFramework();

    // ---- thread identity
    bool IsUiThread() const;

    // ---- queue; thread-safe
    void Post(int thread, std::function<void()> fn);
    void SetWorkPostedHook(void (*hook)());
    void RunPass();
    int RunHeldRendererWork();
    size_t PendingWork();

    // ---- journals; thread-safe
    void AddHostCall(const cefstub::internal::HostCall& call);
    void AddScript(const cefstub::internal::ScriptRecord& record);
    void AddPaint(const cefstub::internal::PaintRecord& record);
    std::vector<cefstub::internal::HostCall> HostCalls();
    void ClearHostCalls();
    std::vector<cefstub::internal::ScriptRecord> Scripts();
    std::vector<cefstub::internal::PaintRecord> Paints();
    void AddReport(const std::string& text);
    std::vector<std::string> Reports();
    void ClearReports();

    // ---- framework life; UI thread
    bool initialized = false;
    bool shutDown = false;
    std::thread::id uiThread;
    bool hasUiThread = false;
    int loopDepth = 0;
    CefRefPtr<CefApp> app;
    CefSettings settings;
    CefRefPtr<CefCommandLine> globalCommandLine;
    bool rendererStarted = false;
    std::vector<std::string> customSchemes;
    std::vector<std::string> cookieSchemes;
    CefRefPtr<CefCookieManager> cookieManager;

    bool libraryLoaded = false;

    // driver settings
    bool libraryLoadFails = false;
    int childExitCode = 0;
    bool initializeFails = false;
    bool zoomIgnored = false;
    bool rendererManual = false;
    int creationDelayPasses = 0;

    // ---- browsers; UI thread
    std::map<int, std::shared_ptr<BrowserRecord>> browsers;
    std::vector<cefstub::internal::CreationRecord> creations;
    int nextBrowserId = 1;

    std::shared_ptr<BrowserRecord> Find(int id);
    std::shared_ptr<BrowserRecord> Find(CefRefPtr<CefBrowser> browser);
    CefRefPtr<CefRenderProcessHandler> RenderHandler();
    CefRefPtr<CefCommandLine> GlobalCommandLine();

    // Queues a browser creation; false with a report when refused.
    bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const std::string& url,
                       const CefBrowserSettings& settings, bool popup);
    void CompleteCreation(int id);
    // Completes the creation after passesLeft more loop passes.
    void PostCreation(int id, int passesLeft);
    void StartRenderer();
    void RequestClose(const std::shared_ptr<BrowserRecord>& rec);
    void RunDoClose(int id);
    void FinishClose(int id);
    void AskViewRect(const std::shared_ptr<BrowserRecord>& rec);
    bool PaintView(const std::shared_ptr<BrowserRecord>& rec, PaintElementType type, int width, int height);
    std::shared_ptr<FrameRecord> AddFrame(const std::shared_ptr<BrowserRecord>& rec, const std::string& name,
                                          bool main);
    // Renderer half: the frame's context is released (if it has one).
    void ReleaseFrameContext(const std::shared_ptr<BrowserRecord>& rec,
                             const std::shared_ptr<FrameRecord>& frame);
    // Renderer half: a new context for the frame.
    void CreateFrameContext(const std::shared_ptr<BrowserRecord>& rec,
                            const std::shared_ptr<FrameRecord>& frame);

private:
    State();
    struct Item {
        int thread;
        std::function<void()> fn;
    };
    std::mutex mu_;
    std::deque<Item> queue_;
    std::atomic<void (*)()> workPosted_{nullptr};
    std::deque<Item> heldRenderer_;
    std::vector<cefstub::internal::HostCall> hostCalls_;
    std::vector<cefstub::internal::ScriptRecord> scripts_;
    std::vector<cefstub::internal::PaintRecord> paints_;
    std::vector<std::string> reports_;
};

// Fills a buffer of width x height x 4 bytes with the test pattern.
void FillPattern(std::vector<unsigned char>& buffer, int width, int height);

}  // namespace internal
}  // namespace cefstub
