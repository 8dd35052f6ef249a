/*
 * Checks the browser client against a stub browser: its start URL, the bounded console file, the
 * navigation and pop-up policy, input forwarding, closing, crash recovery and messages to the
 * front end. The fixture replaces the system's URL opener with one that records, so a test can
 * tell what would have been launched. A test usually opens a browser, triggers an event through
 * the driver, and compares the captured log, the recorded host calls or the files in the working
 * folder. Closing is finished by the loop, so the totals reported at a close are read after
 * CloseAllBrowsers and a run until idle.
 */
#include "MorviaOverlay/browser/client_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "MorviaOverlay/ipc/messages/NoValueMessages.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "common/platform/platform_osx_seams.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"

namespace {

namespace driver = cefstub::testing;
using browsertest::BrowserTest;

// The space in the folder name stays unescaped, and the tests compare the URL byte for byte.
const char kFrontEnd[] = "file:///opt/Morvia Overlay.app/Contents/Resources/frontend/index.html";

class ClientHandlerTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        // openerWorks is read when a URL is opened, not when the hook is set, so a test can change
        // it from case to case. The URL is recorded before the answer is given, so a failed open
        // is listed as well.
        platform_osx::testing::SetUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return openerWorks;
        });
    }

    // A client of its own, as a new process has, and its browser.
    CefRefPtr<CefBrowser> NewClientBrowser() {
        // The old browser has to finish closing before its client is replaced; RunUntilIdle
        // completes the close that CloseAllBrowsers starts. A new client is needed because the
        // bytes written, the Warning already given and the number dropped belong to a run, and
        // setting the working folder again would not show a fresh start.
        if (client->isBrowserCreated()) {
            client->CloseAllBrowsers(true);
            RunUntilIdle();
        }
        client = new ClientHandler();
        stateMachine.reset(new ProxyController(client));
        client->SetWorkingFolder(std::wstring(workingFolder.begin(), workingFolder.end()));
        client->SetStateMachine(stateMachine.get());
        return OpenBrowser();
    }

    std::vector<std::string> opened;
    bool openerWorks = true;
};

// 5 * 1024 * 1024. The text of kConsoleFull spells out the same number, so the two have to change
// together.
const size_t kConsoleBound = 5242880;
const char kConsoleFull[] =
    "console.log: a record does not fit in the run's 5242880 bytes; it and later console messages are dropped";

// The record of a message from source "s" at line 1.
std::string ConsoleRecord(const std::string& message) {
    // The layout has to match the client's byte for byte, because the tests derive sizes from it
    // as well as contents.
    return "Message: " + message + "\r\nSource: s\r\nLine: 1\r\n-----------------------\r\n";
}

// Gives -1 when stat fails, so a missing file can be told from an empty one, whose size is 0.
off_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void MakeFileOfSize(const std::string& path, off_t size) {
    { std::ofstream(path, std::ios::binary) << "earlier run"; }
    // The stream above is closed at the end of its block, so its text is on disk before the size
    // is set. truncate extends the file with zero bytes, which makes a file of several MiB without
    // writing them.
    ASSERT_EQ(0, truncate(path.c_str(), size));
}

// Writes console records totalling exactly bytes (0, or at least one empty
// record's size), none larger than 1 MiB.
void SendConsoleBytes(CefRefPtr<CefBrowser> browser, size_t bytes) {
    // What a record costs before its message has a single character; no smaller amount can be
    // written.
    const size_t smallest = ConsoleRecord("").size();
    while (bytes > 0) {
        size_t record = std::min<size_t>(bytes, 1 << 20);
        // Keeps the remainder writable. With 1048586 bytes to go, a full 1048576 would leave 10,
        // less than an empty record takes; this record therefore shrinks by enough to leave
        // exactly one empty record for the next pass.
        if (bytes - record > 0 && bytes - record < smallest)
            record = bytes - smallest;
        // The fixed parts take smallest bytes and the message fills the rest, so the record is
        // exactly record bytes long. A total below smallest would wrap this unsigned subtraction,
        // hence the precondition above.
        driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, std::string(record - smallest, 'x'), "s", 1);
        bytes -= record;
    }
}

TEST_F(ClientHandlerTest, StartUrlIsTheBundledFrontEndWithoutTheSwitch) {
    EXPECT_EQ(kFrontEnd, client->GetStartUrl());
    EXPECT_TRUE(log.Has("Info", std::string("Using startup-url: ") + kFrontEnd));
}

class StartUrlSwitch : public ClientHandlerTest {
protected:
    // Set in the constructor because the test framework calls SetUp after it, and the arguments
    // have to be there by then.
    StartUrlSwitch() { arguments = {"--startup-url=file:///srv/dev/index.html"}; }
};

TEST_F(StartUrlSwitch, SwitchValueIsTheStartUrl) {
    EXPECT_EQ("file:///srv/dev/index.html", client->GetStartUrl());
    EXPECT_TRUE(log.Has("Info", "Using startup-url: file:///srv/dev/index.html"));
    ASSERT_TRUE(OpenBrowser());
    // Shows that the switch reaches the created browser and not just the getter.
    EXPECT_EQ("file:///srv/dev/index.html", driver::Creations().at(0).url);
}

TEST_F(ClientHandlerTest, ConsoleMessagesAppendExactRecordsToTheWorkingFolder) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);

    // The answer false leaves the browser's own handling of the message in place; the file is an
    // addition to it.
    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, "x", "file:///u.js", 7));
    // Empty texts and a negative line number still make a full record, and the severity leaves no
    // trace in it.
    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_INFO, "", "", -1));

    EXPECT_EQ(
        "Message: x\r\nSource: file:///u.js\r\nLine: 7\r\n-----------------------\r\n"
        "Message: \r\nSource: \r\nLine: -1\r\n-----------------------\r\n",
        browsertest::ReadFile(workingFolder + "/console.log"));
}

TEST_F(ClientHandlerTest, ConsoleMessageThatCannotBeWrittenSafelyIsDroppedAndTheNextTriesAgain) {
    const std::string folder = workingFolder + "/later";
    const std::string other = workingFolder + "/other.txt";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    // mkdir's mode is cut by the umask, so the write permission for others needs an explicit
    // chmod.
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));  // others may write: refused
    client->SetWorkingFolder(std::wstring(folder.begin(), folder.end()));
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);

    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_INFO, "lost", "s", 1));
    EXPECT_EQ("", browsertest::ReadFile(folder + "/console.log"));
    ASSERT_EQ(0, chmod(folder.c_str(), 0700));
    // A link at the name is never written through.
    { std::ofstream(other) << "mine"; }
    // The folder's mode is right again by now, so the link is the one thing left that can stop
    // this write.
    ASSERT_EQ(0, symlink(other.c_str(), (folder + "/console.log").c_str()));
    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_INFO, "lost", "s", 1));
    EXPECT_EQ("mine", browsertest::ReadFile(other));
    // Removes the link itself and leaves the file it points to.
    unlink((folder + "/console.log").c_str());

    // Same client and same browser: a refused write costs that one message, unlike the size bound,
    // which ends the run's output.
    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_INFO, "kept", "s", 2));
    EXPECT_EQ("Message: kept\r\nSource: s\r\nLine: 2\r\n-----------------------\r\n",
              browsertest::ReadFile(folder + "/console.log"));
    // rmdir takes only an empty folder, so the file in it goes first.
    unlink((folder + "/console.log").c_str());
    unlink(other.c_str());
    rmdir(folder.c_str());
}

// A run appends whole records up to its bound; the first that does not fit
// is dropped with one Warning, and the close reports the number dropped.
TEST_F(ClientHandlerTest, ConsoleRecordsStopAtTheRunsBound) {
    const size_t smallest = ConsoleRecord("").size();
    // The first two rows sit on either side of the limit: bound - smallest + smallest is exactly
    // the bound and fits, one byte more does not. The last row offers 6291456 bytes against
    // 5242880 with nothing written yet, and the record is dropped whole, not cut to fit.
    const struct {
        const char* name;
        size_t before;  // bytes of records the run wrote first
        size_t probe;   // the next record's size
        bool written;
    } cases[] = {
        {"the last record fills the bound", kConsoleBound - smallest, smallest, true},
        {"one byte short", kConsoleBound - smallest + 1, smallest, false},
        {"the bound reached", kConsoleBound, smallest, false},
        {"a 6 MiB message on an empty file", 0, 6 << 20, false},
    };
    const std::string file = workingFolder + "/console.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        { std::ofstream(file, std::ios::binary | std::ios::trunc); }
        // A new client starts its count of bytes at zero; with the old one, the first refusal
        // would silence the remaining cases.
        CefRefPtr<CefBrowser> browser = NewClientBrowser();
        ASSERT_TRUE(browser);
        log.Clear();
        SendConsoleBytes(browser, c.before);
        // Makes sure that all the filler was accepted; otherwise the probe would be tested at the
        // wrong fill level.
        ASSERT_EQ(static_cast<off_t>(c.before), SizeOf(file));
        const std::string probe = ConsoleRecord(std::string(c.probe - smallest, 'p'));
        driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, std::string(c.probe - smallest, 'p'), "s", 1);

        // Comparing the whole size also rules out a partly written record.
        EXPECT_EQ(static_cast<off_t>(c.before + (c.written ? c.probe : 0)), SizeOf(file));
        if (c.written) {
            const std::string content = browsertest::ReadFile(file);
            EXPECT_EQ(probe, content.substr(content.size() - probe.size()));
        }
        EXPECT_EQ(c.written ? 0 : 1, log.Count("Warning", kConsoleFull));
        client->CloseAllBrowsers(true);
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_EQ(c.written ? 0 : 1, log.Count("Info", "Console messages not written to console.log: 1"));
        // A run that dropped nothing says nothing at its close, rather than reporting zero.
        EXPECT_EQ(0, log.CountContaining("Console messages not written to console.log: 0"));
    }
}

// A page that logs without end: the file stops at the bound, one Warning,
// later messages never open the file (it is not made again once removed),
// and the close tells exactly how many were not written.
TEST_F(ClientHandlerTest, EndlessConsoleOutputStopsAtTheBound) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    const std::string file = workingFolder + "/console.log";
    const std::string message(1024, 'm');
    const size_t record = ConsoleRecord(message).size();
    for (int i = 0; i < 100000; ++i)
        driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, message, "s", 1);
    // Integer division, as records are written whole: the space left after the last one that fits
    // stays unused.
    const size_t fit = kConsoleBound / record;
    EXPECT_EQ(static_cast<off_t>(fit * record), SizeOf(file));
    EXPECT_EQ(1, log.Count("Warning", kConsoleFull));

    ASSERT_EQ(0, unlink(file.c_str()));
    // These records are much shorter than the earlier ones. Once one record has not fitted, size
    // no longer matters and the short ones are dropped too.
    for (int i = 0; i < 1000; ++i)
        driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, "m", "s", 1);
    EXPECT_EQ(-1, SizeOf(file));
    EXPECT_EQ(1, log.CountContaining("console.log: a record does not fit"));

    client->CloseAllBrowsers(true);
    ASSERT_TRUE(RunUntilIdle());
    // Of the first 100000 messages, fit were written; the rest are counted together with the 1000
    // sent after the file was removed.
    EXPECT_EQ(1, log.Count("Info", "Console messages not written to console.log: " +
                                       std::to_string(100000 - fit + 1000)));
}

// A file an earlier run left larger than the bound goes aside at the first
// record, replacing an older one; one of exactly the bound is appended to.
TEST_F(ClientHandlerTest, ConsoleFileOfAnEarlierRunIsMovedAsideAboveTheBound) {
    const std::string file = workingFolder + "/console.log";
    const std::string aside = file + ".0";
    const std::string record = ConsoleRecord("fresh");
    // The two sizes differ by one byte: at the bound the old file is kept and appended to, one
    // above it is moved.
    for (const off_t size : {static_cast<off_t>(kConsoleBound), static_cast<off_t>(kConsoleBound + 1)}) {
        SCOPED_TRACE(size);
        MakeFileOfSize(file, size);
        { std::ofstream(aside) << "older"; }
        // The size left by an earlier run is looked at when a run writes its first record, so each
        // size needs a new client.
        CefRefPtr<CefBrowser> browser = NewClientBrowser();
        ASSERT_TRUE(browser);
        driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, "fresh", "s", 1);
        // The second record has to land behind the first, which shows that the move is not
        // repeated within a run.
        driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, "fresh", "s", 1);
        if (size > static_cast<off_t>(kConsoleBound)) {
            // The moved file keeps its full size, and the text "older" that stood under this name
            // is gone.
            EXPECT_EQ(size, SizeOf(aside));
            EXPECT_EQ(record + record, browsertest::ReadFile(file));
        } else {
            EXPECT_EQ("older", browsertest::ReadFile(aside));
            // The file now exceeds the bound, which is allowed: the bound limits what this run
            // writes, not what it found.
            EXPECT_EQ(size + static_cast<off_t>(2 * record.size()), SizeOf(file));
        }
        // Both names are cleared so that the second size does not meet the first one's leftovers.
        unlink(file.c_str());
        unlink(aside.c_str());
    }
}

// Navigations, links with a target and pop-ups: what is cancelled, what is
// opened in the system's browser, and what is logged.
TEST_F(ClientHandlerTest, NavigationAndPopupRules) {
    enum Action { MainFrame, SubFrame, Popup, FromTab };
    struct Case {
        Action action;
        std::string url;
        // Read for Popup and FromTab only. A new window or foreground tab goes to the opener, a
        // new pop-up is cancelled without a line, and the current tab is left to load in place.
        WindowOpenDisposition disposition;
        bool gesture;
        bool openerWorks;
        bool cancelled;
        // Means that the opener was asked, not that it succeeded: the broken.example.test row has
        // it true while openerWorks is false, and the event is cancelled all the same.
        bool opened;
        std::string logLine;  // empty: no line
    } cases[] = {
        {MainFrame, "https://www.example.test/", WOD_CURRENT_TAB, true, true, true, false,
         "Info: Cancel browse request in main frame: 'https://www.example.test/'"},
        {MainFrame, "file:///opt/other.html", WOD_CURRENT_TAB, true, true, false, false, ""},
        {MainFrame, "File:///opt/other.html", WOD_CURRENT_TAB, true, true, true, false,
         "Info: Cancel browse request in main frame: 'File:///opt/other.html'"},
        {SubFrame, "https://www.example.test/frame", WOD_CURRENT_TAB, true, true, false, false, ""},
        {Popup, "https://shop.example.test/", WOD_NEW_WINDOW, true, true, true, true,
         "Info: URL: https://shop.example.test/ opened in default browser"},
        {Popup, "http://shop.example.test/", WOD_NEW_FOREGROUND_TAB, true, true, true, true,
         "Info: URL: http://shop.example.test/ opened in default browser"},
        {Popup, "spotify:track:1", WOD_NEW_WINDOW, true, true, true, true,
         "Info: URL: spotify:track:1 opened in default browser"},
        {Popup, "https://broken.example.test/", WOD_NEW_WINDOW, true, false, true, true,
         "Error: Failed to open URL: https://broken.example.test/ in the default browser"},
        {Popup, "file:///etc/passwd", WOD_NEW_WINDOW, true, true, true, false,
         "Error: Refused to open URL: file:///etc/passwd in the default browser (scheme not allowed)"},
        {Popup, "javascript:alert(1)", WOD_NEW_FOREGROUND_TAB, true, true, true, false,
         "Error: Refused to open URL: javascript:alert(1) in the default browser (scheme not allowed)"},
        {Popup, "https://ad.example.test/", WOD_NEW_POPUP, true, true, true, false, ""},
        {FromTab, "HTTPS://news.example.test/", WOD_NEW_FOREGROUND_TAB, true, true, true, true,
         "Info: URL: HTTPS://news.example.test/ opened in default browser"},
        {FromTab, "https://news.example.test/", WOD_CURRENT_TAB, true, true, false, false, ""},
        // Without a user gesture a new window is a script's: refused, the
        // first refusal logged once, the rest only counted.
        {Popup, "https://script.example.test/", WOD_NEW_WINDOW, false, true, true, false,
         "Info: Refused to open URL: https://script.example.test/ in the default browser (no user gesture)"},
        {Popup, "https://script.example.test/tab", WOD_NEW_FOREGROUND_TAB, false, true, true, false, ""},
        {FromTab, "https://script.example.test/from-tab", WOD_NEW_WINDOW, false, true, true, false, ""},
        {FromTab, "https://script.example.test/from-tab", WOD_NEW_FOREGROUND_TAB, false, true, true, false, ""},
        {Popup, "file:///etc/passwd", WOD_NEW_WINDOW, false, true, true, false, ""},
        {Popup, "https://ad.example.test/", WOD_NEW_POPUP, false, true, true, false, ""},
        {FromTab, "https://news.example.test/", WOD_CURRENT_TAB, false, true, false, false, ""},
    };

    // All rows share this browser and client, so the order of the rows without a gesture matters:
    // the first one logs the refusal and the later ones have to stay silent.
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        log.Clear();
        opened.clear();
        openerWorks = c.openerWorks;
        bool cancelled = false;
        switch (c.action) {
            case MainFrame:
                cancelled = driver::Navigate(browser, c.url).cancelled;
                break;
            case SubFrame: {
                driver::NavigateOptions options;
                // Naming a frame makes this a sub frame's load, which the main frame's rule leaves
                // alone.
                options.frameName = "sub";
                cancelled = driver::Navigate(browser, c.url, options).cancelled;
                break;
            }
            case Popup:
                cancelled = driver::OpenPopup(browser, c.url, "", c.disposition, c.gesture);
                break;
            case FromTab:
                cancelled = driver::OpenURLFromTab(browser, c.url, c.disposition, c.gesture);
                break;
        }
        EXPECT_EQ(c.cancelled, cancelled);
        // Compares the full list, so a URL opened twice or for the wrong row fails as well.
        EXPECT_EQ(c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}, opened);
        // A load that goes on also sets the zoom; those lines are not the policy's.
        std::vector<std::string> policyLines;
        for (const std::string& line : log.Texts()) {
            if (line.find("zoom level") == std::string::npos && line.compare(0, 7, "Debug: ") != 0)
                policyLines.push_back(line);
        }
        EXPECT_EQ(c.logLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logLine},
                  policyLines);
    }
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(1u, driver::Browsers().size());  // no pop-up browser came

    // The close reports the new windows refused: those of a new window or
    // tab without a gesture.
    log.Clear();
    client->CloseAllBrowsers(true);
    ASSERT_TRUE(RunUntilIdle());
    // Five of the seven rows without a gesture count: the two script pop-ups, the two from-tab
    // links and the file URL. The WOD_NEW_POPUP and WOD_CURRENT_TAB rows do not. The file URL is
    // counted here and logged no scheme error, so the gesture is checked before the scheme.
    EXPECT_EQ((std::vector<std::string>{"Info: All browser windows are closed",
                                        "Info: New windows refused without a user gesture: 5"}),
              log.Texts());
}

// A script opening windows without end launches nothing, logs one line, and
// the count is reported at the close, then starts again.
TEST_F(ClientHandlerTest, NewWindowsWithoutAGestureAreCountedNotOpened) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    log.Clear();
    for (int i = 0; i < 1000; ++i) {
        const std::string url = "https://script.example.test/" + std::to_string(i);
        // The parity of i swaps the two dispositions between the two calls, so both are tried
        // through both routes; 1000 rounds of two calls give the 2000 reported at the close.
        ASSERT_TRUE(driver::OpenPopup(browser, url, "", i % 2 ? WOD_NEW_WINDOW : WOD_NEW_FOREGROUND_TAB, false));
        ASSERT_TRUE(driver::OpenURLFromTab(browser, url, i % 2 ? WOD_NEW_FOREGROUND_TAB : WOD_NEW_WINDOW, false));
    }
    EXPECT_TRUE(opened.empty());
    // The one line names URL 0, the first refused; the other 1999 refusals add nothing to the log.
    EXPECT_EQ((std::vector<std::string>{"Info: Refused to open URL: https://script.example.test/0 in the default "
                                        "browser (no user gesture)"}),
              log.Texts());

    client->CloseAllBrowsers(true);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(1, log.Count("Info", "New windows refused without a user gesture: 2000"));

    // Counted again from zero; the line is not repeated.
    browser = OpenBrowser();
    ASSERT_TRUE(browser);
    log.Clear();
    ASSERT_TRUE(driver::OpenPopup(browser, "https://script.example.test/", "", WOD_NEW_WINDOW, false));
    // Earlier refusals do not block a later window that does come from a user gesture.
    ASSERT_TRUE(driver::OpenPopup(browser, "https://shop.example.test/", "", WOD_NEW_WINDOW, true));
    EXPECT_EQ(std::vector<std::string>{"https://shop.example.test/"}, opened);
    client->CloseAllBrowsers(true);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ((std::vector<std::string>{"Info: URL: https://shop.example.test/ opened in default browser",
                                        "Info: All browser windows are closed",
                                        "Info: New windows refused without a user gesture: 1"}),
              log.Texts());
}

TEST_F(ClientHandlerTest, QuotaIsGrantedUpToTwentyMebibytes) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    // 20 * 1024 * 1024 is the largest size granted.
    const driver::CallbackAnswer atLimit = driver::RequestQuota(browser, "file://", 20971520);
    EXPECT_TRUE(atLimit.handled);
    EXPECT_TRUE(atLimit.answered);
    EXPECT_TRUE(atLimit.allowed);
    const driver::CallbackAnswer over = driver::RequestQuota(browser, "file://", 20971521);
    // One byte more is refused by an explicit answer, so the request is not left pending.
    EXPECT_TRUE(over.handled);
    EXPECT_TRUE(over.answered);
    EXPECT_FALSE(over.allowed);
}

TEST_F(ClientHandlerTest, SpaceReachesThePageOnlyInAnEditableElement) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    CefKeyEvent space;
    space.type = KEYEVENT_CHAR;
    space.windows_key_code = 32;
    CefKeyEvent letter;
    letter.windows_key_code = 65;

    client->KeyboardEvent(space);
    client->KeyboardEvent(letter);
    driver::FocusNode(browser, true);
    client->KeyboardEvent(space);

    const auto keys = driver::HostCalls(driver::HostCall::SendKeyEvent);
    // All three events reach the host, and a space outside an editable element is stopped between
    // the host and the page. The letter passes without focus, so the rule concerns the space and
    // not typing in general.
    ASSERT_EQ(3u, keys.size());
    EXPECT_FALSE(keys[0].keyReachedPage);
    EXPECT_TRUE(keys[1].keyReachedPage);
    EXPECT_TRUE(keys[2].keyReachedPage);
}

TEST_F(ClientHandlerTest, NoContextMenuDownloadOrForeignProtocol) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    const driver::ContextMenuResult menu = driver::ShowContextMenu(browser);
    // The menu's items are removed, which leaves nothing to show.
    EXPECT_EQ(0, menu.itemsLeft);
    EXPECT_FALSE(menu.shown);

    EXPECT_TRUE(driver::ProtocolExecution(browser, "spotify:album:2"));
    EXPECT_FALSE(driver::ProtocolExecution(browser, "mailto:someone@example.test"));
    // The scheme is matched with its case, so a capital letter is refused just like a foreign
    // scheme.
    EXPECT_FALSE(driver::ProtocolExecution(browser, "Spotify:album:2"));
}

TEST_F(ClientHandlerTest, CoreInputReachesTheHostOnlyWithABrowser) {
    CefMouseEvent mouse;
    mouse.x = 10;
    mouse.y = 20;
    // Without a browser a resize reports false, while the move and the focus change are dropped
    // without a host call.
    EXPECT_FALSE(client->ResizeEvent(800, 600));
    client->MouseMoveEvent(mouse, false);
    client->FocusEvent(true);
    EXPECT_TRUE(driver::HostCalls().empty());

    ASSERT_TRUE(OpenBrowser());
    // Clears what opening the browser itself may have sent, so the indexes below start at the
    // first input event.
    driver::ClearHostCalls();
    client->MouseMoveEvent(mouse, true);
    client->MouseClickEvent(mouse, MBT_RIGHT, true, 2);
    client->MouseWheelEvent(mouse, 0, -120);
    client->FocusEvent(false);

    const auto calls = driver::HostCalls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(driver::HostCall::SendMouseMoveEvent, calls[0].kind);
    EXPECT_FALSE(calls[0].flag);  // a move, never a leave
    EXPECT_EQ(10, calls[0].mouse.x);
    EXPECT_EQ(driver::HostCall::SendMouseClickEvent, calls[1].kind);
    EXPECT_EQ(MBT_RIGHT, calls[1].button);
    // The third argument of the click, true, is passed through unchanged.
    EXPECT_TRUE(calls[1].flag);
    EXPECT_EQ(2, calls[1].clickCount);
    EXPECT_EQ(driver::HostCall::SendMouseWheelEvent, calls[2].kind);
    EXPECT_EQ(-120, calls[2].deltaY);
    EXPECT_EQ(driver::HostCall::SendFocusEvent, calls[3].kind);
    EXPECT_FALSE(calls[3].flag);
}

TEST_F(ClientHandlerTest, LifeSpanCountsBrowsersAndAllowsANewOneAfterTheLastClosed) {
    ASSERT_TRUE(OpenBrowser());
    // The count is a static member shared by all clients, so a browser left open by another test
    // would show up here.
    EXPECT_EQ(1, ClientHandler::m_BrowserCount);
    // A second request is answered with an Error, and the creation count below stays at 1.
    client->createBrowser();
    EXPECT_TRUE(log.Has("Error", "Browser already created"));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(1u, driver::Creations().size());

    client->CloseAllBrowsers(true);
    // A single pass stops between the start and the end of the close, the one moment when
    // IsClosing() is true; running until idle would go past it.
    driver::RunLoop(1);
    EXPECT_TRUE(client->IsClosing());  // DoClose came
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_FALSE(client->IsClosing());
    EXPECT_FALSE(client->isBrowserCreated());
    EXPECT_FALSE(client->GetBrowser());
    EXPECT_EQ(0, ClientHandler::m_BrowserCount);
    EXPECT_TRUE(log.Has("Info", "All browser windows are closed"));

    // The closed client is used again, so the close has to have reset the state that made the
    // second createBrowser() fail.
    ASSERT_TRUE(OpenBrowser());
    EXPECT_EQ(2u, driver::Creations().size());
}

TEST_F(ClientHandlerTest, CloseAllBrowsersOffTheUiThreadClosesFromTheLoop) {
    ASSERT_TRUE(OpenBrowser());
    std::thread other([this] { client->CloseAllBrowsers(true); });
    other.join();
    // The other thread's call has returned by now, since it was joined, yet nothing has been
    // closed: the request waits for the loop on the UI thread.
    EXPECT_TRUE(driver::HostCalls(driver::HostCall::CloseBrowser).empty());
    EXPECT_TRUE(client->GetBrowser());

    ASSERT_TRUE(RunUntilIdle());
    const auto closes = driver::HostCalls(driver::HostCall::CloseBrowser);
    ASSERT_EQ(1u, closes.size());
    // The force argument survives the trip to the UI thread.
    EXPECT_TRUE(closes[0].flag);
    EXPECT_FALSE(client->GetBrowser());
}

TEST_F(StartUrlSwitch, CrashedRendererReloadsTheStartPageWhenElsewhere) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    // A fragment still counts as the start page, so the crash leads to no load of the start URL.
    ASSERT_FALSE(driver::Navigate(browser, "file:///srv/dev/index.html#news").cancelled);
    driver::TerminateRenderProcess(browser, TS_PROCESS_CRASHED);
    EXPECT_TRUE(driver::HostCalls(driver::HostCall::LoadURL).empty());

    ASSERT_FALSE(driver::Navigate(browser, "file:///srv/dev/other.html").cancelled);
    driver::TerminateRenderProcess(browser, TS_PROCESS_CRASHED);
    const auto loads = driver::HostCalls(driver::HostCall::LoadURL);
    // Counts both crashes, so the single load belongs to the second one, which happened on another
    // page.
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ("file:///srv/dev/index.html", loads[0].url);
}

TEST_F(ClientHandlerTest, MessagesToTheFrontEndGoToTheMainBrowsersRenderer) {
    client->RouteMessageToBrowser(morvia::ipc::messages::HideAllViewsMessage());  // no browser: nothing
    ASSERT_TRUE(OpenBrowser());
    client->RouteMessageToBrowser(morvia::ipc::messages::HideAllViewsMessage());
    ASSERT_TRUE(RunUntilIdle());
    const auto messages = app->Messages("HideAllViews");
    // One and not two: the message sent before there was a browser is dropped, not kept for later
    // delivery.
    ASSERT_EQ(1u, messages.size());
    // The argument is JSON text, searched for one member so that other content does not matter;
    // the space after the colon does.
    EXPECT_NE(std::string::npos, messages[0].argument.find("\"Command\": \"HideAllViews\""));
}

}  // namespace
