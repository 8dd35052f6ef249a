/*
 * Builds and takes down the environment of the browser tests: a framework with one client and
 * state machine, and optionally a fake game on the other end of gamePipe. SetUp wires the client
 * to objects that the fixture owns, and TearDown releases them in an order that closes the browser
 * first. GameLink connects both pipe ends at once, since the server call blocks until the game
 * arrives. RecordingApp guards its message list with a lock, and readers work on copies.
 */
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx_seams.h"
#include "platform/browser/testing/driver.h"
#include "tests/support/Argv.h"

namespace browsertest {

namespace {

// Bit 30 is set, bits 12 to 29 hold the low 18 bits of the process id and bits 0 to 11 the call
// counter. Process 1000 gets 0x403E8000, then 0x403E8001. The counter part repeats after 4096
// calls.
uint32_t UniqueGameId() {
    static std::atomic<uint32_t> counter{0};
    // Far above real process ids; distinct per test process and call.
    return 0x40000000u | ((static_cast<uint32_t>(getpid()) & 0x3FFFFu) << 12) | (counter++ & 0xFFFu);
}

}  // namespace

// ---- GameLink ----

GameLink::GameLink() : m_pid(UniqueGameId()), m_game(new fakegame::FakeGame(m_pid)) {
    m_game->RemoveStaleFifos();
    // Runs on its own thread because it waits for the game, which connects from this thread just
    // below.
    std::future<bool> server = std::async(
        std::launch::async, [this] { return OverlayPipeCreateServerAndWaitForConnection(gamePipe, m_pid); });
    const bool gameConnected = m_game->Connect(5000);
    if (server.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the waiting server by opening its end ourselves.
        const int fd = open(m_game->PushName().c_str(), O_RDONLY | O_NONBLOCK);
        // The thread uses m_pid, so it must finish before the constructor returns. The descriptor
        // stays open until then, because a FIFO's writer needs a reader.
        server.wait();
        if (fd >= 0)
            close(fd);
        m_connected = false;
        return;
    }
    m_connected = server.get() && gameConnected;
}

GameLink::~GameLink() {
    m_game->Close();
    OverlayPipeDisconnectServer(gamePipe);
}

// ---- RecordingApp ----

bool RecordingApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                            CefRefPtr<CefProcessMessage> message) {
    (void)browser, (void)source_process;
    RendererMessage seen;
    seen.name = message->GetName().ToString();
    seen.argument = message->GetArgumentList()->GetString(0).ToString();
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.push_back(seen);
    // True tells the framework that the message was handled.
    return true;
}

std::vector<RendererMessage> RecordingApp::Messages() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
}

std::vector<RendererMessage> RecordingApp::Messages(const std::string& name) const {
    std::vector<RendererMessage> named;
    // Filters a copy made by the other overload. Holding m_lock here as well would deadlock, since
    // std::mutex is not recursive.
    for (const RendererMessage& message : Messages()) {
        if (message.name == name)
            named.push_back(message);
    }
    return named;
}

void RecordingApp::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.clear();
}

// ---- BrowserTest ----

BrowserTest::BrowserTest() = default;
// Defined here because the header only declares ProxyController and RequestRegister, and
// unique_ptr needs the full types to delete them.
BrowserTest::~BrowserTest() = default;

void BrowserTest::SetUp() {
    cefstub::testing::Reset();
    // The count is static and would otherwise carry over from the previous test.
    ClientHandler::m_BrowserCount = 0;
    platform_osx::testing::SetBundlePath("/opt/Morvia Overlay.app");

    m_folder.reset(new testsupport::TempFolder());
    workingFolder = m_folder->GetPath();

    app = new RecordingApp();
    testsupport::Argv argv("MorviaOverlay", arguments);
    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    CefRefPtr<CefApp> given = application ? application : CefRefPtr<CefApp>(app.get());
    ASSERT_TRUE(CefInitialize(CefMainArgs(argv.argc(), argv.argv()), settings, given, nullptr));

    client = new ClientHandler();
    stateMachine.reset(new ProxyController(client));
    client->SetWorkingFolder(std::wstring(workingFolder.begin(), workingFolder.end()));
    client->SetStateMachine(stateMachine.get());
    client->SetClientLanguageCode("en-US");
}

void BrowserTest::TearDown() {
    // The client is null when SetUp stopped at a failed CefInitialize.
    if (client && client->isBrowserCreated()) {
        client->CloseAllBrowsers(true);
        cefstub::testing::RunUntilIdle();
    }
    // The register is destroyed after the client is let go, so its callback is cut first.
    if (requestRegister)
        requestRegister->onRetry = nullptr;
    client = nullptr;
    stateMachine.reset();
    requestRegister.reset();
    cefstub::testing::Reset();
    app = nullptr;
    application = nullptr;
    platform_osx::testing::ResetAll();
    m_folder.reset();
}

void BrowserTest::UseRequestRegister(const std::string& cookieDomain) {
    requestRegister.reset(new javascript::RequestRegister(cookieDomain));
    client->SetRequestRegister(requestRegister.get());
}

// createBrowser only starts the creation; GetBrowser has a result once the loop has run.
CefRefPtr<CefBrowser> BrowserTest::OpenBrowser() {
    client->createBrowser();
    RunUntilIdle();
    return client->GetBrowser();
}

void BrowserTest::RenderOn() {
    stateMachine->handleEvent(PROXY_EVENT_SET_NON_INTERACTIVE);
}

void BrowserTest::RenderOff() {
    stateMachine->handleEvent(PROXY_EVENT_SET_TRANSPARENT);
}

bool BrowserTest::RunUntilIdle() {
    return cefstub::testing::RunUntilIdle(100);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened adds nothing, which leaves the empty string.
    out << in.rdbuf();
    return out.str();
}

}  // namespace browsertest
