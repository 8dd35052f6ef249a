// The overlay executable end to end with both simulated peers as commands: a
// sleeping process stands for the game (its pid names both FIFO pairs),
// fake-desktop-client and fake-game run scripts, and the overlay runs in a
// temporary folder of its own.
#include <arpa/inet.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/core/CommandLineSettings.h"
#include "tests/MorviaOverlay/core/CoreTestSupport.h"
#include "tests/MorviaOverlay/e2e/OverlayProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TlsTestPeer.h"
#include "tools/fake-desktop-client/FakeDesktopClient.h"
#include "tools/fake-desktop-client/ScriptRunner.h"
#include "tools/fake-game/FakeGame.h"

namespace {

using coretest::ReadFile;
using coretest::WaitUntil;

constexpr int kTimeoutMs = 30000 * e2e::kGuardScale;
// A stop ends the process within 3 s. The sanitizer build's exit does several
// times the work (the queued log entries handed out, then the leak check of
// the whole heap); on a loaded machine that has taken nearly 6 s.
#if E2E_SANITIZED_BUILD
constexpr int kStopMs = 15000 * e2e::kGuardScale;
#else
constexpr int kStopMs = 3000;
#endif
const char kToken[] = "tok-e2e-5d4c3b2a1f0e-never-in-the-log";
const char kInitData[] =
    R"({"SettingsData": {"overlayNotificationsPosition": "top_left"}, "User": {"name": "e2e"}})";
const char kWebPage[] = "https://morvia.zubworks.com/store/item?id=7";

// One run: what the peers do and what the overlay must show for it.
struct ClientRun {
    const char* name;
    std::string clientScript;               // empty: no desktop client at all
    std::string gameScript;                 // empty: no game side
    std::vector<std::string> overlayExtra;  // switches added
    std::string configuration;              // MorviaOverlay.json; empty: none
    bool endGameAfterGameScript = false;    // end the game process once fake-game is done
    int exitStatus = 0;
    std::vector<std::string> logHas;          // texts the plain-text log holds
    std::vector<std::string> logLacks;        // texts it never holds
    std::vector<std::pair<std::string, int>> logCounts;  // texts the log holds that many times
    std::vector<std::string> clientSaw;       // lines fake-desktop-client printed
    std::vector<std::string> clientNeverSaw;  // texts in none of them
    std::vector<std::string> syslogHas;       // texts among the syslog datagrams
    bool gameFifos = true;                    // whether the game's FIFOs were created
    std::vector<std::string> launcher;        // a command that runs the overlay, and its first arguments
    bool slowed = false;  // the overlay runs slowed once the client echoes "slow now"
};

void PrintTo(const ClientRun& run, std::ostream* out) {
    *out << run.name;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class DesktopClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_game.Start("sleep", {"300"}));
        m_pid = std::to_string(m_game.Pid());
        m_gameBase = fakegame::PipeBaseName(static_cast<uint32_t>(m_game.Pid()));
        m_clientBase = fakeclient::PipeBaseName(static_cast<uint32_t>(m_game.Pid()));
        // A killed run may have left its FIFOs under a pid the system hands out again.
        for (const std::string& base : {m_gameBase, m_clientBase})
            for (const char* suffix : {".pull", ".push", ".lock"})
                unlink((base + suffix).c_str());
        m_work = m_dir.GetPath();
        std::ofstream(m_work + "/init-data.json") << kInitData;

        // The syslog collector: a UDP socket on a free port of 127.0.0.1.
        m_syslog = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_syslog, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(m_syslog, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        socklen_t size = sizeof(address);
        ASSERT_EQ(0, getsockname(m_syslog, reinterpret_cast<sockaddr*>(&address), &size));
        m_syslogPort = ntohs(address.sin_port);
    }

    // Every datagram that has arrived, one a line.
    std::string SyslogDatagrams() {
        std::string all;
        char buffer[65536];
        for (;;) {
            const ssize_t got = recv(m_syslog, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got < 0)
                break;
            all.append(buffer, static_cast<size_t>(got)).append("\n");
        }
        return all;
    }

    void TearDown() override {
        if (m_syslog >= 0)
            close(m_syslog);
        m_overlay.Kill();
        m_fakeGame.Kill();
        m_client.Kill();
        m_game.Kill();
        for (const char* suffix : {".pull", ".push"})
            std::remove((m_gameBase + suffix).c_str());
        for (const char* suffix : {".pull", ".push", ".lock"})
            std::remove((m_clientBase + suffix).c_str());
    }

    static bool Exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    std::string Log() const { return ReadFile(m_work + "/logs/MorviaOverlay.log"); }
    std::string ClientOutput() const { return ReadFile(m_work + "/client.out"); }

    // "PID" and "WORK" in a script: the game's pid and the run's folder.
    std::string Script(std::string text) const {
        for (const auto& token :
             {std::make_pair(std::string("PID"), m_pid), std::make_pair(std::string("WORK"), m_work)}) {
            for (size_t at = text.find(token.first); at != std::string::npos; at = text.find(token.first, at))
                text.replace(at, token.first.size(), token.second), at += token.second.size();
        }
        return text;
    }

    // Starts the client (when scripted) and waits for its FIFOs, then the
    // game side and the overlay.
    void Start(const ClientRun& run) {
        std::ofstream(m_work + "/MorviaOverlay.json")
            << (run.configuration.empty()
                    ? R"({"content": {"logging_appenders_addition": [{"level": "info", "type": "syslog", )"
                      R"("address": "127.0.0.1", "port": )" +
                          std::to_string(m_syslogPort) + R"(, "cache": false}]}})"
                    : run.configuration);
        if (!run.clientScript.empty()) {
            std::ofstream(m_work + "/client-script") << Script(run.clientScript);
            ASSERT_TRUE(m_client.Start(FAKE_DESKTOP_CLIENT_EXE,
                                       {"--pid", m_pid, "--token", kToken, "--init-data",
                                        m_work + "/init-data.json", "-f", m_work + "/client-script"},
                                       m_work + "/client.err", {}, "", m_work + "/client.out"));
            ASSERT_TRUE(
                WaitUntil([&] { return Exists(m_clientBase + ".pull") && Exists(m_clientBase + ".push"); },
                          kTimeoutMs));
        }
        if (!run.gameScript.empty()) {
            std::ofstream(m_work + "/game-script") << Script(run.gameScript);
            ASSERT_TRUE(m_fakeGame.Start(FAKE_GAME_EXE, {"--pid", m_pid, "-f", m_work + "/game-script"},
                                         m_work + "/game.err", {}, "", m_work + "/game.out"));
        }
        std::vector<std::string> arguments = {"--game-id=e2e-game", "--attached-pid=" + m_pid,
                                              "--log-dir=" + m_work + "/logs"};
        arguments.insert(arguments.end(), run.overlayExtra.begin(), run.overlayExtra.end());
        std::string program = MORVIA_OVERLAY_EXE;
        if (!run.launcher.empty()) {
            arguments.insert(arguments.begin(), program);
            arguments.insert(arguments.begin(), run.launcher.begin() + 1, run.launcher.end());
            program = run.launcher.front();
        }
        ASSERT_TRUE(m_overlay.Start(program, arguments, m_work + "/overlay.err",
                                    {"MORVIA_REMOTE_LOG_HOST=127.0.0.1"}, m_work));
    }

    // Runs the overlay 1 ms in every 51 (stopped and continued) for 8 s,
    // once the client echoes "slow now": a loaded machine's main loop.
    void Slow() {
        ASSERT_TRUE(WaitUntil([&] { return ClientOutput().find("slow now\n") != std::string::npos; },
                              kTimeoutMs, 1));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < end) {
            kill(m_overlay.Pid(), SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(m_overlay.Pid(), SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Check(const ClientRun& run) {
        if (run.endGameAfterGameScript) {
            int gameStatus = -1;
            ASSERT_TRUE(m_fakeGame.WaitExit(kTimeoutMs, gameStatus))
                << ReadFile(m_work + "/game.out") << Log();
            EXPECT_EQ(0, gameStatus) << ReadFile(m_work + "/game.err") << ReadFile(m_work + "/game.out");
            m_game.Kill();
        }
        int status = -1;
        ASSERT_TRUE(m_overlay.WaitExit(kTimeoutMs, status)) << Log();
        EXPECT_EQ(run.exitStatus, status) << Log();
        if (!run.clientScript.empty()) {
            int clientStatus = -1;
            ASSERT_TRUE(m_client.WaitExit(kTimeoutMs, clientStatus));
            EXPECT_EQ(0, clientStatus) << ReadFile(m_work + "/client.err") << ClientOutput();
        }
        if (!run.gameScript.empty() && !run.endGameAfterGameScript) {
            int gameStatus = -1;
            ASSERT_TRUE(m_fakeGame.WaitExit(kTimeoutMs, gameStatus));
            EXPECT_EQ(0, gameStatus) << ReadFile(m_work + "/game.err") << ReadFile(m_work + "/game.out");
        }

        const std::string log = Log();
        for (const std::string& text : run.logHas)
            EXPECT_NE(std::string::npos, log.find(text)) << text << "\n" << log;
        for (const std::string& text : run.logLacks)
            EXPECT_EQ(std::string::npos, log.find(text)) << text << "\n" << log;
        for (const auto& count : run.logCounts) {
            int found = 0;
            for (size_t at = log.find(count.first); at != std::string::npos; at = log.find(count.first, at + 1))
                ++found;
            EXPECT_EQ(count.second, found) << count.first << "\n" << log.substr(log.size() - std::min<size_t>(log.size(), 4000));
        }
        const std::string seen = ClientOutput();
        for (const std::string& text : run.clientSaw)
            EXPECT_NE(std::string::npos, seen.find("\n" + text + "\n")) << text << "\n" << seen;
        for (const std::string& text : run.clientNeverSaw)
            EXPECT_EQ(std::string::npos, seen.find(text)) << text << "\n" << seen;
        EXPECT_EQ(run.gameFifos, Exists(m_gameBase + ".pull")) << log;
        // Neither secret reaches either log, in any run.
        const std::string datagrams = SyslogDatagrams();
        for (const std::string& text : run.syslogHas)
            EXPECT_NE(std::string::npos, datagrams.find(text)) << text << "\n" << datagrams;
        for (const std::string& secret :
             {std::string(kToken), std::string(CommandLineSettings::kClientSecret)}) {
            EXPECT_EQ(std::string::npos, log.find(secret));
            EXPECT_EQ(std::string::npos, datagrams.find(secret));
        }
    }

    testsupport::TempFolder m_dir;
    std::string m_work;
    int m_syslog = -1;
    uint16_t m_syslogPort = 0;
    std::string m_pid;
    std::string m_gameBase;
    std::string m_clientBase;
    e2e::ChildProcess m_game;
    e2e::ChildProcess m_client;
    e2e::ChildProcess m_fakeGame;
    e2e::ChildProcess m_overlay;
};

// The game side of a run that only needs the pipe: connects and stays until
// the overlay goes.
const std::string kGameStays = Lines({"connect 30000", "wait init 30000", "wait-closed 60000"});

std::vector<ClientRun> Runs() {
    const std::string startup = Lines({
        "open 30000",
        "expect 3,1 oseq=1 30000",
        "expect 2,3 oseq=2 topic=chat",
        "expect 2,3 oseq=3 topic=chat:removed",
        "expect 2,3 oseq=4 topic=user_notification",
        "expect 2,3 oseq=5 topic=user_notification:consumed",
        "expect 2,3 oseq=6 topic=user_notification:removed",
        "expect 2,3 oseq=7 topic=friends",
        "expect 2,3 oseq=8 topic=presence",
        "expect 2,3 oseq=9 topic=external_users",
        "expect 7,2 oseq=10 game_pid=PID",
        "expect 3,5 30000",
    });
    const std::string webPage = std::string("send 6,4 url=") + kWebPage;
    std::vector<ClientRun> runs;
    auto add = [&](const char* name) -> ClientRun& {
        runs.emplace_back();
        runs.back().name = name;
        return runs.back();
    };

    ClientRun& order = add("start-up order, then shutdown");
    order.clientScript = startup + Lines({"send 3,3", "wait-closed 30000"});
    order.gameScript = kGameStays;
    order.logHas = {"Connected to CommunicationService",
                    "AccessTokenUpdateSuccess received with parameter tok-...",
                    "Chosen notification position: 0", "Shutdown received",
                    "Shutdown called with reason: Shutdown event received"};
    order.syslogHas = {"New access token successfully set", "Received Shutdown message"};

    ClientRun& page = add("web page with advanced features");
    page.clientScript = startup + Lines({webPage, "expect 6,1 active=true 30000", "wait-closed 60000"});
    page.gameScript = Lines({"connect 30000", "wait init 30000", "wait render-active 30000", "resize 800 600",
                             "wait frame 30000", "save-frame WORK/frame.ppm"});
    page.overlayExtra = {"--advanced-features"};
    page.endGameAfterGameScript = true;
    page.logHas = {std::string("ShowWebPage received with parameter url=") + kWebPage,
                   "Shutdown called with reason: Game process quit"};

    ClientRun& blocked = add("web page without advanced features");
    blocked.clientScript = startup + Lines({webPage, "send 3,3", "wait-closed 30000"});
    blocked.gameScript = kGameStays;
    blocked.logHas = {"ShowWebPage blocked because advanced features are not enabled"};
    blocked.logLacks = {"ShowWebPage received"};
    blocked.clientNeverSaw = {"notification 6,1"};

    ClientRun& lost = add("link lost");
    lost.clientScript = startup + Lines({"close push", "wait-closed 30000"});
    lost.gameScript = kGameStays;
    lost.logHas = {"Connection with CommunicationService has closed",
                   "CommunicationService has disconnected; exiting"};

    // The client writes its last requests and a Shutdown, then closes both
    // ends at once: the answers' sends fail while what it wrote is still in
    // the FIFO, and all of it is handled, however slow the overlay.
    auto lastWords = [&](const char* name, const std::string& setup, int requests, const std::string& data,
                         bool slowed = false) {
        ClientRun& run = add(name);
        run.slowed = slowed;
        std::string script = Lines({"open 30000", "expect 3,5 30000"}) + setup;
        script += "coalesce " + std::to_string(requests + 1) + "\n";
        for (int i = 0; i < requests; ++i)
            script += "send 7,6 id=" + std::to_string(i + 1) + " data=" + data + "\n";
        run.clientScript = script + Lines({"send 3,3", "close pull", "close push"});
        run.gameScript = kGameStays;
        run.logHas = {"Shutdown received"};
        run.logLacks = {"since a send failed"};
        run.logCounts = {{"DataFromClient received = ", requests}};
    };
    lastWords("last requests through a 1 MiB FIFO", "pipe-size 1048576\n", 30, std::string(100000, 'd'));
    lastWords("6000 last requests", "", 6000, "d");
    // 1.6 MB in one write: more than the FIFO and a pass's read, so the
    // answers fail with bytes still to be read behind 1 MiB of frames that
    // the slowed overlay hands out over seconds.
    lastWords("28000 last requests through a 1 MiB FIFO to a slowed overlay",
              "pipe-size 1048576\necho slow now\nsleep 300\n", 28000, std::string(40, 'd'), true);

    ClientRun& refused = add("token refused eleven times in a row");
    refused.clientScript = Lines({"policy 3,1 code=401 retry_after=0", "open 30000", "wait-closed 60000"});
    refused.gameScript = kGameStays;
    refused.logHas = {"AccessTokenUpdateFailure received. Will retry in 0s; retries left: 1",
                      "No more retries left for requesting access token.",
                      "Shutdown called with reason: Failed to refresh access token"};
    refused.logLacks = {"AccessTokenUpdateSuccess"};

    ClientRun& broken = add("broken configuration file");
    broken.configuration = "{\"Logging\": [";
    broken.exitStatus = 1;
    broken.logHas = {"Failed to initialize ZUBClient with error: 12"};
    broken.gameFifos = false;
    return runs;
}

class DesktopClientRun : public DesktopClientTest, public ::testing::WithParamInterface<ClientRun> {};

TEST_P(DesktopClientRun, OverlayBehavesAsExpected) {
    const ClientRun& run = GetParam();
    Start(run);
    if (run.slowed)
        Slow();
    Check(run);
    if (std::string(run.name) == "web page with advanced features") {
        // The last frame has the game's size.
        const std::string image = ReadFile(m_work + "/frame.ppm");
        EXPECT_EQ("P6\n800 600\n", image.substr(0, 11));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DesktopClientRun, ::testing::ValuesIn(Runs()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// A burst of topic messages from the client while the game resizes: the
// frame of the new size still comes soon, and a stop ends the run at once.
TEST_F(DesktopClientTest, ABurstOfTopicMessagesStallsNeitherFramesNorTheStop) {
    const std::string startup = Lines({"open 30000", "expect 3,1 oseq=1 30000", "expect 7,2 30000",
                                       "expect 3,5 30000"});
    ClientRun run{};
    run.name = "burst";
    // The burst starts as the page turns interactive, when the game side
    // starts its count to the resize.
    run.clientScript = startup + Lines({std::string("send 6,4 url=") + kWebPage, "expect 6,1 active=true 30000",
                                        "burst 2,5 count=20000 topic=chat content=hello", "wait-closed 60000"});
    run.gameScript = Lines({"connect 30000", "wait init 30000", "wait render-active 30000", "resize 800 600",
                            "wait frame 30000", "sleep 200", "resize 1024 768", "wait frame 2000", "sleep 300",
                            "save-frame WORK/frame.ppm"});
    run.overlayExtra = {"--advanced-features"};
    Start(run);

    int gameStatus = -1;
    ASSERT_TRUE(m_fakeGame.WaitExit(kTimeoutMs, gameStatus)) << Log();
    EXPECT_EQ(0, gameStatus) << ReadFile(m_work + "/game.out") << ReadFile(m_work + "/game.err");
    EXPECT_EQ("P6\n1024 768\n", ReadFile(m_work + "/frame.ppm").substr(0, 12));
    ASSERT_TRUE(WaitUntil([&] { return ClientOutput().find("-> burst 2,5: 20000 frames") != std::string::npos; },
                          kTimeoutMs))
        << ClientOutput();

    ASSERT_EQ(0, kill(m_overlay.Pid(), SIGTERM));
    int status = -1;
    ASSERT_TRUE(m_overlay.WaitExit(kStopMs, status)) << "no exit in time after SIGTERM\n" << Log();
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, Log().find("Shutdown called with reason: SIGTERM"));
    int clientStatus = -1;
    ASSERT_TRUE(m_client.WaitExit(kTimeoutMs, clientStatus));
    EXPECT_EQ(0, clientStatus) << ReadFile(m_work + "/client.err");
}

// A game made too small while a web page is shown: the overlay hides at once
// and gives the player's input back, Shift+Tab and a click then change
// nothing, and a usable size and a new web page make it interactive again.
// Both peers run here, step by step, over their real FIFOs, so each step
// follows the one before.
TEST_F(DesktopClientTest, TooSmallGameHidesTheOverlayUntilAUsableSizeAndAWebPage) {
    fakeclient::FakeDesktopClient client(static_cast<uint32_t>(m_game.Pid()));
    fakeclient::Reply subscribed;
    client.SetPolicy(2, 3, subscribed);
    fakeclient::Reply token;
    token.content = {{"access_token", kToken}};
    client.SetPolicy(3, 1, token);
    fakeclient::Reply initData;
    initData.content = {{"data", kInitData}};
    client.SetPolicy(7, 2, initData);
    fakeclient::ScriptRunner clientScript(client);
    auto clientDoes = [&](const std::string& line) {
        std::string error;
        ASSERT_TRUE(clientScript.Run(line, error)) << line << ": " << error << "\n" << Log();
    };
    fakegame::FakeGame game(static_cast<uint32_t>(m_game.Pid()));
    auto gameGets = [&](uint32_t type) { ASSERT_TRUE(game.WaitFor(type, kTimeoutMs)) << game.LastError() << Log(); };
    auto overlayLogged = [&](const std::string& text) {
        ASSERT_TRUE(WaitUntil([&] { return Log().find(text) != std::string::npos; }, kTimeoutMs))
            << text << "\n" << Log();
    };
    // The render and input messages the game has had, in order.
    auto switches = [&] {
        std::vector<std::string> seen;
        for (const fakegame::Message& message : game.Received()) {
            if (message.type == fakegame::kRenderActive || message.type == fakegame::kInputActive)
                seen.push_back((message.type == fakegame::kRenderActive ? "render " : "input ") +
                               std::to_string(message.value));
        }
        return seen;
    };
    const std::string webPage = std::string("send 6,4 url=") + kWebPage;

    ASSERT_TRUE(client.CreateFifos());
    ClientRun run{};
    run.name = "too small";
    run.overlayExtra = {"--advanced-features"};
    Start(run);
    std::thread connector([&] { EXPECT_TRUE(game.Connect(kTimeoutMs)) << game.LastError(); });
    const bool linked = client.WaitForOverlay(kTimeoutMs);
    connector.join();
    ASSERT_TRUE(linked) << client.LastError() << Log();
    gameGets(fakegame::kInit);
    clientDoes("expect 3,5 30000");

    ASSERT_TRUE(game.Send(fakegame::Resize(800, 600)));
    overlayLogged("Browser will be created.");
    clientDoes(webPage);
    gameGets(fakegame::kRenderActive);
    gameGets(fakegame::kInputActive);
    clientDoes("expect 6,1 active=true 30000");

    ASSERT_TRUE(game.Send(fakegame::Resize(400, 300)));
    gameGets(fakegame::kRenderActive);
    gameGets(fakegame::kInputActive);
    clientDoes("expect 6,1 active=false 30000");
    EXPECT_EQ((std::vector<std::string>{"render 1", "input 1", "render 0", "input 0"}), switches());

    // Past the Shift+Tab debounce of start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(101));
    fakegame::Message shiftTab = fakegame::Keyboard(9, 0);
    shiftTab.keys[9] = 0x80;
    shiftTab.keys[16] = 0x80;
    ASSERT_TRUE(game.Send(shiftTab));
    ASSERT_TRUE(game.Send(fakegame::Mouse(513, 100, 100, 0, 1)));
    ASSERT_TRUE(game.Send(fakegame::Resize(1280, 720)));
    overlayLogged("New overlay size: 1280 x 720");
    EXPECT_NE(std::string::npos, Log().find("Shift + Tab have been pressed"));
    EXPECT_EQ(std::string::npos, Log().find("discarded by the debounce feature"));

    clientDoes(webPage);
    gameGets(fakegame::kRenderActive);
    gameGets(fakegame::kInputActive);
    clientDoes("expect 6,1 active=true 30000");
    EXPECT_EQ((std::vector<std::string>{"render 1", "input 1", "render 0", "input 0", "render 1", "input 1"}),
              switches());

    clientDoes("send 3,3");
    int status = -1;
    ASSERT_TRUE(m_overlay.WaitExit(kStopMs, status)) << Log();
    EXPECT_EQ(0, status);
    EXPECT_EQ(2, [&] {
        int count = 0;
        const std::string log = Log();
        for (size_t at = log.find("Browser will be created."); at != std::string::npos;
             at = log.find("Browser will be created.", at + 1))
            ++count;
        return count;
    }());
    const std::string errors = ReadFile(m_work + "/overlay.err");
    EXPECT_EQ(std::string::npos, errors.find("Sanitizer")) << errors;
    EXPECT_TRUE(client.TakeNewProblems().empty());
}

// Ten seconds of requests the overlay does not know (each answered 501):
// memory stays bounded, and a stop ends the process at once.
TEST_F(DesktopClientTest, AFloodOfUnknownRequestsKeepsMemoryBoundedAndTheStopPrompt) {
    ClientRun run{};
    run.name = "flood";
    run.clientScript = Lines({"open 30000", "expect 3,5 30000", "burst 9,9 ms=10000 ids body=0A0178",
                              "wait-closed 60000"});
    run.gameScript = kGameStays;
    Start(run);
    ASSERT_TRUE(WaitUntil([&] { return ClientOutput().find("-> burst 9,9:") != std::string::npos; },
                          kTimeoutMs))
        << ClientOutput() << ReadFile(m_work + "/client.err");

    // The peak of the flood, read before the stop.
    m_overlay.ReadPeakResidentKb();
    ASSERT_EQ(0, kill(m_overlay.Pid(), SIGTERM));
    int status = -1;
    ASSERT_TRUE(m_overlay.WaitExit(kStopMs, status)) << "no exit in time after SIGTERM\n" << Log();
    EXPECT_EQ(0, status);
#if !E2E_SANITIZED_BUILD
    // (A sanitizer's shadow memory, and the address sanitizer's quarantine, alone pass the bound.)
    EXPECT_LT(m_overlay.PeakResidentKb(), 64 * 1024);
#endif
    // The overlay answered the flood all along.
    EXPECT_NE(std::string::npos, ClientOutput().find("code=501")) << ClientOutput().substr(0, 4000);
}

// A stop signal while start-up waits for the game ends the process as a
// normal exit does, with the game's FIFOs removed.
TEST_F(DesktopClientTest, AStopWhileWaitingForTheGameEndsStartUpWithTeardown) {
    for (const bool withClient : {true, false}) {
        SCOPED_TRACE(withClient ? "with the desktop client" : "no-server");
        ClientRun run{};
        run.name = "stop at start-up";
        if (withClient)
            run.clientScript = Lines({"open 30000", "lock held"});
        else
            run.overlayExtra = {"--no-server"};
        Start(run);
        ASSERT_TRUE(WaitUntil([&] { return Exists(m_gameBase + ".push"); }, kTimeoutMs)) << Log();

        ASSERT_EQ(0, kill(m_overlay.Pid(), SIGTERM));
        int status = -1;
        ASSERT_TRUE(m_overlay.WaitExit(kStopMs, status)) << "no exit in time after SIGTERM\n" << Log();
        EXPECT_EQ(0, status);
        EXPECT_NE(fakeclient::LockState::Held,
                  fakeclient::FakeDesktopClient(static_cast<uint32_t>(m_game.Pid())).TestLock());
        const std::string log = Log();
        EXPECT_NE(std::string::npos, log.find("Stop requested while waiting for the game on the pipe")) << log;
        EXPECT_NE(std::string::npos, log.find("Shutdown called with reason: SIGTERM")) << log;
        EXPECT_EQ(std::string::npos, log.find("Failed to initialize")) << log;
        EXPECT_FALSE(Exists(m_gameBase + ".pull"));
        EXPECT_FALSE(Exists(m_gameBase + ".push"));
        if (withClient) {
            int clientStatus = -1;
            ASSERT_TRUE(m_client.WaitExit(kTimeoutMs, clientStatus));
            EXPECT_EQ(0, clientStatus) << ReadFile(m_work + "/client.err") << ClientOutput();
        }
    }
}

// Two TLS syslog collectors that accept and never answer: a stop during the
// first handshake at start-up ends the process within the 3 s of the other
// stops, not after the handshakes' 5 s each.
TEST_F(DesktopClientTest, AStopDuringATlsCollectorsHandshakeEndsStartUpAtOnce) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 8));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
    const std::string tls = R"({"level": "info", "type": "syslog_tls", "address": "127.0.0.1", "port": )" +
                            std::to_string(ntohs(address.sin_port)) + "}";
    ClientRun run{};
    run.name = "silent TLS collectors";
    run.configuration = R"({"content": {"logging_appenders_addition": [)" + tls + ", " + tls + "]}}";
    Start(run);

    // The first handshake has started once its first bytes arrive.
    pollfd incoming{listener, POLLIN, 0};
    ASSERT_EQ(1, poll(&incoming, 1, kTimeoutMs)) << Log();
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    char hello[512];
    ASSERT_GT(recv(peer, hello, sizeof(hello), 0), 0);
    ASSERT_EQ(0, kill(m_overlay.Pid(), SIGTERM));
    int status = -1;
    const bool exited = m_overlay.WaitExit(3000, status);
    close(peer);
    close(listener);
    ASSERT_TRUE(exited) << "no exit within 3 s of SIGTERM\n" << Log();
    EXPECT_EQ(0, status);
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Shutdown called with reason: SIGTERM")) << log;
    EXPECT_EQ(std::string::npos, log.find("Failed to initialize")) << log;
}

// A TLS collector named by a host whose name server never answers: a stop
// while start-up waits for the lookup ends the process as the other stops
// do, not after the resolver's time-outs.
TEST_F(DesktopClientTest, AStopDuringATlsCollectorsNameLookupEndsStartUpAtOnce) {
    ClientRun run{};
    run.name = "TLS collector behind a silent name server";
    run.configuration = R"({"content": {"logging_appenders_addition": [{"level": "info", "type": "syslog_tls", )"
                        R"("address": "collector.lookup.test", "port": 6514}]}})";
    run.launcher = {SILENT_RESOLVER_RUN_EXE, m_work};
    Start(run);

    // The lookup has started once its first query reaches the name server.
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(m_work + "/queries").empty(); }, kTimeoutMs))
        << ReadFile(m_work + "/overlay.err") << Log();
    ASSERT_EQ(0, kill(m_overlay.Pid(), SIGTERM));
    int status = -1;
    ASSERT_TRUE(m_overlay.WaitExit(kStopMs, status)) << "no exit in time after SIGTERM\n" << Log();
    EXPECT_EQ(0, status) << ReadFile(m_work + "/overlay.err") << Log();
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Shutdown called with reason: SIGTERM")) << log;
}

// Another process holds the lock on the desktop client's pipe.
TEST_F(DesktopClientTest, LockedPipeStopsStartUpWithoutGameFifos) {
    for (const char* suffix : {".pull", ".push"})
        ASSERT_EQ(0, mkfifo((m_clientBase + suffix).c_str(), 0660));
    // The lock is this test process's; the overlay is another process.
    const int lock = open((m_clientBase + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(0, lockf(lock, F_TLOCK, 0));

    ClientRun run{};
    run.name = "locked";
    run.exitStatus = 1;
    // The pipe's reason reaches the plain-text log before the process ends.
    run.logHas = {"Failed to acquire lock on file", "Failed to connect to CommunicationService; exiting",
                  "Failed to initialize ZUBClient with error: 10"};
    run.syslogHas = {"Failed to acquire lock on file"};
    run.gameFifos = false;
    Start(run);
    if (run.slowed)
        Slow();
    Check(run);
    close(lock);
}

// The overlay's stop line on standard error, when it wrote one.
std::string StopLine(const std::string& errors) {
    const size_t at = errors.find("LoggingCore: ");
    return at == std::string::npos ? std::string("none") : errors.substr(at, errors.find('\n', at) - at);
}

// Processor time (user and system) of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Every line of the log that reports losses.
void PrintReports(const std::string& log) {
    for (size_t from = log.find("log entries dropped"); from != std::string::npos;
         from = log.find("log entries dropped", from + 1)) {
        const size_t begin = log.rfind('\n', from);
        std::printf("  %s\n", log.substr(begin + 1, log.find('\n', from) - begin - 1).substr(0, 300).c_str());
    }
}

// A measurement, outside CI (--gtest_also_run_disabled_tests): TLS syslog
// collectors (MEASURE_COLLECTORS, 2 by default) that take the handshake and
// then read nothing, a file appender at INFO beside the plain-text log; a
// burst of requests that log two Warnings each through the logging core
// (MEASURE_BURST, the client's command), then 15 quiet seconds. Prints the growth of both
// logs and the overlay's processor time over the quiet seconds.
TEST_F(DesktopClientTest, DISABLED_MeasureStalledTlsCollectors) {
    const char* given = std::getenv("MEASURE_COLLECTORS");
    const int collectors = given != nullptr ? std::atoi(given) : 2;
    const char* burst = std::getenv("MEASURE_BURST");
    const testsupport::TestCertificates certificates;
    setenv("SSL_CERT_FILE", certificates.CaFile().c_str(), 1);  // the overlay inherits it
    std::vector<std::unique_ptr<testsupport::OpensslServer>> servers;
    std::string appenders = R"({"level": "info", "type": "file", "truncate": false, "filename": ")" + m_work + R"(/file.log"})";
    for (int i = 0; i < collectors; ++i) {
        servers.push_back(std::make_unique<testsupport::OpensslServer>(certificates.GoodCert(), certificates.GoodKey()));
        appenders += R"(, {"level": "info", "type": "syslog_tls", "address": "127.0.0.1", "port": )" +
                     std::to_string(servers.back()->GetPort()) + "}";
    }
    ClientRun run{};
    run.name = "stalled collectors";
    run.configuration = R"({"content": {"logging_appenders_addition": [)" + appenders + "]}}";
    run.gameScript = kGameStays;
    run.clientScript = Lines({"open 30000", "expect 3,5 30000", "echo ready", "sleep 3000",
                              burst != nullptr ? std::string(burst) : "burst 9,9 count=30000 ids body=0A0178", "wait-closed 120000"});
    Start(run);
    // The handshakes are done at start-up: the collectors stop reading now.
    ASSERT_TRUE(WaitUntil([&] { return ClientOutput().find("ready") != std::string::npos; }, kTimeoutMs))
        << ClientOutput() << Log();
    for (const auto& server : servers)
        server->Pause();
    ASSERT_TRUE(WaitUntil([&] { return ClientOutput().find("-> burst ") != std::string::npos; }, kTimeoutMs))
        << ClientOutput();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t logBefore = Log().size();
    const size_t linesBefore = CountOf(Log(), "\n");
    const size_t fileBefore = CountOf(ReadFile(m_work + "/file.log"), "\n");
    const double cpuBefore = CpuSeconds(m_overlay.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(15));
    const double cpu = CpuSeconds(m_overlay.Pid()) - cpuBefore;
    const std::string log = Log();
    const size_t fileLines = CountOf(ReadFile(m_work + "/file.log"), "\n");
    ASSERT_EQ(0, kill(m_overlay.Pid(), SIGTERM));
    int status = -1;
    ASSERT_TRUE(m_overlay.WaitExit(kTimeoutMs, status)) << log;
    for (const auto& server : servers)
        server->Resume();
    std::printf("request lines in the plain-text log: %zu\n", CountOf(log, "No handler"));
    if (std::getenv("MEASURE_SHOW_LOG") != nullptr)
        std::printf("%s\n", log.substr(0, 3000).c_str());
    std::printf("collectors %d: quiet 15 s: plain-text log +%zu lines (+%zu bytes), file output +%zu lines, "
                "processor time %.3f s; reports in the plain-text log %zu; stop line: %s\n",
                collectors, CountOf(log, "\n") - linesBefore, log.size() - logBefore, fileLines - fileBefore, cpu,
                CountOf(log, "log entries dropped"), StopLine(ReadFile(m_work + "/overlay.err")).c_str());
    PrintReports(log);
}

// A measurement, outside CI: ten seconds of requests (at most 20 000 a
// second) that each log a Warning, with an uncached TLS collector that took the handshake and then
// reads nothing (MEASURE_TLS=1) or without it; prints how many request
// lines the plain-text log kept.
TEST_F(DesktopClientTest, DISABLED_MeasureFloodBesideAStalledUncachedCollector) {
    const char* given = std::getenv("MEASURE_TLS");
    const bool withTls = given != nullptr && std::string(given) == "1";
    const testsupport::TestCertificates certificates;
    setenv("SSL_CERT_FILE", certificates.CaFile().c_str(), 1);  // the overlay inherits it
    testsupport::OpensslServer server(certificates.GoodCert(), certificates.GoodKey());
    ClientRun run{};
    run.name = "flood";
    if (withTls)
        run.configuration = R"({"content": {"logging_appenders_addition": [{"level": "info", "type": "syslog_tls", )"
                            R"("address": "127.0.0.1", "cache": false, "port": )" +
                            std::to_string(server.GetPort()) + "}]}}";
    run.gameScript = kGameStays;
    // Ten seconds of bursts of 1000, each followed by 50 ms without any:
    // at most 20 000 requests a second.
    std::string bursts;
    for (int i = 0; i < 200; ++i)
        bursts += "burst 9,9 count=1000 ids body=0A0178\nsleep 50\n";
    run.clientScript = Lines({"open 30000", "expect 3,5 30000", "echo ready", "sleep 2000"}) + bursts +
                       Lines({"echo bursts done", "wait-closed 120000"});
    Start(run);
    ASSERT_TRUE(WaitUntil([&] { return ClientOutput().find("ready") != std::string::npos; }, kTimeoutMs))
        << ClientOutput() << Log();
    server.Pause();
    ASSERT_TRUE(WaitUntil([&] { return ClientOutput().find("bursts done") != std::string::npos; }, kTimeoutMs))
        << ClientOutput();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(0, kill(m_overlay.Pid(), SIGTERM));
    int status = -1;
    ASSERT_TRUE(m_overlay.WaitExit(kTimeoutMs, status)) << Log();
    server.Resume();
    const std::string log = Log();
    std::printf("TLS %s: request lines kept %zu (\"No handler\" lines), reports %zu; client bursts: %zu; stop line: "
                "%s\n",
                withTls ? "stalled" : "absent", CountOf(log, "No handler"), CountOf(log, "log entries dropped"),
                CountOf(ClientOutput(), "-> burst 9,9: 1000 frames"), StopLine(ReadFile(m_work + "/overlay.err")).c_str());
    PrintReports(log);
}

}  // namespace
