// A recording client and application for the browser layer's tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/browser/browser_framework.h"
#include "platform/browser/testing/driver.h"

namespace platform_test {

// Records every callback it gets, in order, as short texts.
class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefRenderHandler,
                   public CefRequestHandler,
                   public CefKeyboardHandler {
public:
    // Each getter returns the client itself, so callbacks from all five handler interfaces land in
    // one object. Those that are recorded share one events list, which lets a test compare their
    // order across interfaces.
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
        events.push_back("OnAfterCreated");
        // The first browser is kept and a later one is only recorded, until OnBeforeClose empties
        // the field again. The parameter hides the field, hence this->.
        if (!this->browser)
            this->browser = browser;
    }
    bool DoClose(CefRefPtr<CefBrowser> browser) override {
        (void)browser;
        events.push_back("DoClose");
        // By CEF's convention false lets the close go on, so the default does not hold a browser
        // open. A test sets holdClose to take the close over itself.
        return holdClose;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
        events.push_back("OnBeforeClose");
        // IsSame compares the browsers and not the pointers. Closing another browser leaves the
        // field alone; closing the kept one empties it, so that CloseAll does nothing on a second
        // call.
        if (this->browser && this->browser->IsSame(browser))
            this->browser = nullptr;
    }
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override {
        (void)browser;
        events.push_back("GetViewRect");
        rect = CefRect(0, 0, viewWidth, viewHeight);
    }
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirty,
                 const void* buffer, int width, int height) override {
        (void)browser;
        events.push_back("OnPaint");
        const unsigned char* p = static_cast<const unsigned char*>(buffer);
        // The pixels are copied because CEF lends the buffer only for the length of the callback.
        // Each pixel takes four bytes, so the default 64 by 32 view gives 8192 bytes. The cast
        // comes first so that the whole product is computed as size_t.
        lastPaint.assign(p, p + static_cast<size_t>(width) * height * 4);
        lastPaintType = type;
        lastPaintWidth = width;
        lastPaintHeight = height;
        lastDirty = dirty;
    }
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     TransitionType transition) override {
        (void)browser, (void)transition;
        // The URL is the one the frame holds at this moment. For a navigation that fails,
        // RequestsTest expects the old address here and not the one asked for.
        events.push_back("OnLoadStart " + frame->GetURL().ToString());
    }
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int status) override {
        (void)browser, (void)frame;
        events.push_back("OnLoadEnd " + std::to_string(status));
    }
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode code,
                     const CefString& errorText, const CefString& failedUrl) override {
        (void)browser, (void)frame, (void)errorText, (void)failedUrl;
        // The code is written as a number, so ERR_ABORTED is recorded as "OnLoadError -3".
        events.push_back("OnLoadError " + std::to_string(code));
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) override {
        (void)browser, (void)frame, (void)userGesture, (void)isRedirect;
        events.push_back("OnBeforeBrowse");
        // The write is tried on purpose: each navigation that gets here leaves a report with the
        // driver. RequestsTest looks for that report, and V8Test clears it in SetUp.
        CefRequest::HeaderMap map;
        request->SetHeaderMap(map);  // read-only here: refused
        return cancelBrowse;
    }
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback) override {
        (void)browser, (void)frame, (void)callback;
        // The thread flags are stored and not checked here, so each test decides what to expect.
        // This hook adds nothing to events, which keeps it out of the sequences that tests
        // compare.
        onIoThread = CefCurrentlyOn(TID_IO);
        onUiThread = CefCurrentlyOn(TID_UI);
        CefRequest::HeaderMap map;
        request->GetHeaderMap(map);
        // The map holds several values per name, so emplace adds a second Authorization beside an
        // existing one instead of replacing it. The edits are made on a local map and reach the
        // request only through SetHeaderMap.
        map.emplace("Authorization", "Bearer t");
        map.erase("Drop-Me");
        request->SetHeaderMap(map);
        return RV_CONTINUE;
    }
    void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                            CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                            CefString& new_url) override {
        (void)browser, (void)frame;
        // The request still carries the old URL while new_url holds the target, so the text reads
        // old, new, status.
        events.push_back("OnResourceRedirect " + request->GetURL().ToString() + " " + new_url.ToString() +
                         " " + std::to_string(response->GetStatus()));
    }
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                       bool* isShortcut) override {
        (void)browser, (void)osEvent, (void)isShortcut;
        // True claims the key. Code 32 is claimed only while the focus is outside an editable
        // field, so that typing into a field is left alone. Nothing is recorded.
        return !event.focus_on_editable_field && event.windows_key_code == 32;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        events.push_back("Message " + message->GetName().ToString());
        // Keeping the message lets a test read it after the loop has run, or pass it on to a
        // message router by hand.
        received.push_back(message);
        receivedFrom = source;
        receivedOnUi = CefCurrentlyOn(TID_UI);
        receivedBrowserHasHost = browser->GetHost() != nullptr;
        return true;
    }

    std::vector<std::string> events;
    CefRefPtr<CefBrowser> browser;
    int viewWidth = 64;
    int viewHeight = 32;
    bool holdClose = false;
    bool cancelBrowse = false;
    std::vector<unsigned char> lastPaint;
    PaintElementType lastPaintType = PET_VIEW;
    int lastPaintWidth = 0;
    int lastPaintHeight = 0;
    RectList lastDirty;
    bool onIoThread = false;
    bool onUiThread = false;
    std::vector<CefRefPtr<CefProcessMessage>> received;
    // This and the two fields below start as the opposite of what a message from the renderer
    // should leave, so a callback that did not run cannot satisfy the checks.
    CefProcessId receivedFrom = PID_BROWSER;
    bool receivedOnUi = false;
    bool receivedBrowserHasHost = false;

    IMPLEMENT_REFCOUNTING(TestClient);
};

// Stands for the application in both the browser and the renderer role, which works because the
// single-process switch puts both in one process. Browser and renderer callbacks therefore share
// one events list, and their relative order can be seen.
class TestApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnBeforeCommandLineProcessing(const CefString& type,
                                       CefRefPtr<CefCommandLine> commandLine) override {
        // The quotes keep an empty process type visible in the recorded text.
        events.push_back("OnBeforeCommandLineProcessing '" + type.ToString() + "'");
        commandLine->AppendSwitch("single-process");
    }
    void OnContextInitialized() override { events.push_back("OnContextInitialized"); }
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> commandLine) override {
        commandLine->AppendSwitchWithValue("log-dir", "/tmp/logs");
    }
    void OnRenderThreadCreated(CefRefPtr<CefListValue> extraInfo) override {
        (void)extraInfo;
        // The suffix appears only on the renderer thread, so a callback on a wrong thread changes
        // the text and fails a plain comparison.
        events.push_back(std::string("OnRenderThreadCreated") +
                         (CefCurrentlyOn(TID_RENDERER) ? " renderer" : ""));
    }
    void OnWebKitInitialized() override { events.push_back("OnWebKitInitialized"); }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
        events.push_back(std::string("OnBrowserCreated") + (browser->GetHost() ? " host" : ""));
        rendererBrowser = browser;
    }
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override {
        (void)browser;
        events.push_back("OnBrowserDestroyed");
    }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        (void)browser;
        // Both suffixes are part of the compared text. A main frame whose context is current
        // during the callback gives "OnContextCreated main entered".
        events.push_back(std::string("OnContextCreated") + (frame->IsMain() ? " main" : " sub") +
                         (CefV8Context::GetCurrentContext() == context ? " entered" : ""));
        lastContext = context;
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        (void)browser, (void)context;
        events.push_back(std::string("OnContextReleased") + (frame->IsMain() ? " main" : " sub"));
    }
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override {
        (void)browser, (void)frame;
        // A null node means that nothing has the focus. It must be tested first, since IsEditable
        // is called through the pointer.
        events.push_back(!node ? "Focus none" : node->IsEditable() ? "Focus editable" : "Focus plain");
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        events.push_back("Message " + message->GetName().ToString());
        received.push_back(message);
        receivedFrom = source;
        receivedOnRenderer = CefCurrentlyOn(TID_RENDERER);
        receivedBrowserHasHost = browser->GetHost() != nullptr;
        return true;
    }

    std::vector<std::string> events;
    CefRefPtr<CefBrowser> rendererBrowser;
    CefRefPtr<CefV8Context> lastContext;
    std::vector<CefRefPtr<CefProcessMessage>> received;
    // As in TestClient, the starting values are the ones a delivered message should overturn: it
    // comes from the browser process, on the renderer thread, with a browser that has no host.
    CefProcessId receivedFrom = PID_RENDERER;
    bool receivedOnRenderer = false;
    bool receivedBrowserHasHost = true;

    IMPLEMENT_REFCOUNTING(TestApp);
};

// Initialises the framework with a TestApp; TearDown resets the layer.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset comes first so that nothing from an earlier test reaches Initialize, and the app
        // must exist by then because Initialize passes it on. If the assertion fails, the test
        // body is not run.
        cefstub::testing::Reset();
        app = new TestApp();
        client = new TestClient();
        ASSERT_TRUE(Initialize());
    }
    void TearDown() override {
        // The fixture gives up its own references before the layer is reset.
        client = nullptr;
        app = nullptr;
        cefstub::testing::Reset();
    }

    bool Initialize() {
        // Static storage keeps the program name and the array alive after this function returns.
        // The closing null follows the convention of main and is not part of the count of 1.
        static char program[] = "/app/Overlay";
        static char* argv[] = {program, nullptr};
        CefSettings settings;
        // Create makes windowless browsers, and CEF wants this setting on before it is asked for
        // one.
        settings.windowless_rendering_enabled = 1;
        return CefInitialize(CefMainArgs(1, argv), settings, app.get(), nullptr);
    }
    // True means only that the request was accepted. The browser itself arrives through
    // OnAfterCreated, so a caller must run the loop before using client->browser.
    bool Create(const std::string& url = "file:///index.html") {
        CefWindowInfo info;
        info.SetAsWindowless(kNullWindowHandle);
        return CefBrowserHost::CreateBrowser(info, client.get(), url, CefBrowserSettings(), nullptr);
    }
    // A created browser, its first paint done, journals cleared.
    CefRefPtr<CefBrowser> CreateOpen() {
        // EXPECT is used because ASSERT cannot return from a function that has a result. The
        // journals are cleared after the loop, since the creation callbacks run inside it. The
        // driver's reports are left as they are.
        EXPECT_TRUE(Create());
        EXPECT_TRUE(cefstub::testing::RunUntilIdle());
        client->events.clear();
        app->events.clear();
        cefstub::testing::ClearHostCalls();
        return client->browser;
    }
    void CloseAll() {
        // The close is forced, and the loop then runs the callbacks that finish it. With no
        // browser open only the loop runs.
        if (client->browser)
            client->browser->GetHost()->CloseBrowser(true);
        EXPECT_TRUE(cefstub::testing::RunUntilIdle());
    }

    CefRefPtr<TestApp> app;
    CefRefPtr<TestClient> client;
};

}  // namespace platform_test
