#include "MorviaOverlay/browser/client_handler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "MorviaOverlay/ipc/messages/NoValueMessages.h"
#include "common/platform/platform_osx_seams.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"

namespace {

namespace driver = cefstub::testing;
using browsertest::BrowserTest;

const char kFrontEnd[] = "file:///opt/Morvia Overlay.app/Contents/Resources/frontend/index.html";

class ClientHandlerTest : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        platform_osx::testing::SetUrlOpener([this](const std::string& url) {
            opened.push_back(url);
            return openerWorks;
        });
    }

    std::vector<std::string> opened;
    bool openerWorks = true;
};

TEST_F(ClientHandlerTest, StartUrlIsTheBundledFrontEndWithoutTheSwitch) {
    EXPECT_EQ(kFrontEnd, client->GetStartUrl());
    EXPECT_TRUE(log.Has("Info", std::string("Using startup-url: ") + kFrontEnd));
}

class StartUrlSwitch : public ClientHandlerTest {
protected:
    StartUrlSwitch() { arguments = {"--startup-url=file:///srv/dev/index.html"}; }
};

TEST_F(StartUrlSwitch, SwitchValueIsTheStartUrl) {
    EXPECT_EQ("file:///srv/dev/index.html", client->GetStartUrl());
    EXPECT_TRUE(log.Has("Info", "Using startup-url: file:///srv/dev/index.html"));
    ASSERT_TRUE(OpenBrowser());
    EXPECT_EQ("file:///srv/dev/index.html", driver::Creations().at(0).url);
}

TEST_F(ClientHandlerTest, ConsoleMessagesAppendExactRecordsToTheWorkingFolder) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);

    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_ERROR, "x", "file:///u.js", 7));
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
    ASSERT_EQ(0, chmod(folder.c_str(), 0777));  // others may write: refused
    client->SetWorkingFolder(std::wstring(folder.begin(), folder.end()));
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);

    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_INFO, "lost", "s", 1));
    EXPECT_EQ("", browsertest::ReadFile(folder + "/console.log"));
    ASSERT_EQ(0, chmod(folder.c_str(), 0700));
    // A link at the name is never written through.
    { std::ofstream(other) << "mine"; }
    ASSERT_EQ(0, symlink(other.c_str(), (folder + "/console.log").c_str()));
    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_INFO, "lost", "s", 1));
    EXPECT_EQ("mine", browsertest::ReadFile(other));
    unlink((folder + "/console.log").c_str());

    EXPECT_FALSE(driver::ConsoleMessage(browser, LOGSEVERITY_INFO, "kept", "s", 2));
    EXPECT_EQ("Message: kept\r\nSource: s\r\nLine: 2\r\n-----------------------\r\n",
              browsertest::ReadFile(folder + "/console.log"));
    unlink((folder + "/console.log").c_str());
    unlink(other.c_str());
    rmdir(folder.c_str());
}

// Navigations, links with a target and pop-ups: what is cancelled, what is
// opened in the system's browser, and what is logged.
TEST_F(ClientHandlerTest, NavigationAndPopupRules) {
    enum Action { MainFrame, SubFrame, Popup, FromTab };
    struct Case {
        Action action;
        std::string url;
        WindowOpenDisposition disposition;
        bool openerWorks;
        bool cancelled;
        bool opened;
        std::string logLine;  // empty: no line
    } cases[] = {
        {MainFrame, "https://www.example.test/", WOD_CURRENT_TAB, true, true, false,
         "Info: Cancel browse request in main frame: 'https://www.example.test/'"},
        {MainFrame, "file:///opt/other.html", WOD_CURRENT_TAB, true, false, false, ""},
        {MainFrame, "File:///opt/other.html", WOD_CURRENT_TAB, true, true, false,
         "Info: Cancel browse request in main frame: 'File:///opt/other.html'"},
        {SubFrame, "https://www.example.test/frame", WOD_CURRENT_TAB, true, false, false, ""},
        {Popup, "https://shop.example.test/", WOD_NEW_WINDOW, true, true, true,
         "Info: URL: https://shop.example.test/ opened in default browser"},
        {Popup, "http://shop.example.test/", WOD_NEW_FOREGROUND_TAB, true, true, true,
         "Info: URL: http://shop.example.test/ opened in default browser"},
        {Popup, "spotify:track:1", WOD_NEW_WINDOW, true, true, true,
         "Info: URL: spotify:track:1 opened in default browser"},
        {Popup, "https://broken.example.test/", WOD_NEW_WINDOW, false, true, true,
         "Error: Failed to open URL: https://broken.example.test/ in the default browser"},
        {Popup, "file:///etc/passwd", WOD_NEW_WINDOW, true, true, false,
         "Error: Refused to open URL: file:///etc/passwd in the default browser (scheme not allowed)"},
        {Popup, "javascript:alert(1)", WOD_NEW_FOREGROUND_TAB, true, true, false,
         "Error: Refused to open URL: javascript:alert(1) in the default browser (scheme not allowed)"},
        {Popup, "https://ad.example.test/", WOD_NEW_POPUP, true, true, false, ""},
        {FromTab, "HTTPS://news.example.test/", WOD_NEW_FOREGROUND_TAB, true, true, true,
         "Info: URL: HTTPS://news.example.test/ opened in default browser"},
        {FromTab, "https://news.example.test/", WOD_CURRENT_TAB, true, false, false, ""},
    };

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
                options.frameName = "sub";
                cancelled = driver::Navigate(browser, c.url, options).cancelled;
                break;
            }
            case Popup:
                cancelled = driver::OpenPopup(browser, c.url, "", c.disposition, true);
                break;
            case FromTab:
                cancelled = driver::OpenURLFromTab(browser, c.url, c.disposition, true);
                break;
        }
        EXPECT_EQ(c.cancelled, cancelled);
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
}

TEST_F(ClientHandlerTest, QuotaIsGrantedUpToTwentyMebibytes) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    const driver::CallbackAnswer atLimit = driver::RequestQuota(browser, "file://", 20971520);
    EXPECT_TRUE(atLimit.handled);
    EXPECT_TRUE(atLimit.answered);
    EXPECT_TRUE(atLimit.allowed);
    const driver::CallbackAnswer over = driver::RequestQuota(browser, "file://", 20971521);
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
    ASSERT_EQ(3u, keys.size());
    EXPECT_FALSE(keys[0].keyReachedPage);
    EXPECT_TRUE(keys[1].keyReachedPage);
    EXPECT_TRUE(keys[2].keyReachedPage);
}

TEST_F(ClientHandlerTest, NoContextMenuDownloadOrForeignProtocol) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    const driver::ContextMenuResult menu = driver::ShowContextMenu(browser);
    EXPECT_EQ(0, menu.itemsLeft);
    EXPECT_FALSE(menu.shown);

    EXPECT_TRUE(driver::ProtocolExecution(browser, "spotify:album:2"));
    EXPECT_FALSE(driver::ProtocolExecution(browser, "mailto:someone@example.test"));
    EXPECT_FALSE(driver::ProtocolExecution(browser, "Spotify:album:2"));
}

TEST_F(ClientHandlerTest, CoreInputReachesTheHostOnlyWithABrowser) {
    CefMouseEvent mouse;
    mouse.x = 10;
    mouse.y = 20;
    EXPECT_FALSE(client->ResizeEvent(800, 600));
    client->MouseMoveEvent(mouse, false);
    client->FocusEvent(true);
    EXPECT_TRUE(driver::HostCalls().empty());

    ASSERT_TRUE(OpenBrowser());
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
    EXPECT_TRUE(calls[1].flag);
    EXPECT_EQ(2, calls[1].clickCount);
    EXPECT_EQ(driver::HostCall::SendMouseWheelEvent, calls[2].kind);
    EXPECT_EQ(-120, calls[2].deltaY);
    EXPECT_EQ(driver::HostCall::SendFocusEvent, calls[3].kind);
    EXPECT_FALSE(calls[3].flag);
}

TEST_F(ClientHandlerTest, LifeSpanCountsBrowsersAndAllowsANewOneAfterTheLastClosed) {
    ASSERT_TRUE(OpenBrowser());
    EXPECT_EQ(1, ClientHandler::m_BrowserCount);
    client->createBrowser();
    EXPECT_TRUE(log.Has("Error", "Browser already created"));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(1u, driver::Creations().size());

    client->CloseAllBrowsers(true);
    driver::RunLoop(1);
    EXPECT_TRUE(client->IsClosing());  // DoClose came
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_FALSE(client->IsClosing());
    EXPECT_FALSE(client->isBrowserCreated());
    EXPECT_FALSE(client->GetBrowser());
    EXPECT_EQ(0, ClientHandler::m_BrowserCount);
    EXPECT_TRUE(log.Has("Info", "All browser windows are closed"));

    ASSERT_TRUE(OpenBrowser());
    EXPECT_EQ(2u, driver::Creations().size());
}

TEST_F(ClientHandlerTest, CloseAllBrowsersOffTheUiThreadClosesFromTheLoop) {
    ASSERT_TRUE(OpenBrowser());
    std::thread other([this] { client->CloseAllBrowsers(true); });
    other.join();
    EXPECT_TRUE(driver::HostCalls(driver::HostCall::CloseBrowser).empty());
    EXPECT_TRUE(client->GetBrowser());

    ASSERT_TRUE(RunUntilIdle());
    const auto closes = driver::HostCalls(driver::HostCall::CloseBrowser);
    ASSERT_EQ(1u, closes.size());
    EXPECT_TRUE(closes[0].flag);
    EXPECT_FALSE(client->GetBrowser());
}

TEST_F(StartUrlSwitch, CrashedRendererReloadsTheStartPageWhenElsewhere) {
    CefRefPtr<CefBrowser> browser = OpenBrowser();
    ASSERT_TRUE(browser);
    ASSERT_FALSE(driver::Navigate(browser, "file:///srv/dev/index.html#news").cancelled);
    driver::TerminateRenderProcess(browser, TS_PROCESS_CRASHED);
    EXPECT_TRUE(driver::HostCalls(driver::HostCall::LoadURL).empty());

    ASSERT_FALSE(driver::Navigate(browser, "file:///srv/dev/other.html").cancelled);
    driver::TerminateRenderProcess(browser, TS_PROCESS_CRASHED);
    const auto loads = driver::HostCalls(driver::HostCall::LoadURL);
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ("file:///srv/dev/index.html", loads[0].url);
}

TEST_F(ClientHandlerTest, MessagesToTheFrontEndGoToTheMainBrowsersRenderer) {
    client->RouteMessageToBrowser(morvia::ipc::messages::HideAllViewsMessage());  // no browser: nothing
    ASSERT_TRUE(OpenBrowser());
    client->RouteMessageToBrowser(morvia::ipc::messages::HideAllViewsMessage());
    ASSERT_TRUE(RunUntilIdle());
    const auto messages = app->Messages("HideAllViews");
    ASSERT_EQ(1u, messages.size());
    EXPECT_NE(std::string::npos, messages[0].argument.find("\"Command\": \"HideAllViews\""));
}

}  // namespace
