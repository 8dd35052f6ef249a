/*
 * Tests the renderer half of the bridge between a test client and a test application. A call of a
 * window function runs through V8Handler and ends as a process message recorded by
 * RecordingClient. In the other direction BridgeApp passes a message to the handler, which calls
 * the registered script callback. Both ways finish in later tasks, so the tests call RunUntilIdle
 * before they check results. Open sets up the framework, browser and page, and must come after
 * changes to BridgeApp's options and before use of the bridge.
 */
#include "MorviaOverlay/bridge/client_v8handler.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/ipc/messages/NoValueMessages.h"
#include "MorviaOverlay/ipc/messages/ShowInviteDialogMessage.h"
#include "platform/browser/browser_framework.h"
#include "platform/browser/testing/driver.h"
#include "tests/support/LogCapture.h"

namespace {

namespace driver = cefstub::testing;
using testsupport::LogCapture;
using testsupport::LogLine;

// A message as it reached the browser half.
struct Received {
    std::string name;
    int typeId;
    // False when argument 1 of the message is no dictionary; json and message are then empty.
    bool hasDictionary;
    std::string json;
    std::string message;
};

// Browser half: records what the renderer half sends.
class RecordingClient : public CefClient, public CefRenderHandler {
public:
    // One reference-counted object plays both roles, so it can hand out itself.
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override {
        (void)browser;
        // CEF asks for this size in windowless mode and needs a rectangle that is not empty.
        rect.Set(0, 0, 800, 600);
    }
    // The tests look at messages, not pixels, so nothing is kept.
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override {
        (void)browser, (void)type, (void)dirtyRects, (void)buffer, (void)width, (void)height;
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        (void)browser, (void)source;
        CefRefPtr<CefListValue> arguments = message->GetArgumentList();
        // Null for a message without a dictionary, such as OnDomLoadedMessage, so the reads below
        // are guarded.
        CefRefPtr<CefDictionaryValue> values = arguments->GetDictionary(1);
        received.push_back({message->GetName().ToString(), arguments->GetInt(0), bool(values),
                            values ? values->GetString("json").ToString() : std::string(),
                            values ? values->GetString("message").ToString() : std::string()});
        return true;
    }

    std::vector<Received> received;

private:
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Renderer half: one bridge for the main frame's latest context, given every
// process message of the browser.
class BridgeApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        // Without this check a sub-frame's context would replace the main frame's bridge.
        if (!frame->IsMain())
            return;
        CefRefPtr<CefV8Value> global = context->GetGlobal();
        // Set before the bridge is made, so the handler meets a window property that is already
        // taken.
        if (!presetProperty.empty())
            global->SetValue(presetProperty, CefV8Value::CreateString("taken"), V8_PROPERTY_ATTRIBUTE_NONE);
        // An empty function means that there is no ready callback; the lambda counts as one
        // although it does nothing.
        std::function<void()> ready;
        if (withReadyCallback)
            ready = [] {};
        bridge = new V8Handler(browser, global, ready);
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source,
                                  CefRefPtr<CefProcessMessage> message) override {
        (void)browser, (void)source;
        // A message can arrive before a main-frame context exists or after a test has dropped the
        // bridge; false reports it as not handled.
        if (!bridge)
            return false;
        bridge->OnMessageFromBrowserReceived(message);
        return true;
    }

    // Both options are read when the page's context is created, so a test has to set them before
    // Open.
    std::string presetProperty;
    bool withReadyCallback = true;
    CefRefPtr<V8Handler> bridge;

private:
    IMPLEMENT_REFCOUNTING(BridgeApp);
};

// A front-end callback: records the texts it was given and its receiver.
struct ScriptCallback {
    CefRefPtr<CefV8Value> function;
    std::vector<std::string> texts;
    // Filled together with texts, so the same index belongs to the same call.
    std::vector<CefRefPtr<CefV8Value>> receivers;
    // The number of coming calls that throw instead of being recorded.
    int throwsLeft = 0;
};

class V8HandlerTest : public ::testing::Test {
protected:
    // Creates the application and client but starts nothing, which leaves a test room to set
    // options before Open.
    void SetUp() override {
        driver::Reset();
        app = new BridgeApp();
        client = new RecordingClient();
    }

    void TearDown() override {
        // The order matters: the bridge goes first, then the browser is closed and the pending
        // tasks run, and the last browser reference is dropped before Reset. A reference kept
        // longer would hold framework objects past the reset.
        app->bridge = nullptr;
        if (browser)
            browser->GetHost()->CloseBrowser(true);
        driver::RunUntilIdle();
        browser = nullptr;
        driver::Reset();
    }

    // The framework, one browser and its front end's context with a bridge.
    void Open() {
        // A writable array rather than a literal, because argv takes non-const pointers; the list
        // ends with a null pointer as main's does.
        char program[] = "MorviaOverlay";
        char* argv[] = {program, nullptr};
        CefSettings settings;
        // Must be enabled at initialization for the windowless browser created below.
        settings.windowless_rendering_enabled = 1;
        ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app.get(), nullptr));
        CefWindowInfo window;
        window.SetAsWindowless(kNullWindowHandle);
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(window, client.get(), "about:blank", CefBrowserSettings(),
                                                  nullptr));
        // The browser appears only when the tasks have run, which is why it is then fetched from
        // the driver.
        ASSERT_TRUE(driver::RunUntilIdle());
        ASSERT_EQ(driver::Browsers().size(), 1u);
        browser = driver::Browsers()[0];
        driver::Navigate(browser, "https://frontend.example/index.html");
        ASSERT_TRUE(driver::RunUntilIdle());
        // Set by OnContextCreated during the navigation.
        ASSERT_TRUE(app->bridge);
    }

    // A script function that records its calls; it throws while throwsLeft > 0.
    void MakeCallback(ScriptCallback& callback) {
        driver::RendererScope scope(browser);
        // The script function keeps this plain pointer, so the caller's struct must stay in place
        // as long as deliveries can come.
        ScriptCallback* target = &callback;
        callback.function = driver::CreateScriptFunction(
            "onNativeMessage",
            [target](CefRefPtr<CefV8Value> self, const CefV8ValueList& arguments,
                     CefString& exception) -> CefRefPtr<CefV8Value> {
                // With throwsLeft at 1 the first call throws and the second is recorded. Filling
                // exception is how a native function throws into the script.
                if (target->throwsLeft > 0) {
                    --target->throwsLeft;
                    exception = "TypeError: boom";
                    return nullptr;
                }
                // The bridge must pass exactly one argument; another count leaves a marker that
                // matches no expected text.
                target->texts.push_back(arguments.size() == 1 ? arguments[0]->GetStringValue().ToString()
                                                              : "<bad arguments>");
                target->receivers.push_back(self);
                return CefV8Value::CreateUndefined();
            });
        ASSERT_TRUE(callback.function);
    }

    // Takes a function that makes the arguments, not the arguments themselves, so that script
    // values can be created after the renderer scope is open. The result's called is false if the
    // window has no function of that name.
    driver::JsCallResult Call(const std::string& name, std::function<CefV8ValueList()> arguments,
                              CefRefPtr<CefV8Value> receiver = nullptr) {
        driver::RendererScope scope(browser);
        driver::JsCallResult result = driver::CallWindowFunction(browser, name, arguments(), receiver);
        // Every call of a bridge function gives JavaScript undefined, never a throw.
        if (result.called) {
            EXPECT_FALSE(result.threw) << name;
            EXPECT_TRUE(result.value && result.value->IsUndefined()) << name;
        }
        return result;
    }

    // Captures plain strings and turns them into script values only when Call invokes it.
    static std::function<CefV8ValueList()> Strings(std::vector<std::string> texts) {
        return [texts] {
            CefV8ValueList list;
            for (const std::string& text : texts)
                list.push_back(CefV8Value::CreateString(text));
            return list;
        };
    }

    // For values that already exist, such as a callback's function; an empty list makes a call
    // without arguments.
    static std::function<CefV8ValueList()> Values(std::vector<CefRefPtr<CefV8Value>> values) {
        return [values] { return CefV8ValueList(values.begin(), values.end()); };
    }

    // Sends a message of the browser half to this browser's renderer half.
    void SendToRenderer(const morvia::ipc::messages::Message<PID_RENDERER>& message) {
        ASSERT_TRUE(browser->SendProcessMessage(PID_RENDERER, message.toCefMessage()));
        ASSERT_TRUE(driver::RunUntilIdle());
    }

    // String argument 0 of the process message, the exact text that the callback is expected to
    // get.
    static std::string Envelope(const morvia::ipc::messages::Message<PID_RENDERER>& message) {
        return message.toCefMessage()->GetArgumentList()->GetString(0).ToString();
    }
    // The envelope as the log shows it.
    static std::string Logged(const morvia::ipc::messages::Message<PID_RENDERER>& message) {
        return testsupport::AsLogged(Envelope(message));
    }

    CefRefPtr<BridgeApp> app;
    CefRefPtr<RecordingClient> client;
    CefRefPtr<CefBrowser> browser;
};

TEST_F(V8HandlerTest, BadRegistrationsKeepTheCallbackAndANewOneReplacesIt) {
    Open();
    ScriptCallback first, second, other;
    MakeCallback(first);
    MakeCallback(second);
    MakeCallback(other);
    CefRefPtr<CefV8Value> receiver;
    {
        // A new object to use as this, so the receiver can be told apart from the window.
        driver::RendererScope scope(browser);
        receiver = CefV8Value::CreateObject(nullptr, nullptr);
    }

    EXPECT_TRUE(Call(V8Handler::registerCallbackWithNative, Values({first.function})).called);
    EXPECT_TRUE(app->bridge->callbackContext());
    // The handler keeps the context in which the callback was registered; IsSame compares the
    // contexts behind the wrappers.
    EXPECT_TRUE(app->bridge->callbackContext()->IsSame(driver::MainContext(browser)));

    // Not a function, two functions, nothing: the first registration stays.
    Call(V8Handler::registerCallbackWithNative, Strings({"x"}));
    Call(V8Handler::registerCallbackWithNative, Values({other.function, other.function}));
    Call(V8Handler::registerCallbackWithNative, Values({}));
    SendToRenderer(morvia::ipc::messages::ShowMainViewMessage());
    ASSERT_EQ(first.texts.size(), 1u);
    EXPECT_EQ(first.texts[0], Envelope(morvia::ipc::messages::ShowMainViewMessage()));
    // The call with two functions must not have registered its first one either.
    EXPECT_TRUE(other.texts.empty());

    // A second registration takes over, with its call's receiver as this.
    Call(V8Handler::registerCallbackWithNative, Values({second.function}), receiver);
    SendToRenderer(morvia::ipc::messages::ShowInviteDialogMessage("a\"b"));
    // Still one: the replaced callback is not called again.
    EXPECT_EQ(first.texts.size(), 1u);
    ASSERT_EQ(second.texts.size(), 1u);
    EXPECT_EQ(second.texts[0], Envelope(morvia::ipc::messages::ShowInviteDialogMessage("a\"b")));
    {
        driver::RendererScope scope(browser);
        EXPECT_TRUE(second.receivers[0]->IsSame(receiver));
    }
    // Registering and delivering send nothing to the browser half.
    EXPECT_TRUE(client->received.empty());
}

TEST_F(V8HandlerTest, AMessageBeforeRegistrationIsLostWithOneLine) {
    Open();
    // Started after Open, so lines from the set-up are not captured.
    LogCapture log(LogCapture::NO_PIPE_LINES);
    const morvia::ipc::messages::HideAllViewsMessage hide;
    SendToRenderer(hide);
    EXPECT_EQ(log.Count("Error", "Cannot sent message to JS, as context is null. Message: " + Logged(hide)),
              1);

    ScriptCallback callback;
    MakeCallback(callback);
    Call(V8Handler::registerCallbackWithNative, Values({callback.function}));
    ASSERT_TRUE(driver::RunUntilIdle());
    // The early message is not kept: registering later does not bring it back.
    EXPECT_TRUE(callback.texts.empty());

    SendToRenderer(morvia::ipc::messages::ShowMainViewMessage());
    ASSERT_EQ(callback.texts.size(), 1u);
    EXPECT_EQ(log.Count("Info", "Sending message to frontend: " +
                                    Logged(morvia::ipc::messages::ShowMainViewMessage())),
              1);
}

TEST_F(V8HandlerTest, AThrowingCallbackIsLoggedOnceAndLaterMessagesArrive) {
    Open();
    ScriptCallback callback;
    callback.throwsLeft = 1;
    MakeCallback(callback);
    Call(V8Handler::registerCallbackWithNative, Values({callback.function}));

    // Started after the registration, because the whole list of lines is compared below and one
    // extra line would break it.
    LogCapture log(LogCapture::NO_PIPE_LINES);
    const morvia::ipc::messages::ShowInviteDialogMessage first("one");
    const morvia::ipc::messages::ShowInviteDialogMessage second("two");
    SendToRenderer(first);
    SendToRenderer(second);
    // The Info line comes before the call into the script, so the failed message leaves two lines
    // and the good one a single line.
    std::vector<LogLine> expected = {
        {"Info", "Sending message to frontend: " + Logged(first)},
        {"Error", "Error while executing message in JS. Message: " + Logged(first)},
        {"Info", "Sending message to frontend: " + Logged(second)},
    };
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_EQ(callback.texts, std::vector<std::string>{Envelope(second)});
}

TEST_F(V8HandlerTest, DeliveriesRunAsLaterRendererTasksInArrivalOrder) {
    Open();
    ScriptCallback callback;
    MakeCallback(callback);
    Call(V8Handler::registerCallbackWithNative, Values({callback.function}));

    // Empty text, quotes and backslashes have to arrive unchanged.
    std::vector<std::string> texts = {"first", "", "{\"x\": \"\\\"\"}", "last"};
    {
        driver::RendererScope scope(browser);
        for (const std::string& text : texts) {
            // The name is arbitrary: the bridge delivers string argument 0 whatever the message is
            // called.
            CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("AnyName");
            message->GetArgumentList()->SetString(0, text);
            app->bridge->OnMessageFromBrowserReceived(message);
        }
        // A message without arguments delivers an empty text.
        app->bridge->OnMessageFromBrowserReceived(CefProcessMessage::Create("Empty"));
        // Nothing has arrived yet, so the callback is not run from inside the message handler.
        EXPECT_TRUE(callback.texts.empty());
    }
    // The tasks keep the bridge alive after its owner lets go.
    app->bridge = nullptr;
    ASSERT_TRUE(driver::RunUntilIdle());
    // The expected text of the message without arguments, sent as the fifth.
    texts.push_back("");
    EXPECT_EQ(callback.texts, texts);
}

TEST_F(V8HandlerTest, WindowFunctionsSendTheirMessagesByTheArgumentRules) {
    Open();
    const std::string command = R"({"Command":"ViewReadyToHide"})";
    // No argument or two arguments are both a wrong count for sendToOverlay and morviaLog; the
    // calls return normally but send nothing.
    Call(V8Handler::sendToOverlay, Strings({}));
    Call(V8Handler::sendToOverlay, Strings({"a", "b"}));
    Call(V8Handler::morviaLog, Strings({}));
    Call(V8Handler::morviaLog, Strings({"a", "b"}));
    ASSERT_TRUE(driver::RunUntilIdle());
    EXPECT_TRUE(client->received.empty());

    EXPECT_TRUE(Call(V8Handler::sendToOverlay, Strings({command})).called);
    // The %s must come through as plain text and not be used as a format.
    EXPECT_TRUE(Call(V8Handler::morviaLog, Strings({"x %s"})).called);
    // This function ignores its arguments: three of them do not stop the message, unlike the
    // strict count of the other two.
    EXPECT_TRUE(Call(V8Handler::onDomReady, [] {
                    return CefV8ValueList{CefV8Value::CreateInt(1), CefV8Value::CreateInt(2),
                                          CefV8Value::CreateInt(3)};
                }).called);
    // A non-string argument counts as one argument with an empty text.
    Call(V8Handler::sendToOverlay, [] { return CefV8ValueList{CefV8Value::CreateInt(5)}; });
    ASSERT_TRUE(driver::RunUntilIdle());

    // In the order of the calls: command, log, ready, and the command with the empty text.
    ASSERT_EQ(client->received.size(), 4u);
    EXPECT_EQ(client->received[0].name, "FrontendCommand");
    EXPECT_EQ(client->received[0].typeId, 1);
    EXPECT_EQ(client->received[0].json, command);
    EXPECT_EQ(client->received[1].name, "FrontendLog");
    EXPECT_EQ(client->received[1].typeId, 8);
    EXPECT_EQ(client->received[1].message, "x %s");
    EXPECT_EQ(client->received[2].name, "OnDomLoadedMessage");
    EXPECT_EQ(client->received[2].typeId, 10);
    EXPECT_FALSE(client->received[2].hasDictionary);
    EXPECT_EQ(client->received[3].typeId, 1);
    EXPECT_EQ(client->received[3].json, "");
}

TEST_F(V8HandlerTest, OnDomReadyWithoutAReadyCallbackSendsNothing) {
    app->withReadyCallback = false;
    Open();
    Call(V8Handler::onDomReady, Strings({}));
    ASSERT_TRUE(driver::RunUntilIdle());
    EXPECT_TRUE(client->received.empty());

    // The bridge's other functions work as usual.
    Call(V8Handler::morviaLog, Strings({"still here"}));
    ASSERT_TRUE(driver::RunUntilIdle());
    ASSERT_EQ(client->received.size(), 1u);
    EXPECT_EQ(client->received[0].message, "still here");
}

TEST_F(V8HandlerTest, APropertyOfTheSameNameIsLeftAlone) {
    app->presetProperty = "sendToOverlay";
    Open();
    {
        driver::RendererScope scope(browser);
        CefRefPtr<CefV8Value> global = scope.context()->GetGlobal();
        EXPECT_EQ(global->GetValue("sendToOverlay")->GetStringValue().ToString(), "taken");
        // A taken name costs only that one function; the other three are still installed.
        for (const char* name : {"registerCallbackWithNative", "morvialog", "OnDomReady"})
            EXPECT_TRUE(global->GetValue(name)->IsFunction()) << name;
    }
    // The property holds a string, so there is nothing to call, and the log message stays the only
    // one received.
    EXPECT_FALSE(Call(V8Handler::sendToOverlay, Strings({R"({"Command":"ViewReadyToHide"})"})).called);
    Call(V8Handler::morviaLog, Strings({"m"}));
    ASSERT_TRUE(driver::RunUntilIdle());
    ASSERT_EQ(client->received.size(), 1u);
    EXPECT_EQ(client->received[0].name, "FrontendLog");
}

// Calls Execute directly to see its return value, which a call through the window does not show:
// false means not handled.
TEST_F(V8HandlerTest, ExecuteHandlesOnlyTheRightCalls) {
    Open();
    driver::RendererScope scope(browser);
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    // Some function value is needed as the callback to register, and one served by the bridge
    // itself will do.
    CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("f", app->bridge.get());
    CefV8ValueList none;
    CefV8ValueList oneString = {CefV8Value::CreateString("x")};
    CefV8ValueList oneFunction = {function};

    EXPECT_FALSE(app->bridge->Execute("registerCallbackWithNative", nullptr, oneString, retval, exception));
    EXPECT_FALSE(app->bridge->Execute("registerCallbackWithNative", nullptr, none, retval, exception));
    EXPECT_TRUE(app->bridge->Execute("registerCallbackWithNative", nullptr, oneFunction, retval, exception));
    // A wrong argument count still counts as handled here, whereas registration answers it with
    // false.
    EXPECT_TRUE(app->bridge->Execute("sendToOverlay", nullptr, none, retval, exception));
    EXPECT_TRUE(app->bridge->Execute("morvialog", nullptr, none, retval, exception));
    EXPECT_TRUE(app->bridge->Execute("OnDomReady", nullptr, none, retval, exception));
    // Names must match exactly, case included: OnDomReady is known and ondomready is not. The
    // script name is morvialog, so the spelling of the constant, morviaLog, is refused too.
    EXPECT_FALSE(app->bridge->Execute("ondomready", nullptr, none, retval, exception));
    EXPECT_FALSE(app->bridge->Execute("morviaLog", nullptr, oneString, retval, exception));
    EXPECT_FALSE(app->bridge->Execute("", nullptr, none, retval, exception));
    // None of the calls, handled or refused, may set a result or an exception, in line with the
    // undefined that Call expects.
    EXPECT_FALSE(retval);
    EXPECT_TRUE(exception.empty());
}

}  // namespace
