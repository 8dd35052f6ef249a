/*
 * Checks a state machine with hidden, shown and interactive states against a table of events,
 * expected messages and resulting states. The fixture brings up a stub browser and a FIFO pair to
 * a fake game, and a journal gathers focus changes, game messages and session notifications into
 * one ordered list. Each table row runs on a new controller, once with a session and once without.
 * The browser and pipe are shared by those controllers, so each run drains the journal and returns
 * to hidden before the next.
 */
#include "MorviaOverlay/state/ProxyController.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/browser/client_handler.h"
#include "common/pipe/game_pipe.h"
#include "platform/browser/browser_framework.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"
#include "tests/MorviaOverlay/state/StateJournal.h"
#include "tools/fake-game/FakeGame.h"

namespace {

namespace driver = cefstub::testing;
using statetest::Journal;
using statetest::JournalingServer;

const int WAIT_MS = 5000;

class ProxyControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a FIFO whose reader has closed raises SIGPIPE, which by default kills the
        // process. When it is ignored, the write fails with an error instead.
        signal(SIGPIPE, SIG_IGN);
        // The browser first: its first paints find no game pipe yet.
        driver::Reset();
        CefSettings settings;
        settings.windowless_rendering_enabled = 1;
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        m_client = new ClientHandler();
        m_client->createBrowser();
        ASSERT_TRUE(driver::RunUntilIdle());
        ASSERT_TRUE(m_client->GetBrowser());
        // Drops the host calls made while the browser started, so that they are not mistaken for
        // the effects of an event.
        driver::ClearHostCalls();

        ConnectGamePipe();
    }

    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, so the client may not have been
        // created yet.
        if (m_client) {
            m_client->CloseAllBrowsers(true);
            driver::RunUntilIdle();
        }
        m_client = nullptr;
        driver::Reset();
        m_game.Close();
        OverlayPipeDisconnectServer(gamePipe);
    }

    // The overlay's side of the FIFO pair, opened as start-up opens it but
    // without its unbounded wait, so a game side that fails to come cannot
    // hang the test.
    void ConnectGamePipe() {
        // Leftover FIFOs of the same name would make mkfifo fail.
        m_game.RemoveStaleFifos();
        ASSERT_EQ(0, mkfifo(m_game.PullName().c_str(), 0600));
        ASSERT_EQ(0, mkfifo(m_game.PushName().c_str(), 0600));
        gamePipe.pid = m_pid;
        // A non-blocking open for reading succeeds at once, even when no writer has the FIFO open.
        gamePipe.readFd = open(m_game.PullName().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(gamePipe.readFd, 0);
        ASSERT_TRUE(m_game.Connect(WAIT_MS)) << m_game.LastError();
        // A non-blocking open for writing fails unless a reader already has the FIFO open, so this
        // must come after the game has connected.
        gamePipe.writeFd = open(m_game.PushName().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(gamePipe.writeFd, 0);
        // Only the open had to be non-blocking. With the flag cleared, a write to a full FIFO
        // waits for space instead of failing.
        fcntl(gamePipe.writeFd, F_SETFL, fcntl(gamePipe.writeFd, F_GETFL) & ~O_NONBLOCK);
    }

    // The order of these members matters: m_game is initialised from m_pid and m_journal from
    // m_game.
    const uint32_t m_pid = static_cast<uint32_t>(getpid());
    fakegame::FakeGame m_game{m_pid};
    Journal m_journal{m_game};
    CefRefPtr<ClientHandler> m_client;
};

// One row of the table: send the before events to a new controller, discard what they caused, then
// send event and compare the journal and the state.
struct Transition {
    std::vector<ProxyControllerEvents> before;  // how the start state is reached
    ProxyControllerEvents event;
    std::vector<std::string> journal;  // with a session
    ProxyControllerState after;
};

const ProxyControllerEvents E0 = PROXY_EVENT_ACHIEVEMENT_UNLOCKED;
const ProxyControllerEvents E1 = PROXY_EVENT_VIEW_READY_TO_HIDE;
const ProxyControllerEvents E2 = PROXY_EVENT_SHOW_WEB_PAGE;
const ProxyControllerEvents E3 = PROXY_EVENT_SET_TRANSPARENT;
const ProxyControllerEvents E4 = PROXY_EVENT_SET_NON_INTERACTIVE;
const ProxyControllerEvents E5 = PROXY_EVENT_SET_INTERACTIVE;

// Start states are named by the events that lead to them from a new controller, which begins
// hidden. Shown and interactive can each be reached in two ways, and both must then behave alike.
const std::vector<ProxyControllerEvents> HIDDEN = {};
const std::vector<ProxyControllerEvents> SHOWN = {E4};
const std::vector<ProxyControllerEvents> SHOWN_BY_ACHIEVEMENT = {E0};
const std::vector<ProxyControllerEvents> INTERACTIVE = {E5};
const std::vector<ProxyControllerEvents> INTERACTIVE_BY_WEB_PAGE = {E2};

const std::vector<std::string> NOTHING = {};
const std::vector<std::string> SHOW = {"focus on", "render 1"};
const std::vector<std::string> HIDE = {"focus off", "render 0"};
const std::vector<std::string> TAKE_INPUT = {"input 1", "notify true"};
const std::vector<std::string> DROP_INPUT = {"input 0", "notify false"};
// Going straight from hidden to interactive sends the two steps in sequence: the overlay is shown
// before it takes input.
const std::vector<std::string> SHOW_AND_TAKE_INPUT = {"focus on", "render 1", "input 1", "notify true"};
// On the way back the overlay is hidden first and input is dropped afterwards, so this is not the
// reverse of the showing order.
const std::vector<std::string> HIDE_AND_DROP_INPUT = {"focus off", "render 0", "input 0", "notify false"};

// Covers all 18 pairs of three states and six events, plus four rows that start from the
// alternative routes. For example, SET_NON_INTERACTIVE in the interactive state drops input and
// sends "input 0" and "notify false", but no focus or render message, because the overlay stays
// visible.
const Transition TRANSITIONS[] = {
    {HIDDEN, E0, SHOW, PROXY_STATE_SHOWN},
    {HIDDEN, E1, NOTHING, PROXY_STATE_HIDDEN},
    {HIDDEN, E2, SHOW_AND_TAKE_INPUT, PROXY_STATE_INTERACTIVE},
    {HIDDEN, E3, NOTHING, PROXY_STATE_HIDDEN},
    {HIDDEN, E4, SHOW, PROXY_STATE_SHOWN},
    {HIDDEN, E5, SHOW_AND_TAKE_INPUT, PROXY_STATE_INTERACTIVE},

    {SHOWN, E0, NOTHING, PROXY_STATE_SHOWN},
    {SHOWN, E1, HIDE, PROXY_STATE_HIDDEN},
    {SHOWN, E2, TAKE_INPUT, PROXY_STATE_INTERACTIVE},
    {SHOWN, E3, HIDE, PROXY_STATE_HIDDEN},
    {SHOWN, E4, NOTHING, PROXY_STATE_SHOWN},
    {SHOWN, E5, TAKE_INPUT, PROXY_STATE_INTERACTIVE},
    {SHOWN_BY_ACHIEVEMENT, E2, TAKE_INPUT, PROXY_STATE_INTERACTIVE},
    {SHOWN_BY_ACHIEVEMENT, E1, HIDE, PROXY_STATE_HIDDEN},

    {INTERACTIVE, E0, NOTHING, PROXY_STATE_INTERACTIVE},
    {INTERACTIVE, E1, HIDE_AND_DROP_INPUT, PROXY_STATE_HIDDEN},
    {INTERACTIVE, E2, NOTHING, PROXY_STATE_INTERACTIVE},
    {INTERACTIVE, E3, HIDE_AND_DROP_INPUT, PROXY_STATE_HIDDEN},
    {INTERACTIVE, E4, DROP_INPUT, PROXY_STATE_SHOWN},
    {INTERACTIVE, E5, NOTHING, PROXY_STATE_INTERACTIVE},
    {INTERACTIVE_BY_WEB_PAGE, E4, DROP_INPUT, PROXY_STATE_SHOWN},
    {INTERACTIVE_BY_WEB_PAGE, E3, HIDE_AND_DROP_INPUT, PROXY_STATE_HIDDEN},
};

std::string EventName(ProxyControllerEvents event) {
    switch (event) {
        case PROXY_EVENT_ACHIEVEMENT_UNLOCKED:
            return "ACHIEVEMENT_UNLOCKED";
        case PROXY_EVENT_VIEW_READY_TO_HIDE:
            return "VIEW_READY_TO_HIDE";
        case PROXY_EVENT_SHOW_WEB_PAGE:
            return "SHOW_WEB_PAGE";
        case PROXY_EVENT_SET_TRANSPARENT:
            return "SET_TRANSPARENT";
        case PROXY_EVENT_SET_NON_INTERACTIVE:
            return "SET_NON_INTERACTIVE";
        case PROXY_EVENT_SET_INTERACTIVE:
            return "SET_INTERACTIVE";
    }
    // Reached for values outside the cases above, so that a trace still shows the number.
    return "event " + std::to_string(event);
}

// Builds the trace label: a shown start followed by E5 gives "SET_NON_INTERACTIVE, then
// SET_INTERACTIVE".
std::string Name(const Transition& t) {
    std::string name;
    for (ProxyControllerEvents e : t.before)
        name += EventName(e) + ", ";
    return name + "then " + EventName(t.event);
}

// Both flags follow from the state: hidden has neither, shown has only renderActive, and
// interactive has both.
void ExpectFlagsOf(ProxyControllerState state, const ProxyController& controller) {
    EXPECT_EQ(state, controller.getState());
    EXPECT_EQ(state != PROXY_STATE_HIDDEN, controller.getDataset().renderActive);
    EXPECT_EQ(state == PROXY_STATE_INTERACTIVE, controller.getDataset().inputActive);
}

TEST_F(ProxyControllerTest, TransitionsSendTheirMessagesInOrder) {
    for (bool withSession : {true, false}) {
        for (const Transition& t : TRANSITIONS) {
            SCOPED_TRACE(Name(t) + (withSession ? ", with a session" : ", without a session"));
            ProxyController controller(m_client);
            // Created even when it is not attached, so that the run without a session can check
            // that it received nothing.
            auto server = std::make_shared<JournalingServer>(m_journal);
            if (withSession)
                controller.SetServer(server);
            for (ProxyControllerEvents e : t.before)
                controller.handleEvent(e);
            ASSERT_TRUE(m_journal.Sync());
            // Discards the messages that led to the start state; the next line does the same for
            // the notifications, leaving only what t.event causes.
            m_journal.Take();
            server->visibilityChanges.clear();

            controller.handleEvent(t.event);
            ASSERT_TRUE(m_journal.Sync());

            std::vector<std::string> expected;
            std::vector<bool> notifications;
            for (const std::string& entry : t.journal) {
                // Compares the seven-character prefix. Without a session these entries are left
                // out of the expected journal, while the game messages around them stay in the
                // same order.
                if (entry.compare(0, 7, "notify ") == 0) {
                    if (!withSession)
                        continue;
                    notifications.push_back(entry == "notify true");
                }
                expected.push_back(entry);
            }
            EXPECT_EQ(expected, m_journal.Take());
            EXPECT_EQ(notifications, server->visibilityChanges);
            ExpectFlagsOf(t.after, controller);

            // Back to hidden for the next machine.
            controller.handleEvent(E3);
            ASSERT_TRUE(m_journal.Sync());
            m_journal.Take();
        }
    }
    EXPECT_TRUE(m_game.Problems().empty());
}

TEST_F(ProxyControllerTest, RepeatedOrUnknownEventsChangeNothingAndALateSessionCounts) {
    ProxyController controller(m_client);
    auto server = std::make_shared<JournalingServer>(m_journal);
    controller.SetServer(server);

    controller.handleEvent(E5);
    // Neither the repeated event nor the two unknown values may add an entry, so the journal must
    // hold the messages of the first event alone.
    controller.handleEvent(E5);
    controller.handleEvent(static_cast<ProxyControllerEvents>(6));
    controller.handleEvent(static_cast<ProxyControllerEvents>(-1));
    ASSERT_TRUE(m_journal.Sync());
    EXPECT_EQ(SHOW_AND_TAKE_INPUT, m_journal.Take());
    ExpectFlagsOf(PROXY_STATE_INTERACTIVE, controller);

    // A session given later is used from then on.
    ProxyController late(m_client);
    late.handleEvent(E4);
    late.SetServer(server);
    late.handleEvent(E5);
    ASSERT_TRUE(m_journal.Sync());
    EXPECT_EQ((std::vector<std::string>{"focus on", "render 1", "input 1", "notify true"}), m_journal.Take());
}

// Failed game-pipe writes are the pipe's to log; the machine moves on as if
// they had been sent. Without a browser there is nothing to focus.
TEST(ProxyControllerWithoutLinks, TransitionsCompleteWhenNothingIsConnected) {
    // Exchanges the global pipe's descriptors for those of a default handle, so the controller's
    // messages have no game to go to. The swaps at the end restore them, and they are reached even
    // after a failed check because the EXPECT macros do not leave the function.
    OverlayPipeHandle saved;
    std::swap(saved.readFd, gamePipe.readFd);
    std::swap(saved.writeFd, gamePipe.writeFd);

    ProxyController controller(nullptr);
    auto server = std::make_shared<morvia::testing::RecordingOverlayServer>();
    controller.SetServer(server);
    controller.handleEvent(PROXY_EVENT_SHOW_WEB_PAGE);
    ExpectFlagsOf(PROXY_STATE_INTERACTIVE, controller);
    controller.handleEvent(PROXY_EVENT_SET_NON_INTERACTIVE);
    ExpectFlagsOf(PROXY_STATE_SHOWN, controller);
    controller.handleEvent(PROXY_EVENT_VIEW_READY_TO_HIDE);
    ExpectFlagsOf(PROXY_STATE_HIDDEN, controller);
    // Three events give two notifications: the last one hides an overlay that had already given up
    // input, so there is no input change to report.
    EXPECT_EQ((std::vector<bool>{true, false}), server->visibilityChanges);

    std::swap(saved.readFd, gamePipe.readFd);
    std::swap(saved.writeFd, gamePipe.writeFd);
}

}  // namespace
