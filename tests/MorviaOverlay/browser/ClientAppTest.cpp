/*
 * Drives the client application object through a stub browser and checks both of its sides:
 * switches, cookie schemes and child launches in the browser process, the script bridge and focus
 * reports in the renderer. The fixture hands its own application to the base fixture before the
 * base set-up runs, then swaps in a client that records what the renderer sends. Tests that need a
 * page open a browser, navigate to the client's start URL and call window functions inside a
 * renderer scope. Messages travel through the loop, so a test runs it until idle before it looks
 * at what arrived.
 */
#include "MorviaOverlay/browser/client_app.h"

#include <gtest/gtest.h>

#include "MorviaOverlay/browser/client_renderer.h"
#include "MorviaOverlay/ipc/messages/NoValueMessages.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"

namespace {

namespace driver = cefstub::testing;
using browsertest::BrowserTest;

// The browser client, recording the renderer half's messages it is given.
class RecordingClient : public ClientHandler {
public:
    // value is argument 0 read as a bool whatever the message is; handled is the real client's own
    // answer.
    struct Seen {
        std::string name;
        bool value;
        bool handled;
    };
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override {
        // The qualified call runs the real handling first; its answer is recorded and returned
        // unchanged, so recording does not alter what the caller sees.
        const bool handled = ClientHandler::OnProcessMessageReceived(browser, source_process, message);
        seen.push_back({message->GetName().ToString(), message->GetArgumentList()->GetBool(0), handled});
        return handled;
    }
    std::vector<Seen> seen;
};

class ClientAppTest : public BrowserTest {
protected:
    void SetUp() override {
        clientApp = new ClientApp(L"/var/log/morvia", [this] { ++frontendReady; });
        // Must precede the base SetUp: the switch test reads the global command line with no
        // further call, so the application has to be in place by then.
        application = clientApp.get();
        BrowserTest::SetUp();
        recording = new RecordingClient();
        client = recording.get();
        // The state machine is rebuilt on the recording client, as the one before it belonged to
        // the client just replaced.
        stateMachine.reset(new ProxyController(client));
        client->SetStateMachine(stateMachine.get());
        client->SetWorkingFolder(std::wstring(workingFolder.begin(), workingFolder.end()));
    }
    void TearDown() override {
        BrowserTest::TearDown();
        recording = nullptr;
        clientApp = nullptr;
    }

    // A script function that records the HideAllViews texts it is called with.
    CefRefPtr<CefV8Value> Recorder(std::vector<std::string>& texts) {
        // texts is captured by reference, so the vector has to outlive every call the page can
        // still make to this function.
        return driver::CreateScriptFunction(
            "receive", [&texts](CefRefPtr<CefV8Value>, const CefV8ValueList& arguments, CefString&) {
                // A call without arguments counts as empty text and is filtered out below, as is
                // other bridge traffic, so the vector's size counts the test's own message alone.
                const std::string text =
                    arguments.empty() ? std::string() : arguments[0]->GetStringValue().ToString();
                if (text.find("HideAllViews") != std::string::npos)
                    texts.push_back(text);
                return CefRefPtr<CefV8Value>();
            });
    }

    void RegisterCallback(CefRefPtr<CefBrowser> browser, std::vector<std::string>& texts) {
        // V8 values can be created and called only inside an entered context, so the scope covers
        // Recorder() as well as the call.
        driver::RendererScope scope(browser);
        const driver::JsCallResult result = driver::CallWindowFunction(browser, "registerCallbackWithNative",
                                                                       CefV8ValueList{Recorder(texts)});
        // A failed ASSERT here leaves this helper but not the calling test, which then fails on
        // its own message counts.
        ASSERT_TRUE(result.called);
        ASSERT_FALSE(result.threw) << result.exception;
    }

    CefRefPtr<ClientApp> clientApp;
    CefRefPtr<RecordingClient> recording;
    int frontendReady = 0;
};

TEST_F(ClientAppTest, BrowserProcessGetsTheSwitchesInOrderAndChildrenNone) {
    const std::string line = CefCommandLine::GetGlobalCommandLine()->GetCommandLineString().ToString();
    // Searching for one unbroken string pins the order of the switches and that nothing stands
    // between them.
    EXPECT_NE(
        std::string::npos,
        line.find(
            "--disable-surfaces --disable-gpu --disable-gpu-compositing --enable-begin-frame-scheduling "
            "--allow-file-access-from-files --single-process "
            "--autoplay-policy=no-user-gesture-required"))
        << line;

    CefRefPtr<CefCommandLine> child = CefCommandLine::CreateCommandLine();
    child->InitFromString("MorviaOverlay --type=renderer");
    // A non-empty process type marks a child, whose line must come back unchanged.
    clientApp->OnBeforeCommandLineProcessing("renderer", child);
    EXPECT_EQ("MorviaOverlay --type=renderer", child->GetCommandLineString().ToString());
}

TEST_F(ClientAppTest, CookieManagerServesHttpAndHttps) {
    ASSERT_TRUE(RunUntilIdle());  // the context is initialised on the first pass
    EXPECT_EQ((std::vector<std::string>{"http", "https"}), driver::CookieSchemes());
}

TEST_F(ClientAppTest, ChildLaunchGetsTheLogFolderAndIsLoggedWithTheTokenMasked) {
    const std::string token = "abcdefgh12345678";
    CefRefPtr<CefCommandLine> child = CefCommandLine::CreateCommandLine();
    child->InitFromString("MorviaOverlay --type=gpu --access-token=" + token);
    clientApp->OnBeforeChildProcessLaunch(child);

    EXPECT_EQ("/var/log/morvia", child->GetSwitchValue("log-dir").ToString());
    EXPECT_EQ(token, child->GetSwitchValue("access-token").ToString());  // the child still gets it
    // The folder switch is part of the logged line, so it has to be added before the line is
    // logged; the mask applies to the logged text and not to the child's switch.
    EXPECT_TRUE(log.Has("Info",
                        "Creating child process with command line: MorviaOverlay --type=gpu "
                        "--access-token=(hidden) --log-dir=/var/log/morvia"));
    // Looks at all captured lines, so a token leaking through some other message fails too.
    for (const std::string& logged : log.Texts())
        EXPECT_EQ(std::string::npos, logged.find(token)) << logged;

    // With an empty folder no switch is added, and a line without a token is logged as it stands.
    CefRefPtr<ClientApp> noFolder = new ClientApp(L"", nullptr);
    CefRefPtr<CefCommandLine> other = CefCommandLine::CreateCommandLine();
    other->InitFromString("MorviaOverlay --type=renderer");
    noFolder->OnBeforeChildProcessLaunch(other);
    EXPECT_FALSE(other->HasSwitch("log-dir"));
    EXPECT_TRUE(log.Has("Info", "Creating child process with command line: MorviaOverlay --type=renderer"));
}

TEST_F(ClientAppTest, EachMainFrameContextGetsOneBridgeAndTheDocumentReadyScript) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    ASSERT_FALSE(driver::Navigate(browser, client->GetStartUrl()).cancelled);
    driver::NavigateOptions sub;
    // A frame name sends the navigation to a sub frame; the single script record below shows that
    // such a context gets none.
    sub.frameName = "ad";
    ASSERT_FALSE(driver::Navigate(browser, "https://ads.example.test/", sub).cancelled);

    std::vector<driver::ScriptRecord> scripts = driver::Scripts();
    ASSERT_EQ(1u, scripts.size());
    EXPECT_EQ(ClientApp::kDocumentReadyScript, scripts[0].code);
    // The literal repeats the constant on purpose: comparing with the constant alone would still
    // pass if its text changed.
    EXPECT_EQ(
        "if (window.document.readyState === 'complete') {window.setTimeout(function() { window.OnDomReady(); "
        "});} "
        "else {window.addEventListener('DOMContentLoaded', function() { window.OnDomReady(); });}",
        scripts[0].code);
    EXPECT_EQ("", scripts[0].scriptUrl);
    EXPECT_EQ(0, scripts[0].startLine);
    EXPECT_FALSE(scripts[0].fromFrame);
    {
        driver::RendererScope scope(browser);
        for (const char* name : {"registerCallbackWithNative", "sendToOverlay", "morvialog", "OnDomReady"})
            EXPECT_TRUE(driver::CallWindowFunction(browser, name).called) << name;
    }
}

TEST_F(ClientAppTest, MessagesGoToTheBridgeOfTheCurrentMainFrameContext) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    // The first page never registers its callback; the page after it does.
    ASSERT_FALSE(driver::Navigate(browser, client->GetStartUrl()).cancelled);
    // The second load gives the same frame a new context. Were the message sent to the first
    // page's bridge, which has no callback, second would stay empty.
    ASSERT_FALSE(driver::Navigate(browser, client->GetStartUrl() + "?reloaded").cancelled);
    std::vector<std::string> second;
    RegisterCallback(browser, second);

    client->RouteMessageToBrowser(morvia::ipc::messages::HideAllViewsMessage());
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(1u, second.size());

    // And after another reload, only the newest page hears it.
    ASSERT_FALSE(driver::Navigate(browser, client->GetStartUrl()).cancelled);
    std::vector<std::string> third;
    RegisterCallback(browser, third);
    client->RouteMessageToBrowser(morvia::ipc::messages::HideAllViewsMessage());
    ASSERT_TRUE(RunUntilIdle());
    // Still 1: the replaced page's callback is not called again, although its vector is still
    // alive.
    EXPECT_EQ(1u, second.size());
    EXPECT_EQ(1u, third.size());
}

TEST_F(ClientAppTest, FocusChangesBetweenEditableAndNotAreReportedAndConsumed) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    ASSERT_FALSE(driver::Navigate(browser, client->GetStartUrl()).cancelled);
    // Drops what opening and loading sent, so that the values below come from the focus changes
    // alone.
    recording->seen.clear();

    driver::FocusNode(browser, true, "input");
    driver::FocusNode(browser, true, "textarea");  // still editable: nothing
    driver::FocusNode(browser, false, "button");
    driver::FocusNode(browser, true, "input");
    driver::ClearFocusedNode(browser);
    ASSERT_TRUE(RunUntilIdle());

    std::vector<bool> values;
    for (const auto& seen : recording->seen) {
        EXPECT_EQ(client_renderer::kFocusedNodeChangedMessage, seen.name);
        EXPECT_TRUE(seen.handled);
        values.push_back(seen.value);
    }
    // Five focus events give four reports, since a report needs a change: input true, textarea
    // nothing, button false, input true, cleared false. This comparison also fails if nothing was
    // recorded, when the loop above would check nothing.
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), values);
}

}  // namespace
