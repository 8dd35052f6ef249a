// The main loop and the game-message dispatch, fed by fake-game through a
// real game pipe, with the browser framework's stand-in underneath.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/application/OverlayApplication.h"
#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/core/zubclient_osx.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "ZubUtils/processing/IDataProcessor.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/TimeProvider.h"
#include "ZubUtils/zubpb/ZubPbConnection.h"
#include "ZubUtils/zubpb/ZubPbWire.h"
#include "common/pipe/game_pipe.h"
#include "common/pipe/pipe_seams.h"
#include "common/platform/platform_osx.h"
#include "common/platform/platform_osx_seams.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/core/CoreTestSupport.h"
#include "tests/MorviaOverlay/state/StateJournal.h"
#include "tests/support/Argv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/RecordingOverlayServerListener.h"
#include "tests/support/TempFolder.h"
#include "tools/fake-desktop-client/FakeDesktopClient.h"
#include "tools/fake-game/FakeGame.h"

namespace {

using cefstub::testing::HostCall;
using testsupport::LogCapture;
using TempDir = testsupport::TempFolder;
using coretest::WaitUntil;

constexpr int kTimeoutMs = 5000;
constexpr uint64_t kStartTick = 1000000;

constexpr int32_t kKeyRelease = static_cast<int32_t>(0x80000000u);

// The process object with its insides in reach of the tests. Its passes
// (PumpMessages, once a pass) and idle waits are counted; onPass, when set,
// runs at the start of each pass and ends the loop by returning true.
class TestClient : public ZUBClientOSX {
public:
    using ZUBClientNonSpecialized::ProcessGameMessages;

    bool PumpMessages() override {
        ++passes;
        return onPass ? onPass() : false;
    }
    void SuspendExecution(uint32_t ms) override {
        ++waits;
        inIdleWait = true;
        ZUBClientOSX::SuspendExecution(ms);
        inIdleWait = false;
    }

    // The desktop-client link as start-up makes it (a scheduler that wakes
    // the loop, the session on this object's pump), opened against a peer
    // that is already there.
    bool OpenDesktopLink(const std::shared_ptr<zub::ILoggerRoot>& root,
                         const std::shared_ptr<morvia::IOverlayServerListener>& listener) {
        m_scheduler.reset(new zub::Scheduler(&m_pump, zub::TimeProvider::GetInstance()));
        m_scheduler->SetWakeUp(&OSX_WakeMainLoop);
        m_server = morvia::OverlayServer::Create(root, m_scheduler.get(), &m_pump, m_gamePid, listener);
        return m_server->Open();
    }
    morvia::OverlayServer* Server() { return m_server.get(); }
    void ClearQuit() { m_quit = false; }

    std::function<bool()> onPass;
    int passes = 0;
    int waits = 0;
    bool inIdleWait = false;

    ProxyController* StateMachine() { return m_proxyController.get(); }
    CommandLineSettings& Settings() { return m_settings; }
    zub::DataProcessorManager& Pump() { return m_pump; }
    uint64_t LastShiftTab() const { return m_lastShiftTab; }
    std::string StartUrl() const { return m_clientHandler->GetStartUrl(); }
    javascript::RequestRegister* Register() { return m_requestRegister.get(); }
    ClientHandler* Handler() { return m_clientHandler.get(); }
};

fakegame::Message MouseMsg(uint32_t code, int x, int y, int time, int wheel = 0) {
    return fakegame::Mouse(code, x, y, wheel, time);
}

fakegame::Message KeyMsg(uint32_t virtualKey, bool release, std::vector<int> down = {}, uint32_t native = 0) {
    fakegame::Message message = fakegame::Keyboard(virtualKey, release ? kKeyRelease : 0);
    for (int key : down)
        message.keys[key] = 0x80;
    for (int i = 0; i < 4; ++i)
        message.keys[i] = static_cast<uint8_t>(native >> (8 * i));
    return message;
}

class GameLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        cefstub::testing::Reset();
        platform_osx::testing::SetTickClock([this] { return m_tick.load(); });
        m_pid = static_cast<uint32_t>(getpid());
    }

    void TearDown() override {
        m_client.reset();
        OverlayPipeDisconnectServer(gamePipe);
        m_game.reset();
        cefstub::testing::Reset();
        platform_osx::testing::SetTickClock(nullptr);
    }

    // Runs start-up in this process with the game side connecting from a
    // second thread; the game is this test process itself.
    void Start(const std::vector<std::string>& extra = {}) {
        m_game.reset(new fakegame::FakeGame(m_pid));
        m_game->RemoveStaleFifos();
        std::atomic<bool> connected{false};
        std::thread connector([&] { connected = m_game->Connect(kTimeoutMs); });

        std::vector<std::string> arguments = {"--no-server", "--game-id=1",
                                              "--attached-pid=" + std::to_string(m_pid),
                                              "--log-dir=" + m_dir.GetPath()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_argv.reset(new testsupport::Argv("MorviaOverlay", arguments));
        ZUBClientInitParamsOSX params;
        params.argc = m_argv->argc();
        params.argv = m_argv->argv();

        m_client.reset(new TestClient());
        const ErrorCode code = m_client->Init(params);
        connector.join();
        ASSERT_EQ(ErrorCode::Success, code);
        ASSERT_TRUE(connected.load()) << m_game->LastError();
        ASSERT_TRUE(m_game->WaitFor(fakegame::kInit, kTimeoutMs));
    }

    // One main-loop pass without the sleep.
    bool Pass() {
        const bool met = m_client->ProcessGameMessages();
        CefDoMessageLoopWork();
        return met;
    }

    bool PassUntil(const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                Pass();
                return done();
            },
            kTimeoutMs, 0);
    }

    void Send(const fakegame::Message& message) { ASSERT_TRUE(m_game->Send(message)) << m_game->LastError(); }

    // A resize that asks for the browser, handled without a framework pass,
    // so the creation is still pending.
    void AskForTheBrowser() {
        Send(fakegame::Resize(800, 600));
        ASSERT_TRUE(WaitUntil(
            [&] {
                m_client->ProcessGameMessages();
                return m_client->Handler()->isBrowserCreated();
            },
            kTimeoutMs, 0));
    }

    void CreateBrowser() {
        Send(fakegame::Resize(800, 600));
        ASSERT_TRUE(PassUntil([] { return cefstub::testing::Browsers().size() == 1; }));
        ASSERT_TRUE(cefstub::testing::RunUntilIdle());
        cefstub::testing::ClearHostCalls();
    }

    void MakeInteractive() {
        m_client->StateMachine()->handleEvent(PROXY_EVENT_SET_INTERACTIVE);
        ASSERT_EQ(PROXY_STATE_INTERACTIVE, m_client->StateMachine()->getState());
        cefstub::testing::ClearHostCalls();
    }

    static std::vector<HostCall> Clicks() {
        return cefstub::testing::HostCalls(HostCall::SendMouseClickEvent);
    }
    static std::vector<HostCall> Keys() { return cefstub::testing::HostCalls(HostCall::SendKeyEvent); }

    TempDir m_dir;
    LogCapture m_log;
    std::atomic<uint64_t> m_tick{kStartTick};
    uint32_t m_pid = 0;
    std::unique_ptr<fakegame::FakeGame> m_game;
    std::unique_ptr<TestClient> m_client;
    std::unique_ptr<testsupport::Argv> m_argv;  // outlives start-up, as main's does
};

TEST_F(GameLoopTest, ResizeCreatesTheBrowserAtTheGamesSize) {
    Start();
    EXPECT_TRUE(cefstub::testing::Creations().empty());
    EXPECT_EQ(kStartTick, m_client->LastShiftTab());

    Send(fakegame::Resize(1024, 700));
    ASSERT_TRUE(PassUntil([] { return cefstub::testing::Browsers().size() == 1; }));
    ASSERT_EQ(1u, cefstub::testing::Creations().size());
    ASSERT_TRUE(cefstub::testing::RunUntilIdle());
    const auto paints = cefstub::testing::Paints();
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(1024, paints.back().width);
    EXPECT_EQ(700, paints.back().height);
    EXPECT_EQ(1, m_log.CountContaining("Browser will be created."));
}

// The loop ends in the pass whose resize asked for the browser: teardown keeps
// the framework working until that browser exists and has closed, and only
// then shuts the framework down.
TEST_F(GameLoopTest, TeardownWaitsForABrowserStillBeingCreated) {
    Start();
    AskForTheBrowser();
    ASSERT_EQ(1u, cefstub::testing::LiveBrowserCount());
    ASSERT_TRUE(cefstub::testing::Browsers().empty());

    m_client.reset();
    EXPECT_EQ(std::vector<std::string>(), cefstub::testing::Reports());
    EXPECT_EQ(0u, cefstub::testing::LiveBrowserCount());
    EXPECT_FALSE(cefstub::testing::IsInitialized());
    EXPECT_EQ(1, m_log.Count("Info", "All browser windows are closed"));
    EXPECT_EQ(0, m_log.CountSeverity("Error")) << m_log.Dump();
}

// Teardown waits for a late browser by the clock, not by a count of passes:
// one whose creation takes 150 passes (one clock millisecond each) is still
// waited for; one that never comes within a second of the clock is given up
// with an Error.
TEST_F(GameLoopTest, TeardownWaitsForALateBrowserUpToASecondOfTheClock) {
    struct Case {
        const char* name;
        int creationPasses;
        uint64_t msPerRead;
        bool givenUp;
    };
    for (const Case& c : {Case{"late", 150, 1, false}, Case{"never", 1000000, 100, true}}) {
        SCOPED_TRACE(c.name);
        Start();
        cefstub::testing::SetCreationDelayPasses(c.creationPasses);
        AskForTheBrowser();
        platform_osx::testing::SetTickClock([this, c] { return m_tick += c.msPerRead; });
        m_client.reset();
        platform_osx::testing::SetTickClock([this] { return m_tick.load(); });
        // Given up, the framework refuses to shut down under a live browser.
        EXPECT_EQ(c.givenUp, cefstub::testing::IsInitialized());
        EXPECT_EQ(c.givenUp ? 1 : 0,
                  m_log.Count("Error", "Browsers still open after 1000 ms of the framework's passes; shutting it "
                                       "down anyway"))
            << m_log.Dump();
        if (!c.givenUp) {
            EXPECT_EQ(0u, cefstub::testing::LiveBrowserCount());
            EXPECT_EQ(1, m_log.Count("Info", "All browser windows are closed"));
        }
        OverlayPipeDisconnectServer(gamePipe);
        m_game.reset();
        cefstub::testing::Reset();
        m_log.Clear();
    }
}

TEST_F(GameLoopTest, MouseMessageSplitAcrossTwoWrites) {
    Start();
    CreateBrowser();
    MakeInteractive();

    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(fakegame::Encode(MouseMsg(512, 321, 123, 5), bytes, error)) << error;
    const size_t split = 100;
    ASSERT_TRUE(m_game->SendRaw(std::vector<uint8_t>(bytes.begin(), bytes.begin() + split)));
    // The rest follows only once the overlay has met the incomplete message.
    std::thread rest([&] {
        WaitUntil([&] { return m_log.CountContaining("PIPE MESSAGE MOUSE PEEK FAILED") > 0; }, kTimeoutMs);
        m_game->SendRaw(std::vector<uint8_t>(bytes.begin() + split, bytes.end()));
    });
    const bool met = m_client->ProcessGameMessages();
    rest.join();

    EXPECT_TRUE(met);
    EXPECT_EQ(1, m_log.CountContaining("PIPE MESSAGE MOUSE PEEK FAILED"));
    const auto moves = cefstub::testing::HostCalls(HostCall::SendMouseMoveEvent);
    ASSERT_EQ(1u, moves.size());
    EXPECT_EQ(321, moves[0].mouse.x);
    EXPECT_EQ(123, moves[0].mouse.y);
    EXPECT_FALSE(moves[0].flag);  // never a leave
}

TEST_F(GameLoopTest, ClickCounts) {
    Start();
    CreateBrowser();
    MakeInteractive();

    struct Step {
        fakegame::Message message;
        int button;  // MBT_*; -1: no click expected
        bool released;
        int count;
    };
    const std::vector<Step> steps = {
        {MouseMsg(513, 10, 10, 100), MBT_LEFT, false, 1},
        {MouseMsg(514, 10, 10, 100), MBT_LEFT, true, 1},
        {MouseMsg(513, 10, 10, 100), MBT_LEFT, false, 2},   // same place, same time
        {MouseMsg(514, 10, 10, 100), MBT_LEFT, true, 2},    // the count of the last press
        {MouseMsg(516, 10, 10, 100), MBT_RIGHT, false, 1},  // another button
        {MouseMsg(516, 10, 10, 101), MBT_RIGHT, false, 1},  // a later time
        {MouseMsg(516, 11, 10, 101), MBT_RIGHT, false, 1},  // another place
        {MouseMsg(516, 11, 10, 101), MBT_RIGHT, false, 2},
        {MouseMsg(512, 50, 50, 101), -1, false, 0},  // a move elsewhere resets the count
        {MouseMsg(517, 50, 50, 101), MBT_RIGHT, true, 0},
        {MouseMsg(519, 50, 50, 101), MBT_MIDDLE, false, 1},
        {MouseMsg(520, 50, 50, 101), MBT_MIDDLE, true, 1},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        cefstub::testing::ClearHostCalls();
        Send(steps[i].message);
        ASSERT_TRUE(PassUntil([] { return !cefstub::testing::HostCalls().empty(); }));
        const auto clicks = Clicks();
        if (steps[i].button < 0) {
            EXPECT_TRUE(clicks.empty());
            continue;
        }
        ASSERT_EQ(1u, clicks.size());
        EXPECT_EQ(steps[i].button, clicks[0].button);
        EXPECT_EQ(steps[i].released, clicks[0].flag);
        EXPECT_EQ(steps[i].count, clicks[0].clickCount);
        EXPECT_EQ(steps[i].message.x, clicks[0].mouse.x);
    }
}

TEST_F(GameLoopTest, WheelAndModifiers) {
    Start();
    CreateBrowser();
    MakeInteractive();

    fakegame::Message wheel = MouseMsg(522, 5, 6, 7, 120);
    Send(wheel);
    wheel.keys[16] = 0x80;   // Shift: horizontal
    wheel.keys[20] = 0x01;   // Caps Lock on
    wheel.keys[144] = 0x01;  // Num Lock on
    wheel.keys[1] = 0x80;    // left button
    Send(wheel);
    ASSERT_TRUE(
        PassUntil([] { return cefstub::testing::HostCalls(HostCall::SendMouseWheelEvent).size() == 2; }));
    const auto wheels = cefstub::testing::HostCalls(HostCall::SendMouseWheelEvent);
    EXPECT_EQ(0, wheels[0].deltaX);
    EXPECT_EQ(120, wheels[0].deltaY);
    EXPECT_EQ(0u, wheels[0].mouse.modifiers);
    EXPECT_EQ(120, wheels[1].deltaX);
    EXPECT_EQ(0, wheels[1].deltaY);
    EXPECT_EQ(static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_NUM_LOCK_ON |
                                    EVENTFLAG_LEFT_MOUSE_BUTTON),
              wheels[1].mouse.modifiers);
}

TEST_F(GameLoopTest, HiddenOverlayDropsMouseAndEndsTheDrain) {
    Start();
    CreateBrowser();
    ASSERT_EQ(PROXY_STATE_HIDDEN, m_client->StateMachine()->getState());

    // Keys are dropped and the drain goes on; a mouse message ends it.
    Send(KeyMsg('A', false));
    Send(MouseMsg(513, 1, 1, 1));
    Send(fakegame::Resize(640, 480));
    ASSERT_TRUE(WaitUntil([&] { return m_client->ProcessGameMessages(); }, kTimeoutMs, 0));
    EXPECT_EQ(0, m_log.CountContaining("New overlay size: 640 x 480"));
    ASSERT_TRUE(PassUntil([&] { return m_log.CountContaining("New overlay size: 640 x 480") == 1; }));
    EXPECT_TRUE(Clicks().empty());
    EXPECT_TRUE(Keys().empty());
}

TEST_F(GameLoopTest, InputBeforeTheBrowserExistsIsDroppedQuietly) {
    Start();
    MakeInteractive();
    Send(MouseMsg(513, 1, 1, 1));
    Send(KeyMsg('A', false));
    Send(fakegame::Resize(800, 600));
    ASSERT_TRUE(PassUntil([] { return cefstub::testing::Creations().size() == 1; }));
    EXPECT_TRUE(Clicks().empty());
    EXPECT_TRUE(Keys().empty());
    EXPECT_EQ(0, m_log.CountSeverity("Error"));
}

TEST_F(GameLoopTest, KeysReachTheBrowserWhenInteractive) {
    Start();
    CreateBrowser();
    MakeInteractive();

    const uint32_t nativeA = 0x00;
    const uint32_t nativeF1 = 0x7A;
    Send(KeyMsg('A', false, {16}, nativeA));   // printable: raw key-down, then the character
    Send(KeyMsg('A', true, {16}, nativeA));    // a printable release sends nothing
    Send(KeyMsg(112, false, {16}, nativeF1));  // F1: key-down without modifiers
    Send(KeyMsg(112, true, {}, nativeF1));
    ASSERT_TRUE(PassUntil([] { return Keys().size() == 4; }));
    const auto keys = Keys();
    EXPECT_EQ(KEYEVENT_RAWKEYDOWN, keys[0].key.type);
    EXPECT_EQ(static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN), keys[0].key.modifiers);
    EXPECT_EQ('A', keys[0].key.character);
    EXPECT_EQ(0, keys[0].key.unmodified_character);
    EXPECT_EQ(KEYEVENT_CHAR, keys[1].key.type);
    EXPECT_EQ('A', keys[1].key.character);
    EXPECT_EQ('A', keys[1].key.unmodified_character);
    EXPECT_EQ(KEYEVENT_KEYDOWN, keys[2].key.type);
    EXPECT_EQ(0u, keys[2].key.modifiers);
    EXPECT_EQ(static_cast<int>(nativeF1), keys[2].key.native_key_code);
    EXPECT_EQ(127, keys[2].key.unmodified_character);
    EXPECT_EQ(KEYEVENT_KEYUP, keys[3].key.type);
    for (const auto& key : keys)
        EXPECT_EQ(0, key.key.windows_key_code);
}

TEST_F(GameLoopTest, ShiftTabDebounceWithAdvancedFeatures) {
    Start({"--advanced-features"});
    CreateBrowser();

    struct Press {
        uint64_t tick;
        bool accepted;
    };
    // Start-up counts as the last accepted press.
    const std::vector<Press> presses = {
        {kStartTick + 50, false}, {kStartTick + 100, true},  {kStartTick + 199, false},
        {kStartTick + 200, true}, {kStartTick + 5000, true},
    };
    int accepted = 0;
    int discarded = 0;
    for (const Press& press : presses) {
        m_tick = press.tick;
        Send(KeyMsg(9, false, {16}));
        (press.accepted ? accepted : discarded)++;
        ASSERT_TRUE(PassUntil([&] {
            return m_log.CountContaining(
                       "Shift + Tab have been pressed but it has been discarded by the debounce feature") ==
                       discarded &&
                   m_log.CountContaining("Shift + Tab have been pressed") == accepted + discarded;
        })) << press.tick;
    }
    EXPECT_EQ(kStartTick + 5000, m_client->LastShiftTab());
    EXPECT_TRUE(Keys().empty());  // never reaches the browser
}

TEST_F(GameLoopTest, ShiftTabIsAnOrdinaryKeyWithoutAdvancedFeaturesOrWithControl) {
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced);
        TearDown();
        SetUp();
        m_log.Clear();
        Start(advanced ? std::vector<std::string>{"--advanced-features"} : std::vector<std::string>{});
        CreateBrowser();
        MakeInteractive();
        m_tick = kStartTick + 10000;
        const std::vector<int> modifiers = advanced ? std::vector<int>{16, 17} : std::vector<int>{16};
        Send(KeyMsg(9, false, modifiers));
        ASSERT_TRUE(PassUntil([] { return Keys().size() == 1; }));
        EXPECT_EQ(KEYEVENT_KEYDOWN, Keys()[0].key.type);
        EXPECT_EQ(0, m_log.CountContaining("Shift + Tab have been pressed"));
    }
}

TEST_F(GameLoopTest, ShiftTabAsksForTheMainViewOrHidesAllViews) {
    Start({"--advanced-features"});
    CreateBrowser();
    // The front end's page with its callback registered through the bridge.
    CefRefPtr<CefBrowser> browser = cefstub::testing::Browsers().front();
    cefstub::testing::Navigate(browser, m_client->StartUrl());
    std::vector<std::string> received;
    {
        cefstub::testing::RendererScope scope(browser);
        CefRefPtr<CefV8Value> callback = cefstub::testing::CreateScriptFunction(
            "onNative", [&](CefRefPtr<CefV8Value>, const CefV8ValueList& arguments, CefString&) {
                if (!arguments.empty() && arguments[0])
                    received.push_back(arguments[0]->GetStringValue().ToString());
                return CefRefPtr<CefV8Value>();
            });
        ASSERT_TRUE(
            cefstub::testing::CallWindowFunction(browser, "registerCallbackWithNative", {callback}).called);
    }
    ASSERT_TRUE(cefstub::testing::RunUntilIdle());
    received.clear();

    auto commandSent = [&](const std::string& command) {
        return PassUntil([&] {
            return !received.empty() && received.back().find("\"" + command + "\"") != std::string::npos;
        });
    };

    m_tick = kStartTick + 1000;
    Send(KeyMsg(9, false, {16}));
    EXPECT_TRUE(commandSent("ShowViewMain"));

    MakeInteractive();
    m_tick = kStartTick + 2000;
    Send(KeyMsg(9, false, {16}));
    EXPECT_TRUE(commandSent("HideAllViews"));
    EXPECT_EQ(2u, received.size());
    // The front end switches the state itself; the hot key does not.
    EXPECT_EQ(PROXY_STATE_INTERACTIVE, m_client->StateMachine()->getState());
    EXPECT_TRUE(Keys().empty());
}

// F12 asks the game for a screenshot only with both "advanced-features" and
// "startoverlay"; otherwise it is a key like any other.
// Shift+Tab with no browser for a front end to answer hides the overlay at
// once from shown or interactive; a discarded press and a press with a
// browser (the front end answers) change nothing.
TEST_F(GameLoopTest, ShiftTabWithoutABrowserHidesTheOverlay) {
    enum Browser { None, Closed, Open };
    const struct {
        const char* name;
        std::vector<ProxyControllerEvents> events;
        Browser browser;
        uint64_t tick;
        std::vector<std::string> journal;
        ProxyControllerState after;
    } cases[] = {
        {"interactive", {PROXY_EVENT_SET_INTERACTIVE}, None, kStartTick + 1000,
         {"render 0", "input 0", "notify false"}, PROXY_STATE_HIDDEN},
        {"interactive by a web page, the browser closed", {PROXY_EVENT_SHOW_WEB_PAGE}, Closed,
         kStartTick + 1000, {"render 0", "input 0", "notify false"}, PROXY_STATE_HIDDEN},
        {"shown", {PROXY_EVENT_SET_NON_INTERACTIVE}, None, kStartTick + 1000, {"render 0"}, PROXY_STATE_HIDDEN},
        {"hidden", {}, None, kStartTick + 1000, {}, PROXY_STATE_HIDDEN},
        {"discarded by the debounce", {PROXY_EVENT_SET_INTERACTIVE}, None, kStartTick + 99, {},
         PROXY_STATE_INTERACTIVE},
        {"with a browser", {PROXY_EVENT_SET_INTERACTIVE}, Open, kStartTick + 1000, {}, PROXY_STATE_INTERACTIVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_log.Clear();
        m_tick = kStartTick;
        Start({"--advanced-features"});
        statetest::Journal journal(*m_game);
        journal.SkipFrames();
        m_client->StateMachine()->SetServer(std::make_shared<statetest::JournalingServer>(journal));
        if (c.browser != None)
            CreateBrowser();
        if (c.browser == Closed) {
            Send(fakegame::Resize(400, 300));
            ASSERT_TRUE(PassUntil([] { return cefstub::testing::LiveBrowserCount() == 0; }));
        }
        for (ProxyControllerEvents event : c.events)
            m_client->StateMachine()->handleEvent(event);
        ASSERT_TRUE(journal.Sync());
        journal.Take();

        m_tick = c.tick;
        Send(KeyMsg(9, false, {16}));
        ASSERT_TRUE(PassUntil([&] { return m_log.CountContaining("Shift + Tab have been pressed") == 1; }));
        ASSERT_TRUE(journal.Sync());
        EXPECT_EQ(c.journal, journal.Take());
        EXPECT_EQ(c.after, m_client->StateMachine()->getState());
        EXPECT_TRUE(Keys().empty());
        m_client->StateMachine()->SetServer(nullptr);
    }
}

// A web page asked for before the first usable size: the browser that comes
// is focused once and takes the player's clicks.
TEST_F(GameLoopTest, BrowserMadeForAWebPageIsFocusedAndTakesClicks) {
    Start();
    m_client->StateMachine()->handleEvent(PROXY_EVENT_SHOW_WEB_PAGE);
    Send(fakegame::Resize(800, 600));
    ASSERT_TRUE(PassUntil([] { return cefstub::testing::Browsers().size() == 1; }));
    ASSERT_TRUE(cefstub::testing::RunUntilIdle());
    const auto focus = cefstub::testing::HostCalls(HostCall::SendFocusEvent);
    ASSERT_EQ(1u, focus.size());
    EXPECT_TRUE(focus[0].flag);

    Send(MouseMsg(513, 10, 20, 1));
    ASSERT_TRUE(PassUntil([] { return Clicks().size() == 1; }));
    EXPECT_EQ(10, Clicks()[0].mouse.x);
}

TEST_F(GameLoopTest, F12AsksForAScreenshotOnlyWithTheHelper) {
    const struct {
        bool advanced;
        bool startOverlay;  // set as the switch would (the launch is an end-to-end test)
        bool screenshot;
    } cases[] = {{true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.advanced ? "advanced" : "-") + (c.startOverlay ? " startoverlay" : " -"));
        TearDown();
        SetUp();
        Start(c.advanced ? std::vector<std::string>{"--advanced-features"} : std::vector<std::string>{});
        m_client->Settings().startOverlay = c.startOverlay;
        CreateBrowser();
        MakeInteractive();

        Send(KeyMsg(123, false));
        if (c.screenshot) {
            ASSERT_TRUE(PassUntil([&] { return m_game->CountOf(fakegame::kTakeScreenshot) == 1; }));
            EXPECT_TRUE(Keys().empty());
        } else {
            ASSERT_TRUE(PassUntil([] { return Keys().size() == 1; }));
            // Everything the overlay wrote before this marker has reached the game.
            ASSERT_TRUE(OverlayPipeSendNotificationPositionMsg(gamePipe, 7));
            ASSERT_TRUE(m_game->WaitFor(fakegame::kNotificationPosition, kTimeoutMs));
            EXPECT_EQ(0u, m_game->CountOf(fakegame::kTakeScreenshot));
        }
    }
}

TEST_F(GameLoopTest, ScreenshotNoticesAndKeyboardLayout) {
    Start();
    CreateBrowser();
    // A path outside ASCII is logged whole, as UTF-8.
    Send(fakegame::Text(fakegame::kScreenshotStarted, U"/shots/\u00e9t\u00e9.png"));
    Send(fakegame::ScreenshotResult(true, U"/shots/\u00e9t\u00e9.png"));
    Send(fakegame::ScreenshotResult(false, U""));
    Send(fakegame::KeyboardLayout(0x1122334455667788ull, 9));
    Send(fakegame::Resize(640, 480));
    ASSERT_TRUE(PassUntil([&] { return m_log.CountContaining("New overlay size: 640 x 480") == 1; }));
    EXPECT_EQ(1, m_log.CountContaining("Screenshot capture started at: '/shots/\xC3\xA9t\xC3\xA9.png'"));
    EXPECT_EQ(1, m_log.CountContaining("Screenshot saved at: '/shots/\xC3\xA9t\xC3\xA9.png'"));
    EXPECT_EQ(1, m_log.CountContaining("Failed to save screenshot at: ''"));
}

TEST_F(GameLoopTest, UnknownTypeIsLoggedOnceDroppedAndSleptOn) {
    Start();
    // A type only the overlay sends, with bytes after it in the same write.
    ASSERT_TRUE(m_game->SendRaw({2, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB}));
    ASSERT_TRUE(WaitUntil(
        [&] { return m_log.CountContaining("UNRECOGNISED TYPE") > 0 || m_client->ProcessGameMessages(); },
        kTimeoutMs, 0));
    EXPECT_EQ(1, m_log.CountContaining("PIPE MESSAGE RECEIVED OF UNRECOGNISED TYPE: 2"));
    EXPECT_EQ(0u, gamePipe.buffer.size());

    // The pass that met it reports nothing handled, so the loop sleeps; the
    // next message is read normally.
    Send(fakegame::Resize(640, 480));
    ASSERT_TRUE(PassUntil([&] { return m_log.CountContaining("New overlay size: 640 x 480") == 1; }));
    EXPECT_EQ(1, m_log.CountContaining("UNRECOGNISED TYPE"));
}

// A game that keeps writing after an unknown type: one call reads no more
// than the discard's bound and one chunk of it, however much is waiting.
TEST_F(GameLoopTest, UnknownTypeDiscardIsBoundedWhileTheGameKeepsWriting) {
    Start();
    const int capacity = 1 << 20;
    ASSERT_GE(fcntl(gamePipe.readFd, F_SETPIPE_SZ, capacity), capacity);
    const std::string self = "/proc/self/fd/" + std::to_string(gamePipe.readFd);
    const int writer = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    std::vector<uint8_t> bytes(capacity, 0xAA);
    bytes[0] = 2, bytes[1] = 0, bytes[2] = 0, bytes[3] = 0;  // an unknown type first
    ASSERT_EQ(capacity, write(writer, bytes.data(), bytes.size()));
    std::atomic<size_t> written{bytes.size()};
    std::atomic<bool> stop{false};
    std::thread more([&] {
        while (!stop) {
            const ssize_t count = write(writer, bytes.data() + 4, 4096);
            if (count > 0)
                written += static_cast<size_t>(count);
            else
                std::this_thread::yield();
        }
    });
    m_client->ProcessGameMessages();
    stop = true;
    more.join();

    int left = 0;
    ASSERT_EQ(0, ioctl(gamePipe.readFd, FIONREAD, &left));
    const size_t read = written - static_cast<size_t>(left) - gamePipe.buffer.size();
    EXPECT_GE(read, 64u * 1024u);
    EXPECT_LE(read, 4u + 64u * 1024u + 4096u);
    EXPECT_EQ(1, m_log.CountContaining("PIPE MESSAGE RECEIVED OF UNRECOGNISED TYPE: 2"));
    close(writer);
}

TEST_F(GameLoopTest, UnknownTypePassReportsIdle) {
    Start();
    ASSERT_TRUE(m_game->SendRaw({200, 0, 0, 0}));
    ASSERT_TRUE(WaitUntil([&] { return OverlayPipeIsDataAvailable(gamePipe, m_pid); }, kTimeoutMs, 0));
    EXPECT_FALSE(m_client->ProcessGameMessages());
    EXPECT_EQ(1, m_log.CountContaining("PIPE MESSAGE RECEIVED OF UNRECOGNISED TYPE: 200"));
}

// The drain's three ends, each alone, on resize messages all in the FIFO at
// once (12 bytes each): the count with the tick clock held, the time with
// every look at the clock 21 ms after the one before, and a stop raised by
// the first message's read. Each row lists the messages each call takes.
TEST_F(GameLoopTest, TheDrainEndsOnItsCountItsTimeOrAStop) {
    enum class Stop { None, Shutdown, Signal };
    const struct {
        const char* name;
        int messages;
        uint64_t msPerLook;
        Stop stop;
        std::vector<int> taken;
    } cases[] = {
        {"clock held", 300, 0, Stop::None, {256, 44}},
        {"21 ms a look", 3, 21, Stop::None, {1, 1, 1}},
        {"shutdown at the first read", 100, 0, Stop::Shutdown, {1, 99}},
        {"stop signal at the first read", 100, 0, Stop::Signal, {1, 99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Start();
        CreateBrowser();
        m_log.Clear();
        platform_osx::testing::SetTickClock([&] { return m_tick += c.msPerLook; });
        bool stopped = false;
        pipe_seams::SetRead([&](int fd, void* buffer, size_t size) {
            if (c.stop != Stop::None && !stopped) {
                stopped = true;
                if (c.stop == Stop::Shutdown)
                    m_client->Shutdown("test stop");
                else
                    raise(SIGTERM);
            }
            return read(fd, buffer, size);
        });
        std::vector<uint8_t> stream;
        for (int i = 0; i < c.messages; ++i) {
            std::vector<uint8_t> bytes;
            std::string error;
            ASSERT_TRUE(fakegame::Encode(fakegame::Resize(801 + i, 600), bytes, error)) << error;
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        ASSERT_EQ(12u * c.messages, stream.size());
        ASSERT_TRUE(m_game->SendRaw(stream)) << m_game->LastError();
        pollfd entry{gamePipe.readFd, POLLIN, 0};
        ASSERT_EQ(1, poll(&entry, 1, kTimeoutMs));

        std::vector<int> taken;
        for (size_t call = 0; call < c.taken.size(); ++call) {
            const int before = m_log.CountContaining("New overlay size: ");
            EXPECT_TRUE(m_client->ProcessGameMessages());
            taken.push_back(m_log.CountContaining("New overlay size: ") - before);
            m_client->ClearQuit();
            platform_osx::testing::ClearStopSignal();
        }
        pipe_seams::SetRead(nullptr);
        OSX_TakeWakeUps();
        EXPECT_EQ(c.taken, taken);
        EXPECT_FALSE(m_client->ProcessGameMessages());
        std::vector<std::string> sizes;
        for (const testsupport::LogLine& line : m_log.Lines())
            if (line.text.rfind("New overlay size: ", 0) == 0)
                sizes.push_back(line.text);
        ASSERT_EQ(static_cast<size_t>(c.messages), sizes.size());
        for (int i = 0; i < c.messages; ++i)
            EXPECT_EQ("New overlay size: " + std::to_string(801 + i) + " x 600", sizes[i]);
        platform_osx::testing::SetTickClock([this] { return m_tick.load(); });
    }
}

// Game messages with random contents (any code, key, key states, size, text),
// now and then noise or a header with a body of the wrong length, then the
// game's end closed: the dispatch must survive all of it and go idle once the
// stream is used up.
class RandomGameBytesTest : public GameLoopTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RandomGameBytesTest, AreSurvived) {
    Start();
    CreateBrowser();
    MakeInteractive();

    std::mt19937 random(GetParam());
    auto any = [&] { return static_cast<int32_t>(random()); };
    auto small = [&](int32_t limit) { return static_cast<int32_t>(random() % limit) - limit / 4; };
    auto text = [&] {
        std::u32string value(random() % 40, U'a');
        for (char32_t& c : value)
            c = static_cast<char32_t>(random() % 2 ? random() % 0x80 : random() % 0x110000);
        return value;
    };

    std::vector<uint8_t> stream;  // at most about 40 KiB: it fits in the FIFO unread
    for (int count = 0; count < 60 && stream.size() < 40000; ++count) {
        fakegame::Message message;
        switch (random() % 8) {
            case 0:
            case 1:
                message = fakegame::Mouse(random() % 2 ? 512 + random() % 12 : random(), small(2000),
                                          small(2000), any(), small(8));
                for (uint8_t& key : message.keys)
                    key = static_cast<uint8_t>(random() % 3 == 0 ? random() : 0);
                break;
            case 2:
            case 3:
                message = fakegame::Keyboard(random() % 3 ? random() % 256 : random(), any());
                for (uint8_t& key : message.keys)
                    key = static_cast<uint8_t>(random() % 3 == 0 ? random() : 0);
                break;
            case 4:
                message =
                    fakegame::Resize(random() % 2 ? small(4000) : any(), random() % 2 ? small(3000) : any());
                break;
            case 5:
                message = random() % 2 ? fakegame::Text(fakegame::kScreenshotStarted, text())
                                       : fakegame::ScreenshotResult(random() % 2, text());
                break;
            case 6:
                message = fakegame::KeyboardLayout((static_cast<uint64_t>(random()) << 32) | random(),
                                                   static_cast<uint8_t>(random()));
                break;
            default: {
                // A known type whose body is cut short or runs on, or plain noise.
                const uint32_t types[] = {3, 4, 5, 8, 9, 11, static_cast<uint32_t>(random())};
                const uint32_t type = types[random() % 7];
                for (int i = 0; i < 4; ++i)
                    stream.push_back(static_cast<uint8_t>(type >> (8 * i)));
                const size_t length = random() % 600;
                for (size_t i = 0; i < length; ++i)
                    stream.push_back(static_cast<uint8_t>(random()));
                continue;
            }
        }
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(fakegame::Encode(message, bytes, error)) << error;
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(m_game->SendRaw(stream)) << m_game->LastError();
    m_game->CloseWriteEnd();

    // Used up when several passes in a row find nothing to read. A pass
    // takes a message or drops bytes, so the stream bounds the passes;
    // their time is the paints' at the sizes asked for, the machine's.
    constexpr int kMaxPasses = 2000;
    int idle = 0;
    int passes = 0;
    while (!(idle >= 3 && gamePipe.buffer.size() == 0) && passes < kMaxPasses) {
        idle = Pass() ? 0 : idle + 1;
        ++passes;
    }
    EXPECT_LT(passes, kMaxPasses);
    EXPECT_FALSE(m_client->IsQuitRequested());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomGameBytesTest, ::testing::Range(1u, 9u));

TEST_F(GameLoopTest, FixedTokenAndItsExpiryWithoutTheDesktopClient) {
    for (bool withToken : {true, false}) {
        SCOPED_TRACE(withToken);
        TearDown();
        SetUp();
        m_log.Clear();
        Start(withToken ? std::vector<std::string>{"--access-token=fixed-token-1", "--test-environment"}
                        : std::vector<std::string>{"--test-environment"});
        javascript::RequestRegister* requests = m_client->Register();
        ASSERT_NE(nullptr, requests);
        EXPECT_EQ(1, m_log.CountContaining("Creating RequestRegister for test.morvia.zubworks.com"));
        EXPECT_EQ(withToken ? 1 : 0, m_log.CountContaining("Use fixed access-token"));

        const std::string url = "https://test.morvia.zubworks.com/app";
        std::string token = "unset";
        ASSERT_TRUE(requests->handleSendRequest(url, token));
        EXPECT_EQ(withToken ? "fixed-token-1" : "", token);

        // A page refused with 401 ends the process: the token cannot be renewed.
        EXPECT_FALSE(m_client->IsQuitRequested());
        std::string firstUrl;
        EXPECT_FALSE(requests->handleRequestStatus(url, "", firstUrl, 401));
        EXPECT_TRUE(m_client->IsQuitRequested());
        EXPECT_EQ(1, m_log.CountContaining("Shutdown called with reason: Access token expired"));
    }
}

TEST_F(GameLoopTest, FrameworkThatFailsToInitialiseStopsStartUp) {
    cefstub::testing::SetInitializeFails(true);
    m_client.reset(new TestClient());
    testsupport::Argv argv("MorviaOverlay",
                           {"--no-server", "--game-id=1", "--attached-pid=" + std::to_string(m_pid),
                            "--log-dir=" + m_dir.GetPath()});
    ZUBClientInitParamsOSX params;
    params.argc = argv.argc();
    params.argv = argv.argv();
    EXPECT_EQ(ErrorCode::FailedToInitCEF, m_client->Init(params));
    EXPECT_EQ(0, m_log.CountContaining("Creating morvia pipes"));
}

// Stops the loop from inside the pump's turn, as a desktop-client event would.
class StopOnTurn : public zub::IDataProcessor {
public:
    explicit StopOnTurn(ZUBClientNonSpecialized& client) : m_client(client) {}
    void ProcessData() override {
        ++turns;
        m_client.Shutdown("test stop");
    }
    int turns = 0;

private:
    ZUBClientNonSpecialized& m_client;
};

TEST_F(GameLoopTest, StopDuringAPassEndsTheLoopAfterThePumpsTurn) {
    Start();
    setenv("MORVIA_REMOTE_LOG_HOST", "127.0.0.1", 1);
    ASSERT_TRUE(morvia::overlay::OverlayApplication::GetMutableInstance());
    StopOnTurn stop(*m_client);
    m_client->Pump().RegisterDataProcessor(&stop);
    EXPECT_EQ(0, m_client->MainLoop());
    m_client->Pump().UnregisterDataProcessor(&stop);
    EXPECT_EQ(1, stop.turns);
    EXPECT_EQ(1, m_log.CountContaining("Shutdown called with reason: test stop"));
    EXPECT_EQ(1, m_log.CountContaining("Entering main loop"));
    EXPECT_EQ(1, m_log.CountContaining("Exiting main loop"));
    EXPECT_EQ(0, m_log.CountContaining("CommunicationService has disconnected"));
    // The application object goes with the loop.
    EXPECT_EQ(nullptr, morvia::overlay::OverlayApplication::instance);
}

// The main loop with the desktop-client link over a real FIFO pair and its
// real idle wait. The idle wait's polls go through the pipe's poll seam,
// which counts the ones that ran out of time; a wait that should have ended
// on the link's bytes, its room or a wake-up and ran out instead is a lost
// wake-up.
class IdleWaitTest : public GameLoopTest {
protected:
    void SetUp() override {
        GameLoopTest::SetUp();
        setenv("MORVIA_REMOTE_LOG_HOST", "127.0.0.1", 1);
        pipe_seams::SetPoll([this](pollfd* entries, nfds_t count, int timeoutMs) {
            const bool idle = m_client && m_client->inIdleWait;
            if (idle)
                ++idlePolls;
            if (idle && beforeIdlePoll)
                beforeIdlePoll();
            const int ready = poll(entries, count, timeoutMs);
            if (idle && ready == 0 && counting())
                ++timedOut;
            if (!idle && ready == 0 && timeoutMs != 0)
                ++otherWaits;
            return ready;
        });
    }
    void TearDown() override {
        pipe_seams::SetPoll(nullptr);
        GameLoopTest::TearDown();
    }

    // Start-up as usual, then the link to the simulated desktop client.
    void StartWithDesktopClient() {
        Start();
        fake.reset(new fakeclient::FakeDesktopClient(m_pid));
        ASSERT_TRUE(fake->CreateFifos()) << fake->LastError();
        ASSERT_TRUE(m_client->OpenDesktopLink(root, listener));
        ASSERT_TRUE(fake->WaitForOverlay(kTimeoutMs)) << fake->LastError();
    }

    // Runs the main loop until done() holds at the start of a pass, or for
    // at most maxPasses passes; the passes it took.
    int RunUntil(const std::function<bool()>& done, int maxPasses = 200) {
        m_client->passes = 0;
        m_client->ClearQuit();
        m_client->onPass = [&, maxPasses] { return done() || m_client->passes > maxPasses; };
        m_client->MainLoop();
        m_client->onPass = nullptr;
        return m_client->passes;
    }

    static fakeclient::Outgoing Topic(int i) {
        fakeclient::Outgoing topic;
        topic.sort = 2;
        topic.type = 5;
        topic.content = {{"topic", "chat"}, {"content", "message " + std::to_string(i)}};
        return topic;
    }

    std::shared_ptr<testsupport::RecordingLoggerRoot> root = std::make_shared<testsupport::RecordingLoggerRoot>();
    std::shared_ptr<testsupport::RecordingOverlayServerListener> listener =
        std::make_shared<testsupport::RecordingOverlayServerListener>();
    std::unique_ptr<fakeclient::FakeDesktopClient> fake;
    std::function<void()> beforeIdlePoll;
    std::function<bool()> counting = [] { return false; };
    int timedOut = 0;
    int idlePolls = 0;
    int otherWaits = 0;  // game-pipe waits run out outside the idle wait
};

// The desktop client's FIFO pair with a raw peer that reads and writes only
// when the test says; the overlay's side opened on it.
class RawDesktopPeer {
public:
    explicit RawDesktopPeer(uint32_t pid) : m_base(fakeclient::PipeBaseName(pid)) {
        Remove();
        if (mkfifo((m_base + ".pull").c_str(), 0600) == 0 && mkfifo((m_base + ".push").c_str(), 0600) == 0)
            m_read = open((m_base + ".pull").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~RawDesktopPeer() {
        if (m_read >= 0)
            close(m_read);
        if (m_write >= 0)
            close(m_write);
        Remove();
    }
    // After the overlay has opened its side.
    bool OpenWriteSide() {
        m_write = open((m_base + ".push").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return m_read >= 0 && m_write >= 0;
    }
    // Reads whatever the FIFO holds; the bytes taken so far.
    size_t Drain() {
        ssize_t n;
        while ((n = read(m_read, m_chunk.data(), m_chunk.size())) > 0)
            taken += static_cast<size_t>(n);
        return taken;
    }
    bool Write(const std::string& bytes) {
        return write(m_write, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void CloseWriteSide() {
        close(m_write);
        m_write = -1;
    }
    size_t taken = 0;

private:
    void Remove() {
        for (const char* suffix : {".lock", ".pull", ".push"})
            unlink((m_base + suffix).c_str());
    }
    std::string m_base;
    int m_read = -1;
    int m_write = -1;
    std::vector<char> m_chunk = std::vector<char>(1 << 20);
};

TEST_F(IdleWaitTest, TheGameCheckAndTheDrainNeverWaitForAMessageNotSent) {
    Start();
    CreateBrowser();
    MakeInteractive();
    otherWaits = 0;
    EXPECT_FALSE(m_client->ProcessGameMessages());  // a quiet pipe: a look, no wait
    EXPECT_EQ(0, otherWaits);

    Send(MouseMsg(512, 10, 20, 1));
    Send(MouseMsg(512, 11, 21, 2));
    pollfd entry{gamePipe.readFd, POLLIN, 0};
    ASSERT_EQ(1, poll(&entry, 1, kTimeoutMs));
    EXPECT_TRUE(m_client->ProcessGameMessages());
    EXPECT_EQ(2u, cefstub::testing::HostCalls(HostCall::SendMouseMoveEvent).size());
    // Both were there; after them the drain ends without waiting for a third.
    EXPECT_EQ(0, otherWaits);
}

TEST_F(IdleWaitTest, ALoneDesktopMessageEndsThePassesWait) {
    StartWithDesktopClient();
    // A few quiet passes first: each idle wait runs out, as it should.
    RunUntil([] { return false; }, 3);
    const int quietWaits = m_client->waits;
    EXPECT_GE(quietWaits, 3);

    bool sent = false;
    counting = [&] { return sent && listener->events.empty(); };
    int sentInPass = 0;
    const int passes = RunUntil([&] {
        if (!sent && m_client->passes == 2) {
            EXPECT_TRUE(fake->Send(Topic(1))) << fake->LastError();
            sent = true;
            sentInPass = m_client->passes;
        }
        return !listener->events.empty();
    });
    ASSERT_EQ(1u, listener->events.size()) << m_log.Dump();
    EXPECT_EQ("OnPusherMessageReceived", listener->events[0].name);
    // Handled in the pass it arrived in, by the wait's end, not its time-out.
    EXPECT_EQ(sentInPass + 1, passes);
    EXPECT_EQ(0, timedOut);
}

// The game's pipe is watched too: a mouse message written while a quiet
// pass waits ends the wait and reaches the browser in that pass.
TEST_F(IdleWaitTest, ALoneGameMessageEndsThePassesWait) {
    Start();
    CreateBrowser();
    MakeInteractive();
    RunUntil([] { return false; }, 3);
    EXPECT_GE(m_client->waits, 3);

    const auto moves = [] { return cefstub::testing::HostCalls(HostCall::SendMouseMoveEvent).size(); };
    int sentInPass = 0;
    beforeIdlePoll = [&] {
        if (sentInPass == 0 && m_client->passes >= 2) {
            Send(MouseMsg(512, 10, 20, 1));
            sentInPass = m_client->passes;
        }
    };
    counting = [&] { return sentInPass != 0 && moves() == 0; };
    const int passes = RunUntil([&] { return moves() != 0; });
    ASSERT_EQ(1u, moves()) << m_log.Dump();
    EXPECT_EQ(sentInPass + 1, passes);
    EXPECT_EQ(0, timedOut);
}

TEST_F(IdleWaitTest, HundredsOfQueuedFramesAreHandledWithoutWaitingOut) {
    StartWithDesktopClient();
    constexpr int kFrames = 300;
    bool sent = false;
    counting = [&] { return sent && listener->events.size() < static_cast<size_t>(kFrames); };
    int sentInPass = 0;
    const int passes = RunUntil([&] {
        if (!sent && m_client->passes == 2) {
            // One write: every frame is in the link's buffer after one read,
            // and the connection's turns take them 64 at a time.
            fake->CoalesceNext(kFrames);
            for (int i = 0; i < kFrames; ++i)
                EXPECT_TRUE(fake->Send(Topic(i))) << fake->LastError();
            sent = true;
            sentInPass = m_client->passes;
        }
        return listener->events.size() >= static_cast<size_t>(kFrames);
    }, 2 * kFrames);  // a turn hands out a frame at the least
    ASSERT_EQ(static_cast<size_t>(kFrames), listener->events.size()) << m_log.Dump();
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ("message " + std::to_string(i), listener->events[i].args.at(1));
    // A turn a pass, each woken at once: the turns that ended on a bound
    // with frames left (64 frames, or the turn's time on a slow machine)
    // and the one that took the rest.
    int boundEnds = 0;
    for (const std::string& line : root->GetTexts())
        boundEnds += line.rfind("The turn ends on its ", 0) == 0 ? 1 : 0;
    EXPECT_GE(boundEnds, kFrames / static_cast<int>(zub::ZubPbConnection::kMaxFramesPerPass));
    EXPECT_LE(passes - sentInPass, boundEnds + 1);
    EXPECT_EQ(0, timedOut);
}

TEST_F(IdleWaitTest, ABlockedDesktopWriteEndsTheWaitWhenItGetsRoom) {
    Start();
    // The overlay's 512 KiB request fills the FIFO; the peer drains it just
    // before each idle wait.
    RawDesktopPeer peer(m_pid);
    ASSERT_TRUE(m_client->OpenDesktopLink(root, listener));
    ASSERT_TRUE(peer.OpenWriteSide());
    constexpr size_t kData = 512 * 1024;
    beforeIdlePoll = [&] { peer.Drain(); };
    bool queued = false;
    counting = [&] { return queued && peer.taken < kData; };
    const int passes = RunUntil([&] {
        if (!queued) {
            m_client->Server()->SendOverlayToClientRequest(std::string(kData, 'x'), 1);
            queued = true;
        }
        return peer.taken > kData;
    });
    EXPECT_GT(peer.taken, kData);
    // The FIFO holds 64 KiB: a pass per 64 KiB or so, each wait ended by
    // the room the peer made (the first by the wake-up of the first bytes
    // queued, before the write side is open).
    EXPECT_LE(passes, 40);
    EXPECT_EQ(0, timedOut);
    m_client.reset();
}

// With 4 MiB waiting for a peer that takes nothing, the link reads nothing:
// the peer's unread bytes must not end every wait at once.
TEST_F(IdleWaitTest, APausedReadLeavesTheWaitToRunOut) {
    Start();
    RawDesktopPeer peer(m_pid);
    ASSERT_TRUE(m_client->OpenDesktopLink(root, listener));
    ASSERT_TRUE(peer.OpenWriteSide());
    m_client->Server()->SendOverlayToClientRequest(std::string(5 * 1024 * 1024, 'x'), 1);
    RunUntil([] { return false; }, 2);  // the FIFO fills; the rest waits
    ASSERT_TRUE(peer.Write("bytes the overlay leaves unread"));
    counting = [] { return true; };
    m_client->waits = 0;
    RunUntil([] { return false; }, 5);
    EXPECT_GE(m_client->waits, 5);
    EXPECT_GE(timedOut, m_client->waits);
    m_client.reset();
}

// A game end that is closed reads as ready at once: the wait sleeps the rest
// of its time on the other sources instead of ending every pass at once.
TEST_F(IdleWaitTest, AClosedGameEndStillLetsTheWaitRunOut) {
    Start();
    m_game->CloseWriteEnd();
    // Wake-ups already pending (start-up's, or an earlier test's in the same
    // process) end the first waits: let them pass before counting.
    RunUntil([] { return false; }, 2);
    m_client->waits = 0;
    counting = [] { return true; };
    RunUntil([] { return false; }, 5);
    EXPECT_GE(m_client->waits, 5);
    EXPECT_GE(timedOut, m_client->waits);
}

// A framework task that records the pass it ran in and the idle polls so
// far; with a follower, it posts that one from its own run (on the loop's
// thread).
class PassNoteTask : public CefTask {
public:
    PassNoteTask(const int* passes, const int* polls, std::pair<int, int>* noted,
                 CefRefPtr<CefTask> follower = nullptr)
        : m_passes(passes), m_polls(polls), m_noted(noted), m_follower(follower) {}
    void Execute() override {
        *m_noted = {*m_passes, *m_polls};
        if (m_follower)
            CefPostTask(TID_UI, m_follower);
    }

private:
    const int* m_passes;
    const int* m_polls;
    std::pair<int, int>* m_noted;
    CefRefPtr<CefTask> m_follower;
    IMPLEMENT_REFCOUNTING(PassNoteTask);
};

// Work posted for the framework ends the idle wait after the pass that
// posted it. Posted by the loop's own thread, the wait ends before its
// poll (no system call); posted by another thread while the loop waits,
// the wake-up pipe ends that poll.
TEST_F(IdleWaitTest, PostedWorkRunsInTheNextPassWithoutTheWaitRunningOut) {
    Start();
    RunUntil([] { return false; }, 3);
    for (const bool fromTheLoop : {true, false}) {
        SCOPED_TRACE(fromTheLoop ? "posted by the loop's thread" : "posted by another thread");
        std::pair<int, int> posted{0, 0};  // pass, idle polls before it
        std::pair<int, int> ran{0, 0};
        std::thread poster;
        CefRefPtr<CefTask> task = new PassNoteTask(&m_client->passes, &idlePolls, &ran);
        if (fromTheLoop) {
            ASSERT_TRUE(CefPostTask(TID_UI, new PassNoteTask(&m_client->passes, &idlePolls, &posted, task)));
        } else {
            beforeIdlePoll = [&] {
                if (!poster.joinable() && m_client->passes >= 2) {
                    posted = {m_client->passes, idlePolls - 1};  // this poll not yet
                    poster = std::thread([&] { CefPostTask(TID_UI, task); });
                }
            };
        }
        counting = [&] { return posted.first != 0 && ran.first == 0; };
        timedOut = 0;
        RunUntil([&] { return ran.first != 0; });
        beforeIdlePoll = nullptr;
        if (poster.joinable())
            poster.join();
        ASSERT_NE(0, ran.first) << m_log.Dump();
        EXPECT_EQ(posted.first + 1, ran.first);
        EXPECT_EQ(0, timedOut);
        // The loop's own request is a flag its wait looks at; another
        // thread's is the one poll's wake-up.
        EXPECT_EQ(fromTheLoop ? 0 : 1, ran.second - posted.second);
    }
}

// The closes that no read announces wake the pump: neither waits for an
// idle wait to run out. The peer takes nothing, so the FIFO fills and the
// pending write never ends a wait; cause runs at the start of a pass.
class CloseWakeTest : public IdleWaitTest {
protected:
    void ExpectTheCloseWithoutAWaitRunningOut(const std::function<void(RawDesktopPeer&)>& cause) {
        Start();
        RawDesktopPeer peer(m_pid);
        ASSERT_TRUE(m_client->OpenDesktopLink(root, listener));
        ASSERT_TRUE(peer.OpenWriteSide());
        m_client->Server()->SendOverlayToClientRequest(std::string(1u << 20, 'x'), 1);
        RunUntil([] { return false; }, 3);
        bool caused = false;
        const auto closed = [&] {
            for (const auto& event : listener->events)
                if (event.name == "OnCommunicationServiceConnectionClose")
                    return true;
            return false;
        };
        counting = [&] { return caused && !closed(); };
        RunUntil([&] {
            if (!caused) {
                cause(peer);
                caused = true;
            }
            return closed();
        });
        EXPECT_TRUE(closed());
        EXPECT_EQ(0, timedOut);
        m_client.reset();
    }
};

TEST_F(CloseWakeTest, AnEndFoundAfterAFullRead) {
    ExpectTheCloseWithoutAWaitRunningOut([](RawDesktopPeer& peer) {
        // The first 64 KiB of a frame, all the FIFO holds, then the end: a
        // full read, then the end, left for the pass after the listener's.
        zub::protocols::pb::Header header;
        header.set_sort(2);
        header.set_type(5);
        header.set_size(100000);
        std::string bytes;
        ASSERT_TRUE(zub::ZubPbWire::EncodeFrameHead(header, 100000, bytes));
        bytes.resize(65536, 'x');
        ASSERT_TRUE(peer.Write(bytes));
        peer.CloseWriteSide();
    });
}

TEST_F(CloseWakeTest, ASendPastTheOutgoingBound) {
    ExpectTheCloseWithoutAWaitRunningOut([this](RawDesktopPeer&) {
        for (unsigned i = 0; i < 5; ++i)
            m_client->Server()->SendOverlayToClientRequest(std::string(15u << 20, 'x'), 2 + i);
    });
    EXPECT_TRUE(root->Contains("would pass the bound of 67108864 bytes")) << testing::PrintToString(root->GetTexts(zub::LogLevel::ERROR));
}

TEST_F(GameLoopTest, MultiThreadedMessageLoopRefusesToRun) {
    Start({"--multi-threaded-message-loop"});
    EXPECT_EQ(1, cefstub::testing::InitializedSettings().multi_threaded_message_loop);
    setenv("MORVIA_REMOTE_LOG_HOST", "127.0.0.1", 1);
    ASSERT_TRUE(morvia::overlay::OverlayApplication::GetMutableInstance());
    EXPECT_EQ(0, m_client->MainLoop());
    EXPECT_EQ(nullptr, morvia::overlay::OverlayApplication::instance);
    EXPECT_EQ(1, m_log.CountContaining("multi threaded message loop not implemented"));
    EXPECT_EQ(0, m_log.CountContaining("Exiting main loop"));
}

TEST(ModifierTest, KeyStatesToFlags) {
    ZUBClientOSX client;
    struct Case {
        int key;
        uint8_t value;
        uint32_t flag;
    };
    const std::vector<Case> cases = {
        {20, 0x01, 1}, {20, 0x80, 0}, {16, 0x80, 2}, {16, 0x7F, 0},    {17, 0x80, 4},  {18, 0x80, 8},
        {1, 0x80, 16}, {4, 0x80, 32}, {2, 0x80, 64}, {144, 0x01, 256}, {144, 0x80, 0}, {91, 0x80, 0},
    };
    for (const Case& c : cases) {
        uint8_t keys[256] = {};
        keys[c.key] = c.value;
        EXPECT_EQ(c.flag, client.GetCefMouseModifiers(keys)) << c.key;
        EXPECT_EQ(c.flag, client.GetCefKeyboardModifiers(65, 0, keys)) << c.key;
        EXPECT_EQ((c.value & 0x80) != 0, client.IsKeyDown(keys, c.key)) << c.key;
    }
}

TEST(FrameworkSettingsTest, FilledFromTheSwitches) {
    struct Case {
        std::vector<const char*> argv;
        int multiThreaded;
        std::string cachePath;
    };
    const std::vector<Case> cases = {
        {{"MorviaOverlay", "--type=gpu"}, 0, ""},
        {{"MorviaOverlay", "--type=gpu", "--multi-threaded-message-loop", "--cache-path=/c"}, 1, "/c"},
    };
    for (const Case& c : cases) {
        CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
        line->InitFromArgv(static_cast<int>(c.argv.size()), c.argv.data());
        class Client : public ZUBClientOSX {
        public:
            CommandLineSettings& Settings() { return m_settings; }
        } client;
        ASSERT_EQ(ErrorCode::Success, client.Settings().InitFromCommandLine(line));
        CefSettings settings;
        client.FillCEFSettings(settings);
        EXPECT_EQ(1, settings.windowless_rendering_enabled);
        EXPECT_EQ(c.multiThreaded, settings.multi_threaded_message_loop);
        EXPECT_EQ(c.cachePath, CefString(&settings.cache_path).ToString());
        EXPECT_EQ("ZUBMorviaOverlay/1.0", CefString(&settings.user_agent).ToString());
        EXPECT_EQ(0, settings.remote_debugging_port);
        EXPECT_EQ(0, settings.ignore_certificate_errors);
    }
}

}  // namespace
