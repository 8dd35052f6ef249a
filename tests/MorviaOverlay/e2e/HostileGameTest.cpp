// The overlay executable against a game side that misbehaves: the simulated
// game (fake-game) runs a script, a sleeping process stands for the game, and
// the test ends the game or signals the overlay.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MorviaOverlay/core/CoreTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/MorviaOverlay/e2e/OverlayProcess.h"
#include "tools/fake-game/FakeGame.h"
#include "tools/fake-game/Wire.h"

namespace {

using coretest::ReadFile;
using TempDir = testsupport::TempFolder;
using coretest::WaitUntil;

constexpr int kStartMs = 20000 * e2e::kGuardScale;
// How long the overlay may take to end once the game has gone or a stop
// signal came: each pass checks both, so a pass that never ends shows. The
// sanitizer build's exit does several times the work (the queued log
// entries handed out, then the leak check of the whole heap), which on a
// loaded machine has taken seconds past the loop's end.
#if E2E_SANITIZED_BUILD
constexpr int kGuardMs = 15000 * e2e::kGuardScale;
#else
constexpr int kGuardMs = 2500;
#endif

enum class Act { EndGame, Signal };

struct Row {
    std::string name;
    std::vector<std::string> script;  // after connecting and taking the init message
    std::string ready;                // log text after which the test acts
    Act act;
    int signal;  // for Act::Signal
    std::vector<std::string> logged;
    std::vector<std::string> absent;
};

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// A screenshot path that tries to start a log line of its own.
std::string ForgingScreenshotPath() {
    std::vector<uint8_t> bytes;
    std::string error;
    fakegame::Encode(
        fakegame::Text(fakegame::kScreenshotStarted, U"/shots/a\n1-1-2026 0:0:0:0 [Error] [0x1] forged"),
        bytes, error);
    return "raw " + Hex(bytes);
}

std::vector<std::string> SteadyKeys() {
    std::vector<std::string> lines = {"resize 800 600"};
    // About 1 kHz for well over the guard.
    for (int i = 0; i < 20000; ++i) {
        lines.push_back("key down 65");
        lines.push_back("sleep 1");
    }
    return lines;
}

std::vector<Row> Rows() {
    const std::string quit = "Shutdown called with reason: Game process quit";
    std::vector<Row> rows = {
        {"steady input at 1 kHz while the game ends",
         SteadyKeys(),
         "New overlay size: 800 x 600",
         Act::EndGame,
         0,
         {quit, "Exiting main loop"},
         {}},
        {"a stalled half message while the game ends",
         {"resize 800 600", "raw 05000000 2003", "sleep 30000"},
         "New overlay size: 800 x 600",
         Act::EndGame,
         0,
         {quit, "Exiting main loop"},
         {}},
        {"a resize above the largest side",
         {"resize 20000 20000", "resize 800 600", "sleep 30000"},
         "New overlay size: 800 x 600",
         Act::EndGame,
         0,
         {"Game resolution (20000 x 20000) is too high (max 16384 x 16384). Resize ignored.",
          "Browser will be created."},
         {"New overlay size: 20000 x 20000"}},
        {"a screenshot path with a line feed",
         {ForgingScreenshotPath(), "sleep 30000"},
         "Screenshot capture started at",
         Act::EndGame,
         0,
         {"Screenshot capture started at: '/shots/a\\n1-1-2026 0:0:0:0 [Error] [0x1] forged'"},
         {"\n1-1-2026 0:0:0:0 [Error]"}},
    };
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "SIGHUP";
        rows.push_back({name,
                        {"resize 800 600", "sleep 30000"},
                        "New overlay size: 800 x 600",
                        Act::Signal,
                        signal,
                        {"Shutdown called with reason: " + name, "Exiting main loop"},
                        {"Game process quit"}});
    }
    return rows;
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class HostileGameTest : public ::testing::TestWithParam<Row> {
protected:
    void TearDown() override {
        m_fakeGame.Kill();
        m_overlay.Kill();
        m_game.Kill();
        if (m_helperPid > 0)
            kill(m_helperPid, SIGKILL);
        std::remove((m_base + ".pull").c_str());
        std::remove((m_base + ".push").c_str());
    }

    // A bundle around a copy of the executable whose helper records its pid
    // and stays (at most a minute) whatever happens to the overlay.
    std::string MakeBundle() {
        const std::filesystem::path bundle = std::filesystem::path(m_dir.GetPath()) / "Overlay.app";
        const std::filesystem::path exe = bundle / "Contents/MacOS/MorviaOverlay";
        const std::filesystem::path helper =
            bundle /
            "Contents/Frameworks/ZUB Morvia Overlay Helper.app/Contents/MacOS/"
            "ZUB Morvia Overlay Helper";
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::create_directories(helper.parent_path());
        std::filesystem::copy_file(MORVIA_OVERLAY_EXE, exe);
        {
            std::ofstream script(helper);
            script << "#!/bin/sh\n"
                   << "echo $$ > '" << HelperPidFile() << ".tmp'; mv '" << HelperPidFile() << ".tmp' '"
                   << HelperPidFile() << "'\n"
                   << "i=0; while [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n";
        }
        std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
        return exe.string();
    }

    std::string HelperPidFile() const { return m_dir.GetPath() + "/helper.pid"; }
    std::string Log() const { return ReadFile(m_dir.GetPath() + "/MorviaOverlay.log"); }

    bool FifosExist() const {
        struct stat st;
        return lstat((m_base + ".pull").c_str(), &st) == 0 && lstat((m_base + ".push").c_str(), &st) == 0;
    }

    // Gone, or a zombie no one reaps in this container.
    static bool ProcessGone(pid_t pid) {
        const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = text.rfind(')');
        return text.empty() || (close != std::string::npos && text.compare(close + 2, 1, "Z") == 0);
    }

    TempDir m_dir;
    e2e::ChildProcess m_game;
    e2e::ChildProcess m_overlay;
    e2e::ChildProcess m_fakeGame;
    std::string m_base;
    pid_t m_helperPid = -1;
};

TEST_P(HostileGameTest, OverlayEndsCleanlyAndLogsOneLinePerEvent) {
    const Row& row = GetParam();
    ASSERT_TRUE(m_game.Start("sleep", {"300"}));
    m_base = fakegame::PipeBaseName(static_cast<uint32_t>(m_game.Pid()));
    fakegame::FakeGame(static_cast<uint32_t>(m_game.Pid())).RemoveStaleFifos();

    const bool withHelper = row.act == Act::Signal;
    const std::string program = withHelper ? MakeBundle() : MORVIA_OVERLAY_EXE;
    std::vector<std::string> arguments = {"--no-server", "--game-id=1",
                                          "--attached-pid=" + std::to_string(m_game.Pid()),
                                          "--log-dir=" + m_dir.GetPath()};
    if (withHelper)
        arguments.push_back("--startoverlay");
    ASSERT_TRUE(m_overlay.Start(program, arguments, m_dir.GetPath() + "/stderr.txt"));

    const std::string script = m_dir.GetPath() + "/game.script";
    {
        std::ofstream out(script);
        out << "connect " << kStartMs << "\nwait init " << kStartMs << "\n";
        for (const std::string& line : row.script)
            out << line << "\n";
    }
    ASSERT_TRUE(m_fakeGame.Start(FAKE_GAME_EXE, {"--pid", std::to_string(m_game.Pid()), "-f", script},
                                 m_dir.GetPath() + "/fake-game.txt"));
    ASSERT_TRUE(WaitUntil([&] { return Log().find(row.ready) != std::string::npos; }, kStartMs, 10)) << Log();
    if (withHelper) {
        ASSERT_TRUE(WaitUntil([&] { return !ReadFile(HelperPidFile()).empty(); }, kStartMs));
        m_helperPid = std::stoi(ReadFile(HelperPidFile()));
    }

    if (row.act == Act::EndGame)
        m_game.Kill();
    else
        ASSERT_EQ(0, kill(m_overlay.Pid(), row.signal));

    int status = -1;
    ASSERT_TRUE(m_overlay.WaitExit(kGuardMs, status)) << "the overlay did not end\n" << Log();
    EXPECT_EQ(0, status);
    const std::string log = Log();
    for (const std::string& text : row.logged)
        EXPECT_EQ(1u,
                  [&] {
                      size_t count = 0;
                      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                          ++count;
                      return count;
                  }())
            << text << "\n"
            << log;
    for (const std::string& text : row.absent)
        EXPECT_EQ(std::string::npos, log.find(text)) << text;
    // The FIFOs are left as at every exit; nothing is written after the end.
    EXPECT_TRUE(FifosExist());
    EXPECT_EQ("", e2e::WithoutStopLossLine(ReadFile(m_dir.GetPath() + "/stderr.txt")));
    if (withHelper) {
        EXPECT_TRUE(WaitUntil([&] { return ProcessGone(m_helperPid); }, kGuardMs)) << "the helper still runs";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileGameTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
