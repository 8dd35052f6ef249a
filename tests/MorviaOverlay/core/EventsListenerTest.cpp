// The desktop-client events and the front end's initialisation: the listener
// and the process object over a real browser client (framework stand-in), a
// real state machine, request register and token holder.
#include "MorviaOverlay/core/MorviaEventsListener.h"

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaCommon/identifiers/UserAchievement.h"
#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/core/NotificationPosition.h"
#include "MorviaOverlay/core/zubclient_osx.h"
#include "MorviaOverlay/ipc/messages/AchievementUnlockedMessage.h"
#include "MorviaOverlay/ipc/messages/PusherMessageReceivedMessage.h"
#include "MorviaOverlay/ipc/messages/RawJsonMessages.h"
#include "MorviaOverlay/ipc/messages/ShowInviteDialogMessage.h"
#include "MorviaOverlay/ipc/messages/ShowWebPageMessage.h"
#include "MorviaOverlay/server/TokenHolder.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/TimeProvider.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"
#include "tests/MorviaOverlay/core/CoreTestSupport.h"
#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tools/fake-game/FakeGame.h"

namespace browsertest {

// Lets EXPECT_EQ compare messages and whole vectors of them. It must stand in the namespace of
// RendererMessage: the comparisons happen inside templates of GoogleTest and the standard library,
// which find it through the type of its arguments and would not see one in the unnamed namespace
// below.
bool operator==(const RendererMessage& a, const RendererMessage& b) {
    return a.name == b.name && a.argument == b.argument;
}

// GoogleTest picks this up in the same way when a comparison fails, and prints the name and
// argument instead of the object's raw bytes.
std::ostream& operator<<(std::ostream& out, const RendererMessage& message) {
    return out << message.name << " " << message.argument;
}

}  // namespace browsertest

namespace {

using browsertest::BrowserTest;
using browsertest::GameLink;
using browsertest::RendererMessage;
using testsupport::LogCapture;

const char kCookieDomain[] = "morvia.zubworks.com";
// A host below kCookieDomain, so the register built for that domain is asked for a token with an
// address that belongs to it.
const char kTokenUrl[] = "https://api.morvia.zubworks.com/me";

// The process object with the fixture's browser client and its front-end
// fields in reach.
class TestClient : public ZUBClientOSX {
public:
    // Puts the client straight into the base class's field, without running Init.
    explicit TestClient(CefRefPtr<ClientHandler> client) { m_clientHandler = client; }
    // The fixture closes the browsers itself.
    ~TestClient() override { m_clientHandler = nullptr; }

    // The desktop-client link's scheduler (on this object's pump) and listener.
    zub::Scheduler* InstallLink(
        const std::function<std::shared_ptr<MorviaEventsListener>(zub::Scheduler*)>& make) {
        // The scheduler has to exist before make runs, because the listener and its token holder
        // are built on the raw pointer. This object keeps ownership of both. Call it once per
        // object: a second call would release the old scheduler while the old listener still
        // stands.
        m_scheduler.reset(new zub::Scheduler(&m_pump, zub::TimeProvider::GetInstance()));
        m_eventsListener = make(m_scheduler.get());
        return m_scheduler.get();
    }

    int32_t FrontendState() const { return m_frontendState; }
    const std::string& StoredInitData() const { return m_frontendInitData; }
    const std::string& StoredPopups() const { return m_disabledPopups; }
};

// The envelope a front-end message carries, for exact comparisons.
RendererMessage Expected(const morvia::ipc::messages::FrontendMessage& message) {
    // Goes through the message's own toCefMessage, so the tests check which message was sent and
    // with what content, without repeating the wire format. Just the first argument is kept, as a
    // string.
    CefRefPtr<CefProcessMessage> cef = message.toCefMessage();
    return {cef->GetName().ToString(), cef->GetArgumentList()->GetString(0).ToString()};
}

// Holds the parts that a listener joins together. SetUp makes the process object and the token
// holder; the listener itself is made by the test through Listener(), so that each test chooses
// the advanced-features setting and when the listener comes to life.
class EventsListenerTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        UseRequestRegister(kCookieDomain);
        process.reset(new TestClient(client));
        // The holder writes to a log of its own, so its timer lines can be counted apart from what
        // the listener and the process object write to the captured log.
        holder = std::make_shared<morvia::TokenHolder>(holderLog, &scheduler);
        ASSERT_TRUE(OpenBrowser());
        RunUntilIdle();
        // Drops whatever opening the browser sent, so that the first Sent() of a test returns just
        // what the test itself caused.
        app->Clear();
    }

    // The order follows who points at whom. The listener shares the holder and has raw pointers to
    // the process object, the state machine, the register and the client, so it goes first. Then
    // the holder's last reference can go while its scheduler, a member of the fixture, still
    // exists. The base class tears down the browser side last.
    void TearDown() override {
        listener.reset();
        holder.reset();
        process.reset();
        BrowserTest::TearDown();
    }

    // Replaces the listener of an earlier call, so a reference returned before is dead afterwards.
    // To keep talking to the same listener, hold on to the reference or use the listener field.
    MorviaEventsListener& Listener(bool advancedFeatures = true) {
        listener = std::make_shared<MorviaEventsListener>(stateMachine.get(), holder, requestRegister.get(),
                                                          client.get(), "https://morvia.zubworks.com/?id=7",
                                                          "game-7", advancedFeatures, process.get());
        return *listener;
    }

    // What reached the renderer half since the last call.
    std::vector<RendererMessage> Sent() {
        RunUntilIdle();
        std::vector<RendererMessage> messages = app->Messages();
        app->Clear();
        return messages;
    }

    std::string RegisterToken() {
        std::string token;
        // Asks the way a request to this address would. The return value is dropped, as the tests
        // compare the token alone.
        requestRegister->handleSendRequest(kTokenUrl, token);
        return token;
    }

    std::shared_ptr<testsupport::RecordingLoggerRoot> holderLog =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    // The declaration order matters: members are destroyed from last to first, so the scheduler
    // goes before the pump whose address it holds, and the holder would go before the scheduler.
    zub::DataProcessorManager pump;
    zub::Scheduler scheduler{&pump, zub::TimeProvider::GetInstance()};
    std::shared_ptr<morvia::TokenHolder> holder;
    std::unique_ptr<TestClient> process;
    std::shared_ptr<MorviaEventsListener> listener;
};

// ---- the events without the front end's initialisation

TEST_F(EventsListenerTest, GuardedEventsNeedAdvancedFeatures) {
    using namespace morvia::ipc::messages;
    struct Case {
        const char* name;
        std::function<void(MorviaEventsListener&)> event;
        std::vector<RendererMessage> sent;  // with advanced features
        ProxyControllerState state;         // with advanced features
        const char* blocked;
    };
    // The web-page row also shows the address being normalised: scheme and host become lower case,
    // the default port 443 is dropped and the space turns into %20. It is the one row whose event
    // makes the overlay interactive; the other two leave it hidden.
    const Case cases[] = {
        {"invitation",
         [](MorviaEventsListener& l) { l.OnShowInvitationDialog("lobby:42"); },
         {Expected(ShowInviteDialogMessage("lobby:42"))},
         PROXY_STATE_HIDDEN,
         "ShowInvitationDialog blocked because advanced features are not enabled"},
        {"web page",
         [](MorviaEventsListener& l) { l.OnShowWebPage("HTTPS://Shop.Example:443/a b?x=1#f"); },
         {Expected(ShowWebPageMessage("https://shop.example/a%20b?x=1#f"))},
         PROXY_STATE_INTERACTIVE,
         "ShowWebPage blocked because advanced features are not enabled"},
        {"pusher",
         [](MorviaEventsListener& l) { l.OnPusherMessageReceived("chat", "{\"m\":1}", std::string("9")); },
         {Expected(PusherMessageReceivedMessage("chat", "{\"m\":1}", std::string("9")))},
         PROXY_STATE_HIDDEN,
         "OnPusherMessageReceived blocked because advanced features are not enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have left the overlay interactive. This brings it back to hidden, and
        // Sent() then throws away anything the change produced.
        stateMachine->handleEvent(PROXY_EVENT_SET_TRANSPARENT);
        Sent();

        // The blocked run comes first, while the state is known to be hidden, so an event that
        // slipped through would show as a message or a changed state.
        c.event(Listener(false));
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(PROXY_STATE_HIDDEN, stateMachine->getState());
        EXPECT_TRUE(log.Has("Info", c.blocked));

        c.event(Listener(true));
        EXPECT_EQ(c.sent, Sent());
        EXPECT_EQ(c.state, stateMachine->getState());
        // Still one, the line of the blocked run: the listener with advanced features did not log
        // it again.
        EXPECT_EQ(1, log.Count("Info", c.blocked));
    }
}

TEST_F(EventsListenerTest, WebPageThatCannotBeParsedIsDroppedAfterTheStateChange) {
    Listener().OnShowWebPage("no url at all");
    // The state event is handled before the address is parsed, so the overlay turns interactive
    // although no page follows. The length check in the next test comes earlier than both.
    EXPECT_EQ(PROXY_STATE_INTERACTIVE, stateMachine->getState());
    EXPECT_TRUE(log.HasError("ShowWebPage parsing URL failed."));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(log.Has("Info", "ShowWebPage received with parameter url=no url at all"));
}

// The framework's URL limit: the longest URL is parsed and routed, one byte
// more is refused before the parse, with nothing routed and no state change.
TEST_F(EventsListenerTest, WebPageUrlIsBoundedBeforeItIsParsed) {
    const std::string head = "https://shop.example/";
    struct Case {
        size_t size;
        bool taken;
    };
    // The limit is 2097152 bytes, so the two rows are the last size taken and the first one
    // refused.
    for (const Case& c : {Case{MorviaEventsListener::kMaxUrlLength, true},
                          Case{MorviaEventsListener::kMaxUrlLength + 1, false}}) {
        SCOPED_TRACE(c.size);
        stateMachine->handleEvent(PROXY_EVENT_SET_TRANSPARENT);
        Sent();
        // The row before logged its "ShowWebPage received" line, which would break the refused
        // row's check that no such line exists.
        log.Clear();
        // The head is 21 bytes long, so at the limit 2097131 letters are added. The address is
        // already in normal form, which lets the sent message be compared with the same string.
        std::string url = head + std::string(c.size - head.size(), 'a');
        // The counter keeps running across cases, so the test looks at the difference: one parse
        // for the longest address, none for the refused one.
        const size_t parsesBefore = cefstub::testing::UrlParseCalls();

        Listener().OnShowWebPage(url);

        const std::vector<RendererMessage> sent = Sent();
        if (c.taken) {
            EXPECT_EQ(parsesBefore + 1, cefstub::testing::UrlParseCalls());
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(Expected(morvia::ipc::messages::ShowWebPageMessage(url)), sent[0]);
            EXPECT_EQ(PROXY_STATE_INTERACTIVE, stateMachine->getState());
            EXPECT_EQ(0, log.CountSeverity("Warning"));
        } else {
            EXPECT_EQ(parsesBefore, cefstub::testing::UrlParseCalls());
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(PROXY_STATE_HIDDEN, stateMachine->getState());
            EXPECT_TRUE(log.Has("Warning", "ShowWebPage refused: its URL holds 2097153 bytes, more than 2097152"))
                << log.Dump();
            // Refusal comes before the usual log line, so an oversized address is not written to
            // the log either.
            EXPECT_EQ(0, log.CountContaining("ShowWebPage received"));
        }
    }
}

TEST_F(EventsListenerTest, AchievementShowsTheOverlayAndReachesTheFrontEnd) {
    morvia::common::UserAchievement achievement;
    achievement.SetAchievementID(morvia::common::UserAchievementID(77));
    achievement.SetKey("first_blood");
    achievement.SetName("First");
    achievement.SetDescription("Win once");
    achievement.SetImageUrlLocked("https://img/l.png");
    achievement.SetImageUrlUnlocked("https://img/u.png");
    zub::Time unlocked;
    ASSERT_TRUE(zub::Time::ParseISO8601String("2024-05-06T07:08:09Z", unlocked));
    achievement.SetUnlockTime(unlocked);

    // Made without advanced features on purpose: achievements are not guarded by them. The overlay
    // ends up shown, not interactive.
    Listener(false).OnAchievementUnlocked(achievement);
    EXPECT_EQ(PROXY_STATE_SHOWN, stateMachine->getState());
    EXPECT_EQ(std::vector<RendererMessage>{Expected(
                  morvia::ipc::messages::AchievementUnlockedMessage(achievement))},
              Sent());
    EXPECT_TRUE(log.Has("Info",
                        "AchievementUnlocked received with parameters achievementID=77 description=Win once "
                        "imageUrlLocked=https://img/l.png imageUrlUnlocked=https://img/u.png key=first_blood "
                        "name=First unlockTime=" +
                            unlocked.ToISO8601String()));
}

TEST_F(EventsListenerTest, ClientDataShutdownAndConnectionClose) {
    MorviaEventsListener& events = Listener(false);
    // Empty data is dropped without a message and without a log line, which is why the count below
    // is one after two calls.
    events.OnPassDataClientToOverlay("");
    EXPECT_TRUE(Sent().empty());
    events.OnPassDataClientToOverlay("{\"price\":3}");
    EXPECT_EQ(
        std::vector<RendererMessage>{Expected(morvia::ipc::messages::DataFromClientMessage("{\"price\":3}"))},
        Sent());
    EXPECT_EQ(1, log.CountContaining("DataFromClient received = "));

    events.OnCommunicationServiceConnectionClose();
    EXPECT_TRUE(log.Has("Info", "Connection with CommunicationService has closed"));
    EXPECT_TRUE(log.Has("Info", "Communication service disconnected"));
    // A closed connection is only logged at this point. The check has to stand before OnShutdown,
    // which sets the quit request.
    EXPECT_FALSE(process->IsQuitRequested());

    events.OnShutdown();
    EXPECT_TRUE(log.Has("Info", "Shutdown received"));
    EXPECT_TRUE(log.Has("Info", "Shutdown called with reason: Shutdown event received"));
    EXPECT_TRUE(process->IsQuitRequested());
}

// ---- the access token

TEST_F(EventsListenerTest, NewTokenGoesToHolderAndRegisterAndIsNeverLoggedWhole) {
    // The rows sit on both sides of the length limit. Five characters, as in Kq7Jz, are logged as
    // the first four and dots; four or fewer give a Warning that shows none of them. Short tokens
    // are still stored in the holder and the register.
    const struct {
        const char* token;
        const char* severity;
        const char* line;
    } cases[] = {
        {"eyJhbGciOi.secret-part", "Info", "AccessTokenUpdateSuccess received with parameter eyJh..."},
        {"Kq7Jz", "Info", "AccessTokenUpdateSuccess received with parameter Kq7J..."},
        {"Wq7J", "Warning", "AccessTokenUpdateSuccess received with suspiciously short parameter"},
        {"Q#", "Warning", "AccessTokenUpdateSuccess received with suspiciously short parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        log.Clear();
        Listener().OnAccessTokenUpdateSuccess(c.token);
        EXPECT_EQ(c.token, holder->Get());
        EXPECT_EQ(c.token, RegisterToken());
        std::vector<testsupport::LogLine> lines;
        for (const testsupport::LogLine& line : log.Lines()) {
            // 24 is the length of "AccessTokenUpdateSuccess". Other lines are left out, so that
            // exactly one line about the update can be demanded.
            if (line.text.compare(0, 24, "AccessTokenUpdateSuccess") == 0)
                lines.push_back(line);
        }
        ASSERT_EQ(1u, lines.size()) << log.Dump();
        EXPECT_EQ(c.severity, lines[0].severity);
        EXPECT_EQ(c.line, lines[0].text.substr(0, std::string(c.line).size()));
        // Searches the whole captured log, not just the one line. A token added to the table must
        // therefore not occur by chance in other log text, or in the four characters that are
        // shown.
        EXPECT_EQ(std::string::npos, log.Dump().find(c.token)) << log.Dump();
    }
}

TEST_F(EventsListenerTest, TenFailuresInARowAreRetriedTheEleventhStops) {
    MorviaEventsListener& events = Listener();
    // Counts down as the listener does: the number in the log includes the retry about to be made,
    // so the last permitted failure reports 1.
    for (uint32_t left = MorviaEventsListener::kTokenRetries; left > 0; --left) {
        // Varies the delay so that a value kept from an earlier failure would be noticed: 40 s
        // with 10 left, 0 s with 9 left, 38 s with 8 left. Zero is a valid delay and still
        // restarts the timer.
        const std::chrono::seconds delay(left % 3 == 0 ? 0 : 30 + left);
        events.OnAccessTokenUpdateFailure(delay);
        EXPECT_TRUE(log.HasError("AccessTokenUpdateFailure received. Will retry in " +
                                 std::to_string(delay.count()) + "s; retries left: " + std::to_string(left)))
            << log.Dump();
        // The holder logs each timer reset with its delay, so its newest line proves that the
        // listener handed on the delay it was given.
        const std::vector<std::string> resets = holderLog->GetTexts(zub::LogLevel::INFO);
        ASSERT_FALSE(resets.empty());
        EXPECT_EQ("Resetting access token refresh timer with delay: " + std::to_string(delay.count()) + "s",
                  resets.back());
        EXPECT_FALSE(process->IsQuitRequested());
    }
    // Taken before the failure that exceeds the budget, to show below that the timer is not
    // started again once the process has been asked to quit.
    const size_t resets = holderLog->GetTexts(zub::LogLevel::INFO).size();

    events.OnAccessTokenUpdateFailure(std::chrono::seconds(1));
    EXPECT_TRUE(log.HasError("No more retries left for requesting access token."));
    EXPECT_TRUE(log.Has("Info", "Shutdown called with reason: Failed to refresh access token"));
    EXPECT_TRUE(process->IsQuitRequested());
    EXPECT_EQ(resets, holderLog->GetTexts(zub::LogLevel::INFO).size());  // no further retry
}

TEST_F(EventsListenerTest, SuccessRestoresTheWholeBudget) {
    MorviaEventsListener& events = Listener();
    // Each round uses up the budget exactly and then succeeds. Were it not restored, the first
    // failure of the second round would already ask the process to quit.
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < MorviaEventsListener::kTokenRetries; ++i)
            events.OnAccessTokenUpdateFailure(std::chrono::seconds(1));
        events.OnAccessTokenUpdateSuccess("token-" + std::to_string(round));
    }
    EXPECT_FALSE(process->IsQuitRequested());
    // The log is kept across the rounds, so reaching "retries left: 1" three times means each
    // success gave back all the retries, not just some.
    EXPECT_EQ(3, log.Count("Error", "AccessTokenUpdateFailure received. Will retry in 1s; retries left: 1"));
    EXPECT_EQ(0, log.CountContaining("No more retries left"));
}

// The holder's thread posts to the scheduler whenever its timer runs out (here
// every millisecond); teardown must have joined it before the scheduler goes.
TEST_F(EventsListenerTest, TeardownStopsTheTokenHolderBeforeTheScheduler) {
    // Weak, so that the test does not keep the holder alive itself. Once the lambda has returned,
    // the listener inside the process object has the owning reference.
    std::weak_ptr<morvia::TokenHolder> running;
    process->InstallLink([&](zub::Scheduler* linkScheduler) {
        auto fast =
            std::make_shared<morvia::TokenHolder>(holderLog, linkScheduler, std::chrono::milliseconds(1));
        running = fast;
        return std::make_shared<MorviaEventsListener>(stateMachine.get(), fast, requestRegister.get(),
                                                      client.get(), "", "", true, process.get());
    });
    running.lock()->SetServer(std::make_shared<morvia::testing::RecordingOverlayServer>());
    running.lock()->StartRefreshTimer();
    // Waits until the log shows the holder's thread at work, so that teardown meets a running
    // timer and not one that has yet to start.
    ASSERT_TRUE(
        coretest::WaitUntil([&] { return holderLog->GetTexts(zub::LogLevel::INFO).size() >= 3; }, 5000))
        << "the timer never ran out";

    // Destroys the listener, its holder and the scheduler in one go. TearDown resets the pointer
    // again, which does nothing on an empty one.
    process.reset();
    EXPECT_TRUE(running.expired());
}

// ---- the front end's initialisation

// Steps: "data:TEXT", "dom", "popups:TEXT".
TEST_F(EventsListenerTest, InitialDataAndPopupGroupsReachTheFrontEndInOrder) {
    using morvia::ipc::messages::InitializeMessage;
    using morvia::ipc::messages::SuppressNotificationsMessage;
    const RendererMessage init1 = Expected(InitializeMessage("{\"n\":1}"));
    const RendererMessage init2 = Expected(InitializeMessage("{\"n\":2}"));
    const RendererMessage groupsA = Expected(SuppressNotificationsMessage("{\"groups\":[\"a\"]}"));
    const RendererMessage groupsB = Expected(SuppressNotificationsMessage("{\"groups\":[\"b\"]}"));
    // Initial data is sent only when both it and document ready have arrived, in either order, and
    // popup groups follow it. In "groups before both" the groups come first but are held back
    // until init1 has gone out. Another "dom" stands for a reloaded page, which gets the stored
    // data and groups again.
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::vector<RendererMessage> sent;
        // 0 until the document is ready, even if data is already stored; 1 when it is ready but
        // has no data; 2 once the data has been sent.
        int32_t state;
    } cases[] = {
        {"data then ready", {"data:{\"n\":1}", "dom"}, {init1}, 2},
        {"ready then data", {"dom", "data:{\"n\":1}"}, {init1}, 2},
        {"data only", {"data:{\"n\":1}"}, {}, 0},
        {"ready only", {"dom"}, {}, 1},
        {"groups before both", {"popups:{\"groups\":[\"a\"]}", "dom", "data:{\"n\":1}"}, {init1, groupsA}, 2},
        {"groups after", {"data:{\"n\":1}", "dom", "popups:{\"groups\":[\"a\"]}"}, {init1, groupsA}, 2},
        {"second groups replace the first",
         {"popups:{\"groups\":[\"a\"]}", "popups:{\"groups\":[\"b\"]}", "data:{\"n\":1}", "dom"},
         {init1, groupsB},
         2},
        {"later groups go at once",
         {"dom", "data:{\"n\":1}", "popups:{\"groups\":[\"a\"]}", "popups:{\"groups\":[\"b\"]}"},
         {init1, groupsA, groupsB},
         2},
        {"reload sends both again",
         {"data:{\"n\":1}", "popups:{\"groups\":[\"a\"]}", "dom", "dom"},
         {init1, groupsA, init1, groupsA},
         2},
        {"new data while initialised waits for the next ready",
         {"dom", "data:{\"n\":1}", "data:{\"n\":2}", "dom"},
         {init1, init2},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new process object starts each row with no stored data, groups or state. The listener
        // has to be made after it, as it takes the pointer, and the old listener must not be
        // called in between.
        process.reset(new TestClient(client));
        MorviaEventsListener& events = Listener();
        Sent();
        for (const std::string& step : c.steps) {
            // The prefixes "data:" and "popups:" are 5 and 7 characters long, hence the offsets
            // below. Whatever matches neither of the first two is treated as popups, so a new kind
            // of step needs its branch before the last one.
            if (step == "dom")
                events.OnDomReady();
            else if (step.compare(0, 5, "data:") == 0)
                events.OnFrontendInitDataReceived(step.substr(5));
            else
                events.OnDisablePopupsReceived(step.substr(7));
        }
        EXPECT_EQ(c.sent, Sent());
        EXPECT_EQ(c.state, process->FrontendState());
    }
}

TEST_F(EventsListenerTest, SecondInitialDataReplacesTheFirstWithAnError) {
    Listener().OnFrontendInitDataReceived("{\"n\":1}");
    EXPECT_FALSE(log.HasError("Frontend init data already set"));
    // Uses the existing listener, as Listener() would make a new one. The second data is reported
    // as an error but still wins.
    listener->OnFrontendInitDataReceived("{\"n\":2}");
    EXPECT_TRUE(log.HasError("Frontend init data already set"));
    EXPECT_EQ("{\"n\":2}", process->StoredInitData());
    EXPECT_TRUE(log.Has("Info", "FrontendInitData received = {\"n\":2}"));
}

TEST_F(EventsListenerTest, FrameworkReadyCallbackInitialisesLikeDocumentReady) {
    Listener().OnFrontendInitDataReceived("{\"n\":1}");
    // Called on the process object directly, past the listener: the stored data must go out just
    // as it does after OnDomReady.
    process->OnFrontendReadyForInitData();
    EXPECT_EQ(std::vector<RendererMessage>{Expected(morvia::ipc::messages::InitializeMessage("{\"n\":1}"))},
              Sent());
    EXPECT_EQ(ZUBClientNonSpecialized::kFrontendInitialised, process->FrontendState());
}

// ---- the notification position

TEST(NotificationPositionTest, ChosenFromTheInitialData) {
    // The 2 in this text is bottom right, the position used whenever no valid setting is found.
    const char* const kDefault = "Notification position setting not found defaulting to: 2";
    // The setting counts only as a string inside a SettingsData object at the top level, and its
    // spelling is compared with case. An unknown string gives two lines, the value and then the
    // default; a missing setting, one of the wrong type, or text that is broken or empty gives the
    // default's Warning alone.
    const struct {
        const char* data;
        NotificationPosition position;
        std::vector<std::string> lines;
    } cases[] = {
        {R"({"SettingsData":{"overlayNotificationsPosition":"top_left"}})",
         NOTIFICATION_TOP_LEFT,
         {"Info: Chosen notification position: 0"}},
        {R"({"SettingsData":{"overlayNotificationsPosition":"top_right"}})",
         NOTIFICATION_TOP_RIGHT,
         {"Info: Chosen notification position: 1"}},
        {R"({"SettingsData":{"overlayNotificationsPosition":"bottom_right"}})",
         NOTIFICATION_BOTTOM_RIGHT,
         {"Info: Chosen notification position: 2"}},
        {R"({"a":[1,{"b":2}],"SettingsData":{"x":1,"overlayNotificationsPosition":"bottom_left"}})",
         NOTIFICATION_BOTTOM_LEFT,
         {"Info: Chosen notification position: 3"}},
        // The first object named so, and in it the first string named so.
        {R"({"SettingsData":1,"SettingsData":{"overlayNotificationsPosition":5,)"
         R"("overlayNotificationsPosition":"top_left","overlayNotificationsPosition":"top_right"}})",
         NOTIFICATION_TOP_LEFT,
         {"Info: Chosen notification position: 0"}},
        {R"({"SettingsData":{"overlayNotificationsPosition":"Top_Left"}})",
         NOTIFICATION_BOTTOM_RIGHT,
         {"Info: Notification position setting had unexpected value: Top_Left",
          std::string("Warning: ") + kDefault}},
        {R"({"SettingsData":{"overlayNotificationsPosition":"middle"}})",
         NOTIFICATION_BOTTOM_RIGHT,
         {"Info: Notification position setting had unexpected value: middle",
          std::string("Warning: ") + kDefault}},
        {R"({"SettingsData":{"overlayNotificationsPosition":1}})",
         NOTIFICATION_BOTTOM_RIGHT,
         {std::string("Warning: ") + kDefault}},
        {R"({"Other":{"overlayNotificationsPosition":"top_left"}})",
         NOTIFICATION_BOTTOM_RIGHT,
         {std::string("Warning: ") + kDefault}},
        {R"({"overlayNotificationsPosition":"top_left"})",
         NOTIFICATION_BOTTOM_RIGHT,
         {std::string("Warning: ") + kDefault}},
        {R"([{"SettingsData":{"overlayNotificationsPosition":"top_left"}}])",
         NOTIFICATION_BOTTOM_RIGHT,
         {std::string("Warning: ") + kDefault}},
        // Members without a name are skipped, not compared.
        {R"({{"overlayNotificationsPosition":"top_left"},"SettingsData":{5,"overlayNotificationsPosition":"top_right"}})",
         NOTIFICATION_TOP_RIGHT,
         {"Info: Chosen notification position: 1"}},
        {"not json", NOTIFICATION_BOTTOM_RIGHT, {std::string("Warning: ") + kDefault}},
        {R"({"SettingsData":{"overlayNotificationsPosition":"top_left")",
         NOTIFICATION_BOTTOM_RIGHT,
         {std::string("Warning: ") + kDefault}},
        {"", NOTIFICATION_BOTTOM_RIGHT, {std::string("Warning: ") + kDefault}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // A capture for each row, so that the complete list of lines can be compared and an extra
        // line fails the row.
        LogCapture log;
        EXPECT_EQ(c.position, NotificationPositionFromInitData(c.data));
        EXPECT_EQ(c.lines, log.Texts());
    }
}

TEST_F(EventsListenerTest, PositionGoesToTheGameOnlyOnceItIsConnected) {
    Listener().OnFrontendInitDataReceived(R"({"SettingsData":{"overlayNotificationsPosition":"top_right"}})");
    // With no game connected the position is not even worked out. Two searches are needed because
    // the possible lines differ in the capital letter: "Chosen notification position" and
    // "Notification position setting".
    EXPECT_EQ(0, log.CountContaining("notification position"));
    EXPECT_EQ(0, log.CountContaining("Notification position"));

    GameLink link;
    ASSERT_TRUE(link.connected());
    listener->OnFrontendInitDataReceived(R"({"SettingsData":{"overlayNotificationsPosition":"top_right"}})");
    ASSERT_TRUE(link.game().WaitFor(fakegame::kNotificationPosition, 5000));
    // Data without the setting still sends a position, the default 2, so the game does not stay at
    // the top right.
    listener->OnFrontendInitDataReceived("{}");
    ASSERT_TRUE(link.game().WaitFor(fakegame::kNotificationPosition, 5000));

    std::vector<uint32_t> positions;
    for (const fakegame::Message& message : link.game().Received()) {
        if (message.type == fakegame::kNotificationPosition)
            positions.push_back(message.value);
    }
    // The outer parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), positions);
}

}  // namespace
