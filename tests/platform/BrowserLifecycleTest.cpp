/*
 * Drives the CEF browser API against a stub framework and checks which callbacks arrive, in what
 * order and on which pass of the message loop. Queued work moves when a test runs the loop, one
 * pass with RunLoop or to the end with RunUntilIdle, so a test can look at the state between
 * passes. The app and client objects log their callbacks as strings, while the stub keeps its own
 * lists of reports, host calls, paints and creations. Tests without the browser fixture reset the
 * stub's shared state themselves.
 */
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/BrowserTestSupport.h"

namespace platform_test {
namespace {

using cefstub::testing::HostCall;
namespace drv = cefstub::testing;

using Events = std::vector<std::string>;

// Walks through the life of the framework in one go: child process, failed start, start, second
// start, shutdown. The steps share state, so their order matters.
TEST(FrameworkStartTest, ExecuteProcessAndInitialize) {
    drv::Reset();
    CefRefPtr<TestApp> app = new TestApp();
    char program[] = "/app/Overlay", typeSwitch[] = "--type=renderer", pid[] = "--attached-pid=7";
    char* mainArgv[] = {program, pid};
    char* childArgv[] = {program, typeSwitch};
    // Without a --type switch this is the main process: the call returns -1 to say "carry on", and
    // the app hears nothing.
    EXPECT_EQ(-1, CefExecuteProcess(CefMainArgs(2, mainArgv), app.get(), nullptr));
    EXPECT_TRUE(app->events.empty());

    drv::SetChildProcessExitCode(3);
    EXPECT_EQ(3, CefExecuteProcess(CefMainArgs(2, childArgv), app.get(), nullptr));
    // The callback is given the process type taken from --type; for the main process further down
    // it is empty.
    EXPECT_EQ(Events{"OnBeforeCommandLineProcessing 'renderer'"}, app->events);
    app->events.clear();

    CefSettings settings;
    drv::SetInitializeFails(true);
    EXPECT_FALSE(CefInitialize(CefMainArgs(2, mainArgv), settings, app.get(), nullptr));
    EXPECT_FALSE(drv::IsInitialized());
    // A start that fails must not reach the app, not even for the command line.
    EXPECT_TRUE(app->events.empty());
    drv::SetInitializeFails(false);

    ASSERT_TRUE(CefInitialize(CefMainArgs(2, mainArgv), settings, app.get(), nullptr));
    CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
    ASSERT_TRUE(global);
    // The last switch is not in mainArgv; it has been added by the time the global command line
    // can be read.
    EXPECT_EQ("/app/Overlay --attached-pid=7 --single-process", global->GetCommandLineString().ToString());
    EXPECT_TRUE(global->IsReadOnly());
    EXPECT_EQ(Events{"OnBeforeCommandLineProcessing ''"}, app->events);
    // CefInitialize itself made only the command line callback; the context callback waits for
    // this first pass.
    drv::RunLoop();
    EXPECT_EQ("OnContextInitialized", app->events.back());

    // Refused because the framework is already running. After the shutdown below it is refused as
    // well: one process gets one start until the stub is reset.
    EXPECT_FALSE(CefInitialize(CefMainArgs(2, mainArgv), settings, app.get(), nullptr));
    CefShutdown();
    EXPECT_FALSE(drv::IsInitialized());
    EXPECT_FALSE(CefInitialize(CefMainArgs(2, mainArgv), settings, app.get(), nullptr));
    EXPECT_FALSE(CefPostTask(TID_UI, nullptr));
    drv::Reset();
}

using BrowserLifecycleTest = BrowserTest;

// Creation is asynchronous: CreateBrowser only queues it, the first pass makes the browser, and
// the next one paints it.
TEST_F(BrowserLifecycleTest, CreationCompletesOnLaterPasses) {
    ASSERT_TRUE(Create("file:///front/index.html"));
    EXPECT_TRUE(client->events.empty());
    // A browser still being created counts as live but is not yet listed among the open ones.
    EXPECT_TRUE(drv::Browsers().empty());
    EXPECT_EQ(1u, drv::LiveBrowserCount());

    drv::RunLoop();  // context initialised, then the creation
    EXPECT_EQ((Events{"OnBeforeCommandLineProcessing ''", "OnContextInitialized",
                      "OnRenderThreadCreated renderer", "OnWebKitInitialized", "OnBrowserCreated"}),
              app->events);
    EXPECT_EQ((Events{"OnAfterCreated", "GetViewRect"}), client->events);
    ASSERT_TRUE(client->browser);
    EXPECT_TRUE(client->browser->GetHost());
    EXPECT_TRUE(client->browser->GetHost()->IsWindowRenderingDisabled());
    // The renderer's side of the browser is a separate object with the same identifier: it has no
    // host, and IsSame tells the two apart.
    EXPECT_FALSE(app->rendererBrowser->GetHost());
    EXPECT_EQ(client->browser->GetIdentifier(), app->rendererBrowser->GetIdentifier());
    EXPECT_FALSE(client->browser->IsSame(app->rendererBrowser));
    EXPECT_TRUE(client->browser->GetMainFrame()->IsMain());

    drv::RunLoop();
    // The exact list above holds no OnPaint, so the paint belongs to this second pass.
    EXPECT_EQ("OnPaint", client->events.back());
    ASSERT_EQ(1u, drv::Creations().size());
    EXPECT_EQ("file:///front/index.html", drv::Creations()[0].url);
}

// Neither a windowed browser nor one without a client is accepted. Both are turned down at once,
// each with a report, and nothing is left in creation.
TEST_F(BrowserLifecycleTest, CreationRefusals) {
    CefWindowInfo windowed;
    windowed.SetAsChild(kNullWindowHandle, 0, 0, 10, 10);
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(windowed, client.get(), "x:", CefBrowserSettings(), nullptr));
    CefWindowInfo windowless;
    windowless.SetAsWindowless(kNullWindowHandle);
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(windowless, nullptr, "x:", CefBrowserSettings(), nullptr));
    EXPECT_EQ(0u, drv::LiveBrowserCount());
    EXPECT_EQ(2u, drv::Reports().size());
}

TEST_F(BrowserLifecycleTest, CloseRunsDoCloseThenOnBeforeClose) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    // Loading a page gives the main frame a script context, whose release is expected when the
    // browser closes.
    drv::Navigate(browser, "file:///index.html");
    app->events.clear();
    client->events.clear();
    // Only queues the close: one pass asks DoClose, and the next one tears the browser down and
    // calls OnBeforeClose.
    browser->GetHost()->CloseBrowser(false);
    EXPECT_TRUE(client->events.empty());
    drv::RunLoop();
    EXPECT_EQ(Events{"DoClose"}, client->events);
    drv::RunLoop();
    EXPECT_EQ((Events{"DoClose", "OnBeforeClose"}), client->events);
    EXPECT_EQ((Events{"OnContextReleased main", "OnBrowserDestroyed"}), app->events);
    EXPECT_TRUE(drv::Browsers().empty());
    // The test's reference keeps the object alive, but its frame is gone and messages to the
    // renderer are refused.
    EXPECT_FALSE(browser->GetMainFrame());
    EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("x")));
    // A closed browser keeps its host; what is asked of it is ignored and reported.
    drv::ClearReports();
    ASSERT_TRUE(browser->GetHost());
    browser->GetHost()->CloseBrowser(true);
    ASSERT_EQ(1u, drv::Reports().size());
    EXPECT_NE(std::string::npos, drv::Reports()[0].find("CloseBrowser on a closed browser"));
    // The journal holds just the first, unforced close; the call on the closed browser was
    // reported and not journalled.
    ASSERT_EQ(1u, drv::HostCalls(HostCall::CloseBrowser).size());
    EXPECT_FALSE(drv::HostCalls(HostCall::CloseBrowser)[0].flag);
}

// With holdClose set, an unforced close stops after DoClose and the browser stays live. A forced
// close goes through although holdClose is still set, and it does not ask DoClose again.
TEST_F(BrowserLifecycleTest, DoCloseReturningTrueHoldsTheClose) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    client->holdClose = true;
    browser->GetHost()->CloseBrowser(false);
    EXPECT_TRUE(drv::RunUntilIdle());
    EXPECT_EQ(Events{"DoClose"}, client->events);
    EXPECT_EQ(1u, drv::LiveBrowserCount());
    browser->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(drv::RunUntilIdle());
    EXPECT_EQ((Events{"DoClose", "OnBeforeClose"}), client->events);
    EXPECT_EQ(0u, drv::LiveBrowserCount());
}

// A live browser blocks the shutdown, whether it is still being created or already open, and each
// refusal adds one report. The shutdown that succeeds adds none, so the repeated one at the end
// brings the total to 3.
TEST_F(BrowserLifecycleTest, ShutdownRefusedWhileABrowserExists) {
    ASSERT_TRUE(Create());
    CefShutdown();  // still being created
    EXPECT_TRUE(drv::IsInitialized());
    drv::RunUntilIdle();
    CefShutdown();  // open
    EXPECT_TRUE(drv::IsInitialized());
    ASSERT_EQ(2u, drv::Reports().size());
    EXPECT_NE(std::string::npos, drv::Reports()[0].find("CefShutdown"));
    CloseAll();
    CefShutdown();
    EXPECT_FALSE(drv::IsInitialized());
    CefShutdown();  // a second time: refused, nothing else
    EXPECT_EQ(3u, drv::Reports().size());
}

TEST_F(BrowserLifecycleTest, PaintLendsAPatternBufferAtTheViewSize) {
    // Set before creation, because the view size is asked for while the browser is being made.
    client->viewWidth = 300;
    client->viewHeight = 260;
    CreateOpen();
    // Four bytes a pixel with no padding between rows: 300 * 260 * 4 = 312000.
    ASSERT_EQ(300 * 260 * 4u, client->lastPaint.size());
    EXPECT_EQ(PET_VIEW, client->lastPaintType);
    ASSERT_EQ(1u, client->lastDirty.size());
    EXPECT_EQ(CefRect(0, 0, 300, 260), client->lastDirty[0]);
    for (auto xy :
         {std::make_pair(0, 0), std::make_pair(299, 0), std::make_pair(17, 259), std::make_pair(257, 258)}) {
        // Rows follow each other from the top: the point (17, 259) starts at (259 * 300 + 17) * 4
        // = 310868.
        size_t at = (static_cast<size_t>(xy.second) * 300 + xy.first) * 4;
        // The first byte is the lowest of the pixel value. The fourth is widened to uint32_t
        // before the shift, since 128 or more shifted by 24 does not fit a signed int.
        uint32_t px = client->lastPaint[at] | client->lastPaint[at + 1] << 8 |
                      client->lastPaint[at + 2] << 16 |
                      static_cast<uint32_t>(client->lastPaint[at + 3]) << 24;
        EXPECT_EQ(drv::PatternPixel(xy.first, xy.second), px) << xy.first << "," << xy.second;
    }

    client->viewWidth = 40;
    client->viewHeight = 20;
    // A resize takes two passes, one to ask for the new view size and one to paint at it.
    client->browser->GetHost()->WasResized();
    drv::RunLoop();
    EXPECT_EQ(Events{"GetViewRect"}, client->events);
    drv::RunLoop();
    EXPECT_EQ(40, client->lastPaintWidth);
    EXPECT_EQ(40 * 20 * 4u, client->lastPaint.size());

    // A pop-up is painted at the size given here, whatever the view size is.
    EXPECT_TRUE(drv::PaintPopup(client->browser, 7, 5));
    EXPECT_EQ(PET_POPUP, client->lastPaintType);
    EXPECT_EQ(7 * 5 * 4u, client->lastPaint.size());

    client->browser->GetHost()->WasHidden(true);
    EXPECT_FALSE(drv::Paint(client->browser));
    client->browser->GetHost()->WasHidden(false);
    client->viewWidth = 0;
    client->browser->GetHost()->WasResized();
    drv::RunUntilIdle();
    EXPECT_EQ(3u, drv::Paints().size());  // creation, resize, pop-up; nothing when hidden or for 0 x 20
    // A view this wide is not painted either, so the count of paints stays at 3.
    client->viewWidth = 16385;
    client->viewHeight = 10;
    client->browser->GetHost()->WasResized();
    drv::RunUntilIdle();
    EXPECT_EQ(3u, drv::Paints().size());
    EXPECT_EQ(1u, drv::Reports().size());
}

// Logs its name when it runs and whether CefCurrentlyOn agrees that this is its thread. With again
// set it posts one follow-up named with a "+", which does not repeat, so the queue always runs
// dry. The log is a plain pointer and has to outlive the task.
class PassTask : public CefTask {
public:
    PassTask(std::vector<std::string>* log, std::string name, CefThreadId thread, bool again)
        : log_(log), name_(std::move(name)), thread_(thread), again_(again) {}
    void Execute() override {
        log_->push_back(name_ + (CefCurrentlyOn(thread_) ? " on" : " off"));
        if (again_)
            CefPostTask(thread_, new PassTask(log_, name_ + "+", thread_, false));
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
    CefThreadId thread_;
    bool again_;
    // Supplies the reference counting CEF expects, so a task made with new is freed when its last
    // reference goes.
    IMPLEMENT_REFCOUNTING(PassTask);
};

TEST_F(BrowserLifecycleTest, TasksRunInLoopWorkAsTheirThread) {
    // Clears the work left from starting up, so the passes below run the test's own tasks.
    drv::RunUntilIdle();
    std::vector<std::string> log;
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    EXPECT_TRUE(CefPostTask(TID_UI, new PassTask(&log, "ui", TID_UI, true)));
    EXPECT_TRUE(CefPostTask(TID_RENDERER, new PassTask(&log, "renderer", TID_RENDERER, false)));
    EXPECT_TRUE(log.empty());
    drv::RunLoop();
    // One thread runs both tasks, yet each sees itself on the thread it was posted to. The
    // follow-up posted during this pass waits for the next one.
    EXPECT_EQ((Events{"ui on", "renderer on"}), log);
    drv::RunLoop();
    EXPECT_EQ((Events{"ui on", "renderer on", "ui+ on"}), log);

    // Holds renderer tasks back: a loop pass leaves them queued until RunRendererTasks runs them
    // and returns how many there were.
    drv::SetRendererTasksManual(true);
    CefPostTask(TID_RENDERER, new PassTask(&log, "held", TID_RENDERER, false));
    drv::RunLoop();
    EXPECT_EQ(3u, log.size());
    EXPECT_EQ(1, drv::RunRendererTasks());
    EXPECT_EQ("held on", log.back());

    bool offUi = true;
    std::thread other([&offUi]() { offUi = !CefCurrentlyOn(TID_UI); });
    // Joining first makes the other thread's write to offUi visible here.
    other.join();
    EXPECT_TRUE(offUi);
}

// What the work-posted hook saw: the work waiting each time it ran.
std::vector<size_t> g_workSeenByHook;
// The hook runs on the thread that posts, which in the test below is not always the same one.
std::mutex g_workSeenLock;
void RecordWorkPosted() {
    std::lock_guard<std::mutex> lock(g_workSeenLock);
    // The task that set off the hook is already queued at this point, so an entry of 1 means it
    // went into an empty queue.
    g_workSeenByHook.push_back(drv::PendingWork());
}

TEST_F(BrowserLifecycleTest, WorkPostedHookRunsOncePerIdleQueue) {
    drv::RunUntilIdle();
    std::vector<std::string> log;
    // The list is global and keeps its entries between tests.
    g_workSeenByHook.clear();
    cefstub::SetWorkPostedHook(&RecordWorkPosted);

    // Only the first task into an empty queue calls it, after queueing it.
    CefPostTask(TID_UI, new PassTask(&log, "a", TID_UI, false));
    CefPostTask(TID_UI, new PassTask(&log, "b", TID_UI, false));
    EXPECT_EQ(std::vector<size_t>{1}, g_workSeenByHook);

    // A task posted while the pass runs, and one from another thread.
    CefPostTask(TID_UI, new PassTask(&log, "c", TID_UI, true));
    // c went in behind a and b and did not call the hook. When c runs, the pass has already taken
    // all three out, so its follow-up enters an empty queue and adds the second 1.
    drv::RunLoop();
    EXPECT_EQ((std::vector<size_t>{1, 1}), g_workSeenByHook);
    // Runs c+ and empties the queue, without which the post from the other thread would not call
    // the hook.
    drv::RunLoop();
    std::thread other([&log]() { CefPostTask(TID_UI, new PassTask(&log, "other", TID_UI, false)); });
    other.join();
    EXPECT_EQ((std::vector<size_t>{1, 1, 1}), g_workSeenByHook);
    drv::RunLoop();
    EXPECT_EQ((Events{"a on", "b on", "c on", "c+ on", "other on"}), log);

    // The hook is global too, so it is taken out here; the next post goes into an empty queue and
    // still leaves the count at 3.
    cefstub::SetWorkPostedHook(nullptr);
    CefPostTask(TID_UI, new PassTask(&log, "unheard", TID_UI, false));
    EXPECT_EQ(3u, g_workSeenByHook.size());
}

TEST_F(BrowserLifecycleTest, HostCallsAreJournalled) {
    CefRefPtr<CefBrowserHost> host = CreateOpen()->GetHost();
    CefMouseEvent mouse;
    mouse.x = 5;
    mouse.y = 6;
    mouse.modifiers = EVENTFLAG_SHIFT_DOWN;
    host->SendMouseClickEvent(mouse, MBT_RIGHT, true, 2);
    host->SendMouseWheelEvent(mouse, 0, -120);
    host->SendFocusEvent(true);
    host->SetZoomLevel(1.5);
    EXPECT_DOUBLE_EQ(1.5, host->GetZoomLevel());
    // From here on a zoom call is journalled but has no effect: the level stays 1.5 while the
    // fifth entry records -1.0.
    drv::SetZoomChangesIgnored(true);
    host->SetZoomLevel(-1.0);
    EXPECT_DOUBLE_EQ(1.5, host->GetZoomLevel());

    std::vector<HostCall> calls = drv::HostCalls();
    // Click, wheel, focus and two zoom changes; reading the zoom level is not journalled.
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ(HostCall::SendMouseClickEvent, calls[0].kind);
    EXPECT_EQ(MBT_RIGHT, calls[0].button);
    // For a click the flag is the mouse-up argument.
    EXPECT_TRUE(calls[0].flag);
    EXPECT_EQ(2, calls[0].clickCount);
    EXPECT_EQ(6, calls[0].mouse.y);
    EXPECT_EQ(-120, calls[1].deltaY);
    EXPECT_EQ(HostCall::SendFocusEvent, calls[2].kind);
    EXPECT_DOUBLE_EQ(-1.0, calls[4].zoomLevel);

    // Starts at a value the call does not return, so the 0.0 below must come from the call. Asking
    // from another thread gives 0 and one report, not the real 1.5.
    double offThread = -5;
    std::thread other([&]() { offThread = host->GetZoomLevel(); });
    other.join();
    EXPECT_DOUBLE_EQ(0.0, offThread);
    EXPECT_EQ(1u, drv::Reports().size());
}

// The same event is sent twice unchanged, so the difference between the two entries comes from the
// focus alone: with no node focused the key does not reach the page, and with an editable one it
// does and is marked so.
TEST_F(BrowserLifecycleTest, KeyEventsCarryTheEditableFocus) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    CefKeyEvent space;
    space.windows_key_code = 32;
    browser->GetHost()->SendKeyEvent(space);
    drv::FocusNode(browser, true);
    browser->GetHost()->SendKeyEvent(space);
    drv::FocusNode(browser, false, "button");
    drv::ClearFocusedNode(browser);
    EXPECT_EQ((Events{"Focus editable", "Focus plain", "Focus none"}), app->events);

    std::vector<HostCall> keys = drv::HostCalls(HostCall::SendKeyEvent);
    ASSERT_EQ(2u, keys.size());
    EXPECT_FALSE(keys[0].keyReachedPage);
    EXPECT_EQ(0, keys[0].key.focus_on_editable_field);
    EXPECT_TRUE(keys[1].keyReachedPage);
    EXPECT_EQ(1, keys[1].key.focus_on_editable_field);
}

TEST_F(BrowserLifecycleTest, ChildLaunchAndCookieSchemes) {
    CefRefPtr<CefCommandLine> child = drv::LaunchChildProcess("gpu-process");
    // The test passes only the process type; the log folder switch is added on the way to the
    // child.
    EXPECT_EQ("/app/Overlay --type=gpu-process --log-dir=/tmp/logs",
              child->GetCommandLineString().ToString());
    CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
    ASSERT_TRUE(cookies);
    cookies->SetSupportedSchemes({"http", "https"}, nullptr);
    EXPECT_EQ((std::vector<std::string>{"http", "https"}), drv::CookieSchemes());
}

}  // namespace
}  // namespace platform_test

namespace platform_test {
namespace {

TEST(LibraryLoaderTest, LoadsOnceAndCanBeMadeToFail) {
    cefstub::testing::Reset();
    {
        CefScopedLibraryLoader loader;
        EXPECT_TRUE(loader.LoadInMain());
        EXPECT_TRUE(cefstub::testing::IsLibraryLoaded());
        // A second loader is refused while the first one holds the library. Leaving the block
        // destroys both, and the library is unloaded with them.
        CefScopedLibraryLoader second;
        EXPECT_FALSE(second.LoadInMain());
    }
    EXPECT_FALSE(cefstub::testing::IsLibraryLoaded());
    cefstub::testing::SetLibraryLoadFails(true);
    CefScopedLibraryLoader failing;
    EXPECT_FALSE(failing.LoadInMain());
    // Takes back the forced failure, which would otherwise reach tests that run later in this
    // process.
    cefstub::testing::Reset();
}

}  // namespace
}  // namespace platform_test
