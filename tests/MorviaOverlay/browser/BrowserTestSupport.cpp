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

namespace browsertest {

namespace {

// "<date> <time> [<severity>] [<thread>] <text>\n" -> "<severity>: <text>"
std::string Strip(const std::string& line) {
    const size_t open = line.find(" [");
    const size_t close = open == std::string::npos ? open : line.find("] [", open);
    const size_t text = close == std::string::npos ? close : line.find("] ", close + 2);
    if (text == std::string::npos)
        return "unparsed: " + line;
    std::string body = line.substr(text + 2);
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    return line.substr(open + 2, close - open - 2) + ": " + body;
}

uint32_t UniqueGameId() {
    static std::atomic<uint32_t> counter{0};
    // Far above real process ids; distinct per test process and call.
    return 0x40000000u | ((static_cast<uint32_t>(getpid()) & 0x3FFFFu) << 12) | (counter++ & 0xFFFu);
}

}  // namespace

// ---- LogCapture ----

LogCapture::LogCapture() {
    platform_osx::testing::SetSystemLogSink([this](const char* line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(Strip(line));
    });
}

LogCapture::~LogCapture() {
    platform_osx::testing::SetSystemLogSink(nullptr);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

bool LogCapture::Has(const std::string& line) const {
    return Count(line) > 0;
}

size_t LogCapture::Count(const std::string& line) const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t count = 0;
    for (const std::string& seen : m_lines)
        count += seen == line ? 1 : 0;
    return count;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

// ---- GameLink ----

GameLink::GameLink() : m_pid(UniqueGameId()), m_game(new fakegame::FakeGame(m_pid)) {
    m_game->RemoveStaleFifos();
    std::future<bool> server = std::async(
        std::launch::async, [this] { return OverlayPipeCreateServerAndWaitForConnection(gamePipe, m_pid); });
    const bool gameConnected = m_game->Connect(5000);
    if (server.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the waiting server by opening its end ourselves.
        const int fd = open(m_game->PushName().c_str(), O_RDONLY | O_NONBLOCK);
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
    return true;
}

std::vector<RendererMessage> RecordingApp::Messages() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
}

std::vector<RendererMessage> RecordingApp::Messages(const std::string& name) const {
    std::vector<RendererMessage> named;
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
BrowserTest::~BrowserTest() = default;

void BrowserTest::SetUp() {
    cefstub::testing::Reset();
    ClientHandler::m_BrowserCount = 0;
    platform_osx::testing::SetBundlePath("/opt/Morvia Overlay.app");

    char pattern[] = "/tmp/morvia-browser-test-XXXXXX";
    const char* folder = mkdtemp(pattern);
    ASSERT_NE(nullptr, folder);
    workingFolder = folder;

    app = new RecordingApp();
    std::vector<std::string> words = {"MorviaOverlay"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    CefRefPtr<CefApp> given = application ? application : CefRefPtr<CefApp>(app.get());
    ASSERT_TRUE(
        CefInitialize(CefMainArgs(static_cast<int>(words.size()), argv.data()), settings, given, nullptr));

    client = new ClientHandler();
    stateMachine.reset(new ProxyController(client));
    client->SetWorkingFolder(std::wstring(workingFolder.begin(), workingFolder.end()));
    client->SetStateMachine(stateMachine.get());
    client->SetClientLanguageCode("en-US");
}

void BrowserTest::TearDown() {
    if (client && client->isBrowserCreated()) {
        client->CloseAllBrowsers(true);
        cefstub::testing::RunUntilIdle();
    }
    if (requestRegister)
        requestRegister->onRetry = nullptr;
    client = nullptr;
    stateMachine.reset();
    requestRegister.reset();
    cefstub::testing::Reset();
    app = nullptr;
    application = nullptr;
    platform_osx::testing::ResetAll();
    if (!workingFolder.empty()) {
        unlink((workingFolder + "/console.log").c_str());
        rmdir(workingFolder.c_str());
    }
}

void BrowserTest::UseRequestRegister(const std::string& cookieDomain) {
    requestRegister.reset(new javascript::RequestRegister(cookieDomain));
    client->SetRequestRegister(requestRegister.get());
}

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
    out << in.rdbuf();
    return out.str();
}

}  // namespace browsertest
