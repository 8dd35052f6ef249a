/*
 * Checks script values, contexts, window functions and the message router on the renderer side.
 * The fixture opens a browser and loads a page, so that a main context exists, and a RendererScope
 * enters that context for as long as it lives. Most value operations depend on such a scope, which
 * is why the tests open one around each step that makes or reads values. Handlers write down their
 * calls for later comparison.
 */
#include <gtest/gtest.h>

#include "tests/platform/BrowserTestSupport.h"

namespace platform_test {
namespace {

namespace drv = cefstub::testing;

// Serves as the handler of the window functions and chooses its behaviour by name: "thrower"
// raises, "answer" gives 42, and other names return nothing. One object can therefore stand behind
// several functions and keep their calls in one order.
class RecordingHandler : public CefV8Handler {
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        // Name and argument count form one text, such as "sendToOverlay/1".
        calls.push_back(name.ToString() + "/" + std::to_string(arguments.size()));
        receiver = object;
        // Calls with another number or type of arguments leave the previous text in place.
        if (arguments.size() == 1 && arguments[0]->IsString())
            lastText = arguments[0]->GetStringValue().ToString();
        if (name == "thrower")
            exception = "boom";
        if (name == "answer")
            retval = CefV8Value::CreateInt(42);
        // True means that the call was handled, also when it throws: the exception text is what
        // raises. With no retval set the script sees undefined.
        return true;
    }
    std::vector<std::string> calls;
    std::string lastText;
    CefRefPtr<CefV8Value> receiver;
    IMPLEMENT_REFCOUNTING(RecordingHandler);
};

// Wraps a function object as a task, so that a test can run a lambda on the thread it posts to.
class RendererCheckTask : public CefTask {
public:
    explicit RendererCheckTask(std::function<void()> body) : body_(std::move(body)) {}
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
    IMPLEMENT_REFCOUNTING(RendererCheckTask);
};

class V8Test : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        browser = CreateOpen();
        // The page load creates the context that the tests enter. The reports are cleared after
        // it, so that a test can count just its own.
        drv::Navigate(browser, "file:///index.html");
        drv::ClearReports();  // the client's refused change in OnBeforeBrowse
    }
    void TearDown() override {
        // The fixture's browser reference is released before the base class resets the layer.
        browser = nullptr;
        BrowserTest::TearDown();
    }
    void Install(const std::string& name) {
        drv::RendererScope scope(browser);
        CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction(name, handler.get());
        // A property of the global object is what a script sees as a window function. A failure
        // here ends only this helper and is recorded, while the calling test goes on.
        ASSERT_TRUE(scope.context()->GetGlobal()->SetValue(name, fn, V8_PROPERTY_ATTRIBUTE_NONE));
    }
    CefRefPtr<CefBrowser> browser;
    // A fresh fixture is built for each test, so the recorded calls start empty.
    CefRefPtr<RecordingHandler> handler = new RecordingHandler();
};

TEST_F(V8Test, TypedReadsOfOtherTypesAreEmpty) {
    // The scope covers the whole test, since objects and functions cannot be made without an
    // entered context.
    drv::RendererScope scope(browser);
    CefRefPtr<CefV8Value> s = CefV8Value::CreateString("text");
    CefRefPtr<CefV8Value> i = CefV8Value::CreateInt(-3);
    CefRefPtr<CefV8Value> obj = CefV8Value::CreateObject(nullptr, nullptr);
    ASSERT_TRUE(s && i && obj);
    EXPECT_TRUE(s->IsString());
    EXPECT_FALSE(s->IsObject());
    EXPECT_EQ(0, s->GetIntValue());
    EXPECT_FALSE(s->GetBoolValue());
    EXPECT_EQ("", i->GetStringValue().ToString());
    // An integer also reads as a double, while the string and boolean readers do not convert.
    EXPECT_DOUBLE_EQ(-3.0, i->GetDoubleValue());
    EXPECT_FALSE(i->HasValue("x"));
    EXPECT_FALSE(i->SetValue("x", s, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(obj->GetValue("missing"));
    EXPECT_TRUE(obj->SetValue("k", s, V8_PROPERTY_ATTRIBUTE_READONLY));
    // The first write made the property read-only, so the second is refused and the text stays.
    EXPECT_FALSE(obj->SetValue("k", i, V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_EQ("text", obj->GetValue("k")->GetStringValue().ToString());
    CefRefPtr<CefV8Value> arr = CefV8Value::CreateArray(1);
    EXPECT_TRUE(arr->IsArray() && arr->IsObject());
    // Writing index 2 of a one-element array stretches it to length 3. Index 0 was never set and
    // remains a gap.
    EXPECT_TRUE(arr->SetValue(2, i));
    EXPECT_EQ(3, arr->GetArrayLength());
    EXPECT_FALSE(arr->HasValue(0));
    EXPECT_FALSE(arr->GetValue(7));
    EXPECT_FALSE(CefV8Value::CreateFunction("", handler.get()));
    // Strings are the same when their text is equal, but two objects are the same only if they are
    // one object.
    EXPECT_TRUE(CefV8Value::CreateString("a")->IsSame(CefV8Value::CreateString("a")));
    EXPECT_FALSE(CefV8Value::CreateObject(nullptr, nullptr)->IsSame(obj));
}

TEST_F(V8Test, OperationsOffTheRendererThreadOrWithoutContextAreRefused) {
    // The test body runs outside the renderer thread and without a scope, so each of these three
    // calls gives null.
    EXPECT_FALSE(CefV8Value::CreateString("x"));
    EXPECT_FALSE(CefV8Context::GetCurrentContext());
    EXPECT_FALSE(browser->GetMainFrame()->GetV8Context());
    // A renderer task: the renderer thread, but no context entered.
    std::vector<bool> seen;
    CefRefPtr<CefBrowser> renderer = drv::RendererBrowser(browser);
    // The lambda captures locals by reference, which holds because the loop below runs it before
    // they go. On the right thread a string can be made without an entered context, but an object
    // or a function cannot.
    ASSERT_TRUE(CefPostTask(TID_RENDERER, new RendererCheckTask([&]() {
                                seen.push_back(CefV8Value::CreateString("x") != nullptr);
                                seen.push_back(CefV8Value::CreateObject(nullptr, nullptr) != nullptr);
                                seen.push_back(CefV8Value::CreateFunction("f", handler.get()) != nullptr);
                                seen.push_back(renderer->GetMainFrame()->GetV8Context() != nullptr);
                            })));
    drv::RunLoop();
    EXPECT_EQ((std::vector<bool>{true, false, false, true}), seen);
    // Three refusals in the test body and two inside the task make five.
    EXPECT_EQ(5u, drv::Reports().size());
}

TEST_F(V8Test, WindowFunctionsCallTheirHandler) {
    Install("sendToOverlay");
    Install("thrower");
    Install("answer");
    CefV8ValueList args;
    {
        drv::RendererScope scope(browser);
        // The value is made inside the scope but used after it, as it belongs to the context and
        // not to the scope.
        args.push_back(CefV8Value::CreateString("payload"));
    }
    drv::JsCallResult r = drv::CallWindowFunction(browser, "sendToOverlay", args);
    EXPECT_TRUE(r.called);
    EXPECT_FALSE(r.threw);
    EXPECT_EQ("payload", handler->lastText);
    {
        drv::RendererScope scope(browser);
        EXPECT_TRUE(r.value->IsUndefined());
        // A plain window call has the global object as its receiver.
        EXPECT_TRUE(handler->receiver->IsSame(scope.context()->GetGlobal()));
    }
    drv::JsCallResult t = drv::CallWindowFunction(browser, "thrower");
    EXPECT_TRUE(t.threw);
    EXPECT_EQ("boom", t.exception);
    // A call that throws has no value at all, unlike one that returns undefined.
    EXPECT_FALSE(t.value);
    drv::JsCallResult a = drv::CallWindowFunction(browser, "answer");
    {
        drv::RendererScope scope(browser);
        EXPECT_EQ(42, a.value->GetIntValue());
    }
    // A missing function is reported through called, and the list below shows that no handler ran
    // for it.
    EXPECT_FALSE(drv::CallWindowFunction(browser, "missing").called);
    EXPECT_EQ((std::vector<std::string>{"sendToOverlay/1", "thrower/0", "answer/0"}), handler->calls);
}

TEST_F(V8Test, ScriptFunctionsCanThrowAndReleasedContextsInvalidateValues) {
    CefRefPtr<CefV8Value> callback, kept;
    CefRefPtr<CefV8Context> context = drv::MainContext(browser);
    int calls = 0;
    {
        drv::RendererScope scope(browser);
        callback = drv::CreateScriptFunction("cb",
                                             [&calls](CefRefPtr<CefV8Value>, const CefV8ValueList& args,
                                                      CefString& exception) -> CefRefPtr<CefV8Value> {
                                                 // Counting comes before the throw, so good, bad and
                                                 // good add up to 3.
                                                 ++calls;
                                                 if (args.size() == 1 && args[0]->GetStringValue() == "bad")
                                                     exception = "TypeError";
                                                 // Null without an exception counts as success: the
                                                 // caller still gets a value. With an exception set
                                                 // the caller gets null.
                                                 return nullptr;
                                             });
        kept = CefV8Value::CreateObject(nullptr, nullptr);
        CefV8ValueList good{CefV8Value::CreateString("ok")};
        CefV8ValueList bad{CefV8Value::CreateString("bad")};
        EXPECT_TRUE(callback->ExecuteFunctionWithContext(context, nullptr, good));
        EXPECT_FALSE(callback->ExecuteFunctionWithContext(context, nullptr, bad));
        EXPECT_TRUE(callback->HasException());
        EXPECT_EQ("TypeError", callback->GetException()->GetMessage().ToString());
        EXPECT_TRUE(callback->ExecuteFunctionWithContext(context, nullptr, good));
        // The next successful call clears the exception left by the failed one.
        EXPECT_FALSE(callback->HasException());
        CefRefPtr<CefV8Value> retval;
        CefRefPtr<CefV8Exception> exception;
        // Eval succeeds although no such function was installed. What matters is the code text,
        // which is found in Scripts() below.
        EXPECT_TRUE(context->Eval("window.OnDomReady();", "", 0, retval, exception));
        EXPECT_TRUE(retval->IsUndefined());
    }
    EXPECT_EQ(3, calls);
    ASSERT_EQ(1u, drv::Scripts().size());
    EXPECT_EQ("window.OnDomReady();", drv::Scripts()[0].code);

    drv::Navigate(browser, "file:///again.html");  // releases the first context
    EXPECT_FALSE(context->IsValid());
    // This scope enters the context of the new page. Values made in the old one stay invalid in
    // it, and the function is refused without running, so calls remains 3.
    drv::RendererScope scope(browser);
    EXPECT_FALSE(kept->IsValid());
    EXPECT_FALSE(callback->ExecuteFunctionWithContext(context, nullptr, CefV8ValueList()));
    EXPECT_EQ(3, calls);
    EXPECT_FALSE(scope.context()->IsSame(context));
    EXPECT_FALSE(scope.context()->GetGlobal()->HasValue("cb"));
}

TEST_F(V8Test, QueryWithoutHandlersFailsAsUnhandled) {
    // Both halves are made from equal configurations, since they must agree on the names of the
    // query function and of their messages.
    CefRefPtr<CefMessageRouterRendererSide> rendererRouter =
        CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    CefRefPtr<CefMessageRouterBrowserSide> browserRouter =
        CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    CefRefPtr<CefV8Context> context = drv::MainContext(browser);
    int failureCode = 0;
    std::string failureText;
    CefV8ValueList args;
    {
        drv::RendererScope scope(browser);
        // The test calls the router itself, as the recording app does not forward the callback.
        // This call puts cefQuery on the window, ready for the call below.
        rendererRouter->OnContextCreated(drv::RendererBrowser(browser), context->GetFrame(), context);
        EXPECT_EQ(1, rendererRouter->GetContextCount(nullptr));
        CefRefPtr<CefV8Value> query = CefV8Value::CreateObject(nullptr, nullptr);
        query->SetValue("request", CefV8Value::CreateString("hello"), V8_PROPERTY_ATTRIBUTE_NONE);
        query->SetValue("onFailure",
                        drv::CreateScriptFunction("onFailure",
                                                  [&](CefRefPtr<CefV8Value>, const CefV8ValueList& a,
                                                      CefString&) -> CefRefPtr<CefV8Value> {
                                                      // The failure callback receives the code first and
                                                      // the text second. Both locals are captured by
                                                      // reference and must outlive the delivery of the
                                                      // answer.
                                                      failureCode = a[0]->GetIntValue();
                                                      failureText = a[1]->GetStringValue().ToString();
                                                      return nullptr;
                                                  }),
                        V8_PROPERTY_ATTRIBUTE_NONE);
        args.push_back(query);
    }
    drv::JsCallResult r = drv::CallWindowFunction(browser, "cefQuery", args);
    ASSERT_TRUE(r.called);
    EXPECT_FALSE(r.threw);
    drv::RunLoop();  // the query reaches the browser half
    ASSERT_EQ(1u, client->received.size());
    // The client only recorded the message, so the test hands it to the router. True says that the
    // router took it; a message with a foreign name is turned down with false.
    EXPECT_TRUE(browserRouter->OnProcessMessageReceived(browser, PID_RENDERER, client->received[0]));
    EXPECT_FALSE(
        browserRouter->OnProcessMessageReceived(browser, PID_RENDERER, CefProcessMessage::Create("Other")));
    drv::RunLoop();  // the answer reaches the renderer half
    ASSERT_EQ(1u, app->received.size());
    {
        // The answer runs the failure callback, and this happens in the page's context. Both
        // locals are set by the time the call returns.
        drv::RendererScope scope(browser);
        EXPECT_TRUE(rendererRouter->OnProcessMessageReceived(drv::RendererBrowser(browser), PID_BROWSER,
                                                             app->received[0]));
    }
    // No handler was registered, so the browser half answers by itself with this code and text.
    EXPECT_EQ(-1, failureCode);
    EXPECT_EQ("Unhandled request", failureText);
    // Without a query object the call throws at once in the script.
    drv::JsCallResult bad = drv::CallWindowFunction(browser, "cefQuery");
    EXPECT_TRUE(bad.threw);
}

}  // namespace
}  // namespace platform_test
