// The bridge inside the real browser application and client: front-end
// calls reach the state machine, the game side and the session; messages the
// browser half routes reach the registered callback.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/bridge/client_v8handler.h"
#include "MorviaOverlay/browser/client_app.h"
#include "MorviaOverlay/ipc/messages/RequestStatusMessage.h"
#include "MorviaOverlay/ipc/messages/NoValueMessages.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"
#include "tests/support/RecordingOverlayServerListener.h"
#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"

namespace {

namespace driver = cefstub::testing;
using morvia::testing::RecordingOverlayServer;

// A test calls OpenFrontEnd first; it fills browser and callback, and received then gathers the
// callback's texts in order of arrival.
class BridgeFlowTest : public browsertest::BrowserTest {
protected:
    BridgeFlowTest() {
        // Set in the constructor, so it is in place before OpenFrontEnd opens a browser.
        application = new ClientApp(L"", [] {});
    }

    // The browser with its front end loaded and a callback registered.
    void OpenFrontEnd() {
        browser = OpenBrowser();
        ASSERT_TRUE(browser);
        driver::Navigate(browser, client->GetStartUrl());
        // The page's script context must exist before a function can be called on its window, so
        // the navigation is run to its end first.
        ASSERT_TRUE(RunUntilIdle());

        driver::RendererScope scope(browser);
        callback =
            driver::CreateScriptFunction("onNativeMessage",
                                         [this](CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                                                CefString&) -> CefRefPtr<CefV8Value> {
                                             received.push_back(arguments.at(0)->GetStringValue().ToString());
                                             return nullptr;
                                         });
        ASSERT_TRUE(
            driver::CallWindowFunction(browser, V8Handler::registerCallbackWithNative, {callback}).called);
    }

    // Leaves the renderer scope before it runs the pending tasks and returns when they are done,
    // so the caller can check the effects at once.
    void CallWithText(const char* function, const std::string& text) {
        {
            driver::RendererScope scope(browser);
            ASSERT_TRUE(
                driver::CallWindowFunction(browser, function, {CefV8Value::CreateString(text)}).called);
        }
        ASSERT_TRUE(RunUntilIdle());
    }

    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefV8Value> callback;
    std::vector<std::string> received;
};

// The value of the game side's next message of that type.
int NextFlag(fakegame::FakeGame& game, fakegame::MsgType type) {
    if (!game.WaitFor(type, 5000))
        return -1;
    // The loop does not stop at a match, so the last message of the type in the list decides:
    // after a 1 and then a 0 the result is 0. It is -1 if the wait fails.
    int value = -1;
    for (const fakegame::Message& message : game.Received())
        if (message.type == type)
            value = static_cast<int>(message.value);
    return value;
}

TEST_F(BridgeFlowTest, SendToOverlaySwitchesTheOverlayAtTheGameSide) {
    browsertest::GameLink link;
    // The flags below are read from this link, so nothing after it makes sense without a
    // connection.
    ASSERT_TRUE(link.connected());
    OpenFrontEnd();

    // One command has two kinds of effect: it moves the state machine and sends the game side a
    // separate flag each for rendering and input.
    CallWithText(V8Handler::sendToOverlay, R"({"Command":"SetState","Arguments":{"state":"interactive"}})");
    EXPECT_EQ(stateMachine->getState(), PROXY_STATE_INTERACTIVE);
    EXPECT_EQ(NextFlag(link.game(), fakegame::kRenderActive), 1);
    EXPECT_EQ(NextFlag(link.game(), fakegame::kInputActive), 1);
    EXPECT_TRUE(log.Has("Info", "Got message from JS: type=SetState"));

    CallWithText(V8Handler::sendToOverlay, R"({"Command":"ViewReadyToHide"})");
    EXPECT_EQ(stateMachine->getState(), PROXY_STATE_HIDDEN);
    EXPECT_EQ(NextFlag(link.game(), fakegame::kRenderActive), 0);
    EXPECT_EQ(NextFlag(link.game(), fakegame::kInputActive), 0);

    // A bad command changes nothing.
    CallWithText(V8Handler::sendToOverlay, R"({"Command":"SetState","Arguments":{"state":1}})");
    EXPECT_EQ(stateMachine->getState(), PROXY_STATE_HIDDEN);
    // A state given as the number 1 instead of a string is treated like a missing argument, hence
    // the wording.
    EXPECT_TRUE(log.Has("Warning", "Could not find 'state' argument in SetState command!"));

    CallWithText(V8Handler::morviaLog, "x");
    EXPECT_TRUE(log.Has("Info", "morvialog: x"));
}

TEST_F(BridgeFlowTest, MessagesRoutedToTheBrowserReachTheCallback) {
    OpenFrontEnd();
    const morvia::ipc::messages::ShowMainViewMessage show;
    // The quotes in the URL make the envelope depend on escaping, which the message without a
    // value does not test.
    const morvia::ipc::messages::RequestStatusMessage status(morvia::ipc::messages::LOAD_END,
                                                             "https://a/\"q\"", 200, 3, "f");
    client->RouteMessageToBrowser(show);
    client->RouteMessageToBrowser(status);
    ASSERT_TRUE(RunUntilIdle());

    // The callback must get string argument 0 of each message unchanged, so the expected texts are
    // taken from the messages themselves.
    const std::vector<std::string> expected = {
        show.toCefMessage()->GetArgumentList()->GetString(0).ToString(),
        status.toCefMessage()->GetArgumentList()->GetString(0).ToString(),
    };
    // Load-status reports of the navigation itself may come first.
    ASSERT_GE(received.size(), 2u);
    // Compares the last two texts, order included: of five received, the fourth and fifth. The
    // size check before it keeps end() - 2 in range.
    EXPECT_EQ(std::vector<std::string>(received.end() - 2, received.end()), expected);
}

TEST_F(BridgeFlowTest, OnDomReadyReachesTheSessionsListenerOnlyWithASession) {
    auto listener = std::make_shared<testsupport::RecordingOverlayServerListener>();
    // Not yet known to the client, so the first OnDomReady call finds no session.
    RecordingOverlayServer server(listener);
    OpenFrontEnd();

    {
        driver::RendererScope scope(browser);
        ASSERT_TRUE(driver::CallWindowFunction(browser, V8Handler::onDomReady).called);
    }
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(listener->Named("OnDomReady").size(), 0u);

    client->SetOverlayServer(&server);
    {
        driver::RendererScope scope(browser);
        ASSERT_TRUE(driver::CallWindowFunction(browser, V8Handler::onDomReady).called);
    }
    ASSERT_TRUE(RunUntilIdle());
    // Exactly one: the call made without a session was not kept for later delivery.
    EXPECT_EQ(listener->Named("OnDomReady").size(), 1u);

    // The session also gets the front end's requests.
    CallWithText(V8Handler::sendToOverlay, R"({"Command":"FetchProductDetails"})");
    ASSERT_EQ(server.overlayToClientRequests.size(), 1u);
    // The session gets the same text that the page passed in.
    EXPECT_EQ(server.overlayToClientRequests[0].data, R"({"Command":"FetchProductDetails"})");
    // The client was given a plain pointer to a local object, so it is cleared before server goes
    // out of scope.
    client->SetOverlayServer(nullptr);
}

}  // namespace
