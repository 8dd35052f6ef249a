// Fixtures of the browser-half tests: log capture, a fake game joined to the
// process-wide gamePipe, an application that records what reaches the
// renderer half, and a framework with one browser client set up per test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/browser/client_handler.h"
#include "platform/browser/browser_framework.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tools/fake-game/FakeGame.h"

class ProxyController;
namespace javascript {
class RequestRegister;
}

namespace browsertest {

// A fake game connected to gamePipe under a game id unique to this process
// and call; both ends are closed and the FIFOs removed at the end.
class GameLink {
public:
    GameLink();
    ~GameLink();
    GameLink(const GameLink&) = delete;
    GameLink& operator=(const GameLink&) = delete;

    bool connected() const { return m_connected; }
    fakegame::FakeGame& game() { return *m_game; }

private:
    uint32_t m_pid;
    std::unique_ptr<fakegame::FakeGame> m_game;
    bool m_connected = false;
};

// A process message as it reached the renderer half.
struct RendererMessage {
    std::string name;
    std::string argument;  // index 0 as a string
};

// Application whose renderer half records every process message.
class RecordingApp : public CefApp, public CefRenderProcessHandler {
public:
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    std::vector<RendererMessage> Messages() const;
    std::vector<RendererMessage> Messages(const std::string& name) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<RendererMessage> m_messages;
    IMPLEMENT_REFCOUNTING(RecordingApp);
};

// The framework initialised with a RecordingApp and one browser client with
// a working folder of its own, a state machine and (when asked) a request
// register. Rendering starts switched off.
class BrowserTest : public ::testing::Test {
protected:
    BrowserTest();
    ~BrowserTest() override;

    void SetUp() override;
    void TearDown() override;

    // Creates the register for the cookie domain and hands it to the client.
    void UseRequestRegister(const std::string& cookieDomain);
    // Creates the browser and runs the loop until it exists; null on failure.
    CefRefPtr<CefBrowser> OpenBrowser();
    void RenderOn();
    void RenderOff();
    bool RunUntilIdle();

    // Switches for the process's command line, set before SetUp.
    std::vector<std::string> arguments;
    // The application given to CefInitialize; a RecordingApp when left null.
    CefRefPtr<CefApp> application;

    std::string workingFolder;
    CefRefPtr<RecordingApp> app;
    CefRefPtr<ClientHandler> client;
    std::unique_ptr<ProxyController> stateMachine;
    std::unique_ptr<javascript::RequestRegister> requestRegister;
    testsupport::LogCapture log;

private:
    std::unique_ptr<testsupport::TempFolder> m_folder;
};

// Whole file, or empty.
std::string ReadFile(const std::string& path);

}  // namespace browsertest
