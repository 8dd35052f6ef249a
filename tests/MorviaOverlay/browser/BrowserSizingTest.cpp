/*
 * Checks how a game size passed to Resize becomes a browser that is created, resized, closed or
 * left alone, and what the game then receives. Resize acts at once on the log, the stored size and
 * the host calls, while creating, painting and closing finish in the driver's loop, so some
 * results are checked before RunUntilIdle and others after it. Table tests close the browser after
 * each case, and many also replace the controller, because driver records and the gameBufferWidth
 * and gameBufferHeight globals carry over. Tests with a GameLink check the far end of the pipe.
 */
#include "MorviaOverlay/browser/size_controller.h"

#include <gtest/gtest.h>

#include "MorviaOverlay/browser/zubclient_osr_pipe.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"
#include "tests/MorviaOverlay/state/StateJournal.h"

namespace {

namespace driver = cefstub::testing;
using browsertest::BrowserTest;
using browsertest::GameLink;

class BrowserSizing : public BrowserTest {
protected:
    // The base fixture goes first because it makes the client that the controller is built on.
    void SetUp() override {
        BrowserTest::SetUp();
        sizing.reset(new morvia::overlay::SizeController(client));
    }
    // The reverse of SetUp: the controller goes while its client is still held by the fixture.
    void TearDown() override {
        sizing.reset();
        BrowserTest::TearDown();
    }

    // Gives a default record when nothing was painted, because back() on an empty vector is
    // undefined. A missing paint then shows up as a failed size comparison in the test.
    driver::PaintRecord LastPaint() {
        const std::vector<driver::PaintRecord> paints = driver::Paints();
        return paints.empty() ? driver::PaintRecord() : paints.back();
    }

    std::unique_ptr<morvia::overlay::SizeController> sizing;
};

TEST_F(BrowserSizing, FirstUsableSizeCreatesTheBrowserAtTheGameSize) {
    log.Clear();
    // The log is compared before the loop runs, so both messages must come from Resize itself. The
    // browser exists only after RunUntilIdle.
    sizing->Resize(800, 600);
    EXPECT_EQ(
        (std::vector<std::string>{"Info: New overlay size: 800 x 600", "Info: Browser will be created."}),
        log.Texts());
    ASSERT_TRUE(RunUntilIdle());

    ASSERT_TRUE(client->GetBrowser());
    ASSERT_EQ(1u, driver::Creations().size());
    EXPECT_EQ(client->GetStartUrl(), driver::Creations()[0].url);
    EXPECT_EQ(1, driver::Creations()[0].windowInfo.windowless_rendering_enabled);
    EXPECT_EQ(STATE_ENABLED, driver::Creations()[0].settings.universal_access_from_file_urls);
    EXPECT_EQ(800, LastPaint().width);
    EXPECT_EQ(600, LastPaint().height);

    // The same size again does nothing at all.
    log.Clear();
    driver::ClearHostCalls();
    sizing->Resize(800, 600);
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_TRUE(driver::HostCalls().empty());
}

// 3840 x 2160 is twice 1920 x 1080 on each side, and the expected zoom level is the one for double
// scale: a level stands for 1.2 to that power, and log(2) / log(1.2) = 3.8018.
TEST_F(BrowserSizing, NewSizeResizesTheBrowserAndSetsItsZoom) {
    sizing->Resize(1280, 720);
    ASSERT_TRUE(RunUntilIdle());
    driver::ClearHostCalls();

    sizing->Resize(3840, 2160);
    // Both host calls are expected before the loop runs again, so Resize makes them directly. Only
    // the new paint has to wait for the loop.
    EXPECT_EQ(1u, driver::HostCalls(driver::HostCall::WasResized).size());
    const auto zoom = driver::HostCalls(driver::HostCall::SetZoomLevel);
    ASSERT_EQ(1u, zoom.size());
    EXPECT_NEAR(3.8018, zoom[0].zoomLevel, 1e-4);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(3840, LastPaint().width);
    EXPECT_EQ(2160, LastPaint().height);
    // Still one creation: a usable size on an open browser resizes it and never replaces it.
    EXPECT_EQ(1u, driver::Creations().size());
}

// Each limit is missed by one on its own side, so 459 x 350 and 460 x 349 prove that width and
// height are both tested. The negative width must end as an ordinary too-small size, logged as -1
// x 800.
TEST_F(BrowserSizing, MinimumSizeIsInclusive) {
    struct Case {
        int width;
        int height;
        bool usable;
    } cases[] = {{460, 350, true}, {459, 350, false}, {460, 349, false}, {-1, 800, false}};
    for (const Case& c : cases) {
        // A fresh controller for each case, so that no size taken in an earlier case can influence
        // this one.
        sizing.reset(new morvia::overlay::SizeController(client));
        log.Clear();
        sizing->Resize(c.width, c.height);
        // Checked without running the loop: isBrowserCreated is already true once creation has
        // been asked for, before GetBrowser has anything to return.
        EXPECT_EQ(c.usable, client->isBrowserCreated()) << c.width << " x " << c.height;
        // A too-small size is stored all the same, unlike one above the maximum. The same size
        // sent again would therefore count as unchanged.
        EXPECT_EQ(c.width, gameBufferWidth);
        EXPECT_EQ(c.height, gameBufferHeight);
        if (!c.usable) {
            EXPECT_TRUE(log.Has("Error", "Game resolution (" + std::to_string(c.width) + " x " +
                                             std::to_string(c.height) +
                                             ") is too low (min 460 x 350). Overlay will be disabled."));
        }
        // Without this close, the browser of a usable case would still be there and
        // isBrowserCreated would be true in the next case.
        client->CloseAllBrowsers(true);
        ASSERT_TRUE(RunUntilIdle());
    }
}

// One side over 16384 is enough to refuse the size, and 16384 itself is accepted. At 100000 x
// 100000 a four-byte pixel buffer would need 40,000,000,000 bytes, more than 32 bits can count, so
// the refusal has to come before any such product is used.
TEST_F(BrowserSizing, SideAboveTheMaximumIsRefusedAndChangesNothing) {
    struct Case {
        int width;
        int height;
        bool refused;
    } cases[] = {{16385, 600, true}, {800, 16385, true}, {100000, 100000, true}, {16384, 600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        sizing.reset(new morvia::overlay::SizeController(client));
        log.Clear();
        sizing->Resize(c.width, c.height);
        EXPECT_EQ(!c.refused, client->isBrowserCreated());
        // The refused cases run first and expect 0, the value before any size was taken. Storing
        // 16385 and only then refusing it would fail here.
        EXPECT_EQ(c.refused ? 0 : c.width, gameBufferWidth);
        EXPECT_EQ(c.refused ? 0 : c.height, gameBufferHeight);
        EXPECT_EQ(c.refused, log.Has("Error", "Game resolution (" + std::to_string(c.width) + " x " +
                                                  std::to_string(c.height) +
                                                  ") is too high (max 16384 x 16384). Resize ignored."));
        client->CloseAllBrowsers(true);
        ASSERT_TRUE(RunUntilIdle());
    }

    // A refused size leaves a browser that exists at its size.
    sizing.reset(new morvia::overlay::SizeController(client));
    // The 16384 x 600 case has already created a browser, so the check at the end compares with
    // this count and not with 1.
    const size_t creations = driver::Creations().size();
    sizing->Resize(800, 600);
    ASSERT_TRUE(RunUntilIdle());
    driver::ClearHostCalls();
    // Neither a resize nor a close may reach the host, and the stored size stays 800 x 600. A
    // too-small size would have closed the browser here.
    sizing->Resize(20000, 20000);
    EXPECT_TRUE(driver::HostCalls().empty());
    EXPECT_EQ(800, gameBufferWidth);
    EXPECT_EQ(600, gameBufferHeight);
    EXPECT_EQ(creations + 1, driver::Creations().size());
}

TEST_F(BrowserSizing, PaintReachesTheGameAsAFrameOfTheGameSize) {
    GameLink link;
    ASSERT_TRUE(link.connected());
    // Rendering must be on before the size arrives, because the paint that follows creation is the
    // one awaited below and paints made while it is off are not sent.
    RenderOn();

    sizing->Resize(460, 350);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(link.game().WaitFor(fakegame::kFrame, 5000)) << link.game().LastError();

    fakegame::Message frame;
    ASSERT_TRUE(link.game().LastFrame(frame));
    EXPECT_EQ(460u, frame.frameWidth);
    EXPECT_EQ(350u, frame.frameHeight);
    EXPECT_EQ(0u, frame.dirtyCount);
    // 460 x 350 pixels of four bytes make 644,000 bytes, so the rows follow each other without
    // padding. This is asserted because the loop below indexes the vector unchecked.
    ASSERT_EQ(460u * 350u * 4u, frame.pixels.size());
    for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 460; ++x) {
            // Rows are stored top to bottom. For x = 2, y = 1 the offset is (460 + 2) * 4 = 1848.
            // The four bytes there are joined with the lowest one first, and the last is widened
            // before its shift so that a set top bit does not overflow a signed int.
            const size_t at = (static_cast<size_t>(y) * 460 + x) * 4;
            const uint32_t pixel = frame.pixels[at] | frame.pixels[at + 1] << 8 | frame.pixels[at + 2] << 16 |
                                   static_cast<uint32_t>(frame.pixels[at + 3]) << 24;
            // An assertion, so that a wrong frame stops at its first bad pixel instead of
            // reporting up to 161,000 of them.
            ASSERT_EQ(driver::PatternPixel(x, y), pixel) << "at " << x << ", " << y;
        }
    }
    EXPECT_TRUE(link.game().Problems().empty());
}

TEST_F(BrowserSizing, NothingReachesTheGameWhileRenderingIsOff) {
    GameLink link;
    ASSERT_TRUE(link.connected());

    sizing->Resize(640, 480);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(driver::Paint(client->GetBrowser()));  // painted, but not sent

    RenderOn();
    ASSERT_TRUE(driver::Paint(client->GetBrowser()));
    ASSERT_TRUE(link.game().WaitFor(fakegame::kFrame, 5000));
    RenderOff();
    ASSERT_TRUE(driver::Paint(client->GetBrowser()));
    // RenderOn and RenderOff each announce themselves to the game. A frame from the paint made
    // before RenderOn would have arrived ahead of both messages, so it would be counted below.
    ASSERT_TRUE(link.game().WaitFor(fakegame::kRenderActive, 5000));
    ASSERT_TRUE(link.game().WaitFor(fakegame::kRenderActive, 5000));  // on, then off

    // Messages arrive in order: only the one paint made while rendering was on.
    EXPECT_EQ(1u, link.game().CountOf(fakegame::kFrame));
}

TEST_F(BrowserSizing, TooSmallClosesTheBrowserAndTheNextUsableSizeCreatesItAgain) {
    sizing->Resize(800, 600);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(client->GetBrowser());

    sizing->Resize(400, 300);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_FALSE(client->isBrowserCreated());
    EXPECT_TRUE(driver::Browsers().empty());
    EXPECT_TRUE(log.Has("Info", "All browser windows are closed"));

    sizing->Resize(800, 600);  // the stored size is 400 x 300: this one is new
    ASSERT_TRUE(RunUntilIdle());
    // Two creations: the closed browser is not revived, a second one is made at the new size.
    EXPECT_EQ(2u, driver::Creations().size());
    ASSERT_TRUE(client->GetBrowser());
    EXPECT_EQ(800, LastPaint().width);
    EXPECT_EQ(600, LastPaint().height);
}

// Sizes that arrive while a close is under way, after 0 or 1 loop passes
// (close asked for, then DoClose done), and what is open in the end.
TEST_F(BrowserSizing, SizesDuringACloseDecideWhetherTheBrowserComesBack) {
    struct Case {
        const char* name;
        int passesBeforeSizes;
        std::vector<std::pair<int, int>> sizes;
        bool open;
        int width;
        int height;
    } cases[] = {
        {"usable before DoClose", 0, {{1024, 768}}, true, 1024, 768},
        {"usable after DoClose", 1, {{1024, 768}}, true, 1024, 768},
        {"two usable sizes: the last counts", 1, {{1024, 768}, {1280, 720}}, true, 1280, 720},
        {"usable then too small again", 1, {{1024, 768}, {300, 200}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sizing->Resize(800, 600);
        ASSERT_TRUE(RunUntilIdle());
        ASSERT_TRUE(client->GetBrowser());
        // Creations add up over the cases, so each case compares with its own starting count.
        const size_t creations = driver::Creations().size();

        // In the third case this starts the close, one loop pass runs, then 1024 x 768 and 1280 x
        // 720 arrive. Only one new browser may follow, painted at 1280 x 720.
        sizing->Resize(400, 300);
        driver::RunLoop(c.passesBeforeSizes);
        for (const auto& size : c.sizes)
            sizing->Resize(size.first, size.second);
        ASSERT_TRUE(RunUntilIdle());

        EXPECT_EQ(c.open, client->GetBrowser() != nullptr);
        EXPECT_EQ(c.open ? 1u : 0u, driver::Browsers().size());
        // A case that ends closed has no new paint to check; the last record could still be that
        // of the 800 x 600 browser.
        if (c.open) {
            EXPECT_EQ(creations + 1, driver::Creations().size());
            EXPECT_EQ(c.width, LastPaint().width);
            EXPECT_EQ(c.height, LastPaint().height);
        }
        client->CloseAllBrowsers(true);
        ASSERT_TRUE(RunUntilIdle());
        sizing->Resize(1, 1);  // next case starts from a too-small size
    }
}

TEST_F(BrowserSizing, TooSmallWhileTheBrowserIsBeingCreatedClosesItOnceItExists) {
    sizing->Resize(800, 600);
    sizing->Resize(400, 300);  // the browser does not exist yet
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_FALSE(client->isBrowserCreated());
    EXPECT_TRUE(driver::Browsers().empty());
    // The close cannot be lost for lack of a browser: it is remembered and passed to the host
    // once, when the browser exists.
    EXPECT_EQ(1u, driver::HostCalls(driver::HostCall::CloseBrowser).size());
}

// A too-small size hides the overlay whatever the browser's phase: the hide
// event's effects (focus off only when a browser exists to take it), nothing
// from hidden, nothing at a second too-small size, and nothing when a usable
// size brings the browser back.
TEST_F(BrowserSizing, TooSmallSizeHidesTheOverlayWhateverTheBrowsersPhase) {
    enum Phase { Open, BeingCreated, NotYetMade };
    const struct {
        const char* name;
        std::vector<ProxyControllerEvents> events;
        Phase phase;
        std::vector<std::string> hide;
    } cases[] = {
        {"interactive, open", {PROXY_EVENT_SET_INTERACTIVE}, Open,
         {"focus off", "render 0", "input 0", "notify false"}},
        {"interactive by a web page, open", {PROXY_EVENT_SHOW_WEB_PAGE}, Open,
         {"focus off", "render 0", "input 0", "notify false"}},
        {"shown, open", {PROXY_EVENT_SET_NON_INTERACTIVE}, Open, {"focus off", "render 0"}},
        {"hidden, open", {}, Open, {}},
        {"interactive, being created", {PROXY_EVENT_SET_INTERACTIVE}, BeingCreated,
         {"render 0", "input 0", "notify false"}},
        {"shown, being created", {PROXY_EVENT_SET_NON_INTERACTIVE}, BeingCreated, {"render 0"}},
        {"hidden, being created", {}, BeingCreated, {}},
        {"web page before the first size", {PROXY_EVENT_SHOW_WEB_PAGE}, NotYetMade,
         {"render 0", "input 0", "notify false"}},
        {"hidden, not yet made", {}, NotYetMade, {}},
    };
    GameLink link;
    ASSERT_TRUE(link.connected());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sizing.reset(new morvia::overlay::SizeController(client));
        // The client is given a plain pointer, so it must get the new state machine straight after
        // reset has destroyed the old one.
        stateMachine.reset(new ProxyController(client));
        client->SetStateMachine(stateMachine.get());
        statetest::Journal journal(link.game());
        journal.SkipFrames();
        stateMachine->SetServer(std::make_shared<statetest::JournalingServer>(journal));

        // The phase follows from how far this gets: no size leaves NotYetMade, a size without a
        // loop run leaves BeingCreated, and running the loop gives Open.
        if (c.phase != NotYetMade)
            sizing->Resize(800, 600);
        if (c.phase == Open) {
            ASSERT_TRUE(RunUntilIdle());
        }
        for (ProxyControllerEvents event : c.events)
            stateMachine->handleEvent(event);
        ASSERT_TRUE(journal.Sync());
        // Drops what the setup events caused, so that the next Take holds the effects of the
        // too-small size alone.
        journal.Take();

        sizing->Resize(400, 300);
        ASSERT_TRUE(journal.Sync());
        EXPECT_EQ(c.hide, journal.Take());
        EXPECT_EQ(PROXY_STATE_HIDDEN, stateMachine->getState());

        // The loop runs after this second size, which also lets a browser caught in BeingCreated
        // appear and be closed before the usable size arrives.
        sizing->Resize(300, 200);
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_TRUE(driver::Browsers().empty());
        sizing->Resize(1024, 768);
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_TRUE(client->GetBrowser());
        ASSERT_TRUE(journal.Sync());
        // Covers both sizes since the last Take. The overlay stays hidden when the browser
        // returns; only a later event may show it.
        EXPECT_EQ(std::vector<std::string>(), journal.Take());

        client->CloseAllBrowsers(true);
        ASSERT_TRUE(RunUntilIdle());
        // The journal ends with this iteration but the state machine lives on, so the server built
        // on that journal has to be let go first.
        stateMachine->SetServer(nullptr);
    }
}

TEST_F(BrowserSizing, TeardownCloseSendsNothingToTheGame) {
    GameLink link;
    ASSERT_TRUE(link.connected());
    statetest::Journal journal(link.game());
    journal.SkipFrames();
    stateMachine->SetServer(std::make_shared<statetest::JournalingServer>(journal));
    sizing->Resize(800, 600);
    ASSERT_TRUE(RunUntilIdle());
    stateMachine->handleEvent(PROXY_EVENT_SET_INTERACTIVE);
    ASSERT_TRUE(journal.Sync());
    journal.Take();

    client->CloseAllBrowsers(true);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_TRUE(driver::Browsers().empty());
    ASSERT_TRUE(journal.Sync());
    EXPECT_EQ(std::vector<std::string>(), journal.Take());
    // Closing through the client is not a hide: the state stays interactive, whereas a too-small
    // size would have moved it to hidden.
    EXPECT_EQ(PROXY_STATE_INTERACTIVE, stateMachine->getState());
    stateMachine->SetServer(nullptr);
}

// A browser that comes while rendering is on is focused once it exists;
// one that comes while hidden, or is closed as soon as it exists, is not.
TEST_F(BrowserSizing, BrowserMadeWhileRenderingIsOnIsFocused) {
    const struct {
        const char* name;
        ProxyControllerEvents event;  // before the first usable size
        bool closedAtOnce;
        size_t focused;
    } cases[] = {
        {"web page request first", PROXY_EVENT_SHOW_WEB_PAGE, false, 1},
        {"shown first", PROXY_EVENT_SET_NON_INTERACTIVE, false, 1},
        {"hidden", PROXY_EVENT_SET_TRANSPARENT, false, 0},
        {"closed as soon as it exists", PROXY_EVENT_SHOW_WEB_PAGE, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stateMachine.reset(new ProxyController(client));
        client->SetStateMachine(stateMachine.get());
        sizing.reset(new morvia::overlay::SizeController(client));
        stateMachine->handleEvent(c.event);
        // Clears calls left by the event or by earlier cases, so that the focus count belongs to
        // this browser alone.
        driver::ClearHostCalls();

        sizing->Resize(800, 600);
        // The loop has not run yet, so this close is asked for while the browser is still being
        // created, and no focus call may slip in before it.
        if (c.closedAtOnce)
            client->CloseAllBrowsers(true);
        ASSERT_TRUE(RunUntilIdle());
        const auto focus = driver::HostCalls(driver::HostCall::SendFocusEvent);
        ASSERT_EQ(c.focused, focus.size());
        if (c.focused > 0) {
            EXPECT_TRUE(focus[0].flag);
        }
        client->CloseAllBrowsers(true);
        ASSERT_TRUE(RunUntilIdle());
    }
}

}  // namespace
