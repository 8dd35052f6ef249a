// Start-up failures, the verification run and the browser child process,
// each run as the real executable.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MorviaOverlay/core/CoreTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/MorviaOverlay/e2e/OverlayProcess.h"

namespace {

using coretest::ReadFile;
using coretest::WaitUntil;
using TempDir = testsupport::TempFolder;

// 20 s in a normal build and 80 s in a sanitizer build; a child that exits earlier is noticed
// within milliseconds.
constexpr int kExitTimeoutMs = 20000 * e2e::kGuardScale;

// What one finished run left behind. The status counts only when exited is true; after a time-out
// or a death by signal it is still -1.
struct RunResult {
    bool exited = false;
    int status = -1;
    std::string stderrText;
    std::string log;  // the plain-text log in the run's log folder
};

// Runs the executable to its end and only then reads its files. The arguments must name dir as the
// log folder if the log is to be found. After a time-out the child is killed when the local object
// goes.
RunResult RunOverlay(const TempDir& dir, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& env = {}) {
    RunResult run;
    const std::string errPath = dir.GetPath() + "/stderr.txt";
    e2e::ChildProcess overlay;
    EXPECT_TRUE(overlay.Start(MORVIA_OVERLAY_EXE, arguments, errPath, env));
    run.exited = overlay.WaitExit(kExitTimeoutMs, run.status);
    run.stderrText = ReadFile(errPath);
    run.log = ReadFile(dir.GetPath() + "/MorviaOverlay.log");
    return run;
}

// Gives the complete argument, for example "--attached-pid=123", not just the number.
std::string Pid(pid_t pid) {
    return "--attached-pid=" + std::to_string(pid);
}

// Each of these failures ends the process with status 1, so the code that tells them apart can be
// read only from the text on standard error.
TEST(StartupTest, FailuresBeforeTheLogGoToStandardError) {
    TempDir dir;
    const std::string logDir = "--log-dir=" + dir.GetPath();
    // The test's own process is surely running, so the cases that use it cannot fail for want of a
    // live game.
    const std::string self = Pid(getpid());
    struct Case {
        std::vector<std::string> arguments;
        int code;
    };
    // The order of the checks shows in the codes: with both ids and pid missing the result is 8,
    // and 7 comes only once an id is given. 4294967296 is 2^32, one more than a 32-bit pid can
    // hold. In the last case /dev/null is no folder, so nothing can be made below it.
    const std::vector<Case> cases = {
        {{logDir}, 8},                 // neither game id nor product id
        {{logDir, self}, 8},           // the ids are checked first
        {{logDir, "--game-id=1"}, 7},  // no process id
        {{logDir, "--product-id=1", "--attached-pid=x"}, 7},
        {{logDir, "--game-id=1", "--attached-pid=0"}, 7},
        {{logDir, "--game-id=1", "--attached-pid=-5"}, 7},
        {{logDir, "--game-id=1", "--attached-pid=4294967296"}, 7},
        {{"--log-dir=/dev/null/nowhere", "--game-id=1", self}, 2},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const auto& a : c.arguments)
            text += a + " ";
        SCOPED_TRACE(text);
        // Takes away the log of an earlier case, so that the check for an empty log speaks about
        // this run alone.
        std::filesystem::remove(dir.GetPath() + "/MorviaOverlay.log");
        const RunResult run = RunOverlay(dir, c.arguments);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(1, run.status);
        // A log folder that cannot be used says why first.
        const std::string why = c.code == 2 ? "Refusing log path /dev/null: not a folder\n" : "";
        // The whole text is compared, so any further line on standard error fails the case as
        // well.
        EXPECT_EQ(why + "Failed to initialize ZUBClient with error: " + std::to_string(c.code) + "\n",
                  run.stderrText);
        EXPECT_EQ("", run.log);
    }
}

// A log path whose expansion passes 1 023 characters is refused whole: start-up
// code 2 on standard error, and nothing is made under a cut name, whether
// the folder given is long or the default path's state folder is.
TEST(StartupTest, LogPathTooLongOnceExpandedIsRefused) {
    TempDir dir;
    // Not created here: both long paths start below it, so its mere existence afterwards would
    // show that some folder was made.
    const std::string base = dir.GetPath() + "/long";
    // Builds a path of exactly n characters from parts a file system accepts. Each round adds 200
    // characters, and the last part takes the rest, at most 249. With a base of 30 and n = 1010
    // the path grows to 830, then gets a slash and 179 more characters.
    auto pathOfLength = [&](size_t n) {
        std::string path = base;
        while (path.size() + 250 < n)
            path += "/" + std::string(199, 'd');
        return path + "/" + std::string(n - path.size() - 1, 'e');
    };
    // The folder alone is still below the limit; the 18 characters of "/MorviaOverlay.log" bring
    // it to 1 028.
    const std::string logDir = pathOfLength(1010);
    // Here the part that the default path adds must supply more than 23 characters to pass the
    // limit.
    const std::string stateHome = pathOfLength(1000);
    ASSERT_EQ(1010u, logDir.size());
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> env;
    };
    const std::vector<Case> cases = {
        {"a 1 010-character log-dir", {"--log-dir=" + logDir, "--game-id=1", Pid(getpid())}, {}},
        {"the default path in a 1 000-character state folder",
         {"--game-id=1", Pid(getpid())},
         {"ALLUSERSPROFILE=", "XDG_STATE_HOME=" + stateHome}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = RunOverlay(dir, c.arguments, c.env);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(1, run.status);
        // Only the error line is expected, without the "Refusing log path" line that an unusable
        // folder gives.
        EXPECT_EQ("Failed to initialize ZUBClient with error: 2\n", run.stderrText);
        EXPECT_FALSE(std::filesystem::exists(base));
    }
}

// Neither a game id nor a pid is given, yet the status is 0: the run stops before those checks.
// The command line is logged, so the token must have been taken out of it.
TEST(StartupTest, VerifyRunStopsOnceTheLogIsOpen) {
    TempDir dir;
    const RunResult run =
        RunOverlay(dir, {"--verify", "--log-dir=" + dir.GetPath(), "--access-token=verify-secret-77"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", e2e::WithoutStopLossLine(run.stderrText));
    EXPECT_NE(std::string::npos, run.log.find("Initializing with command line: "));
    EXPECT_NE(std::string::npos, run.log.find("Exiting verified process."));
    EXPECT_EQ(std::string::npos, run.log.find("verify-secret-77"));
    EXPECT_EQ(std::string::npos, run.log.find("Failed to initialize"));
}

// A start with --type needs no ids either and must end before any game pipe is created.
TEST(StartupTest, BrowserChildProcessRunsTheFrameworksCodeAndExits) {
    TempDir dir;
    const RunResult run = RunOverlay(dir, {"--type=renderer", "--log-dir=" + dir.GetPath()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", e2e::WithoutStopLossLine(run.stderrText));
    EXPECT_NE(std::string::npos, run.log.find("Exiting child process"));
    EXPECT_EQ(std::string::npos, run.log.find("Creating morvia pipes"));
}

// The arguments are otherwise complete, so the variable alone causes the failure. No log file
// exists afterwards, which places the stop before the log is opened.
TEST(StartupTest, FrameworkThatCannotBeLoadedEndsAtOnceAndSilently) {
    TempDir dir;
    const RunResult run =
        RunOverlay(dir, {"--no-server", "--game-id=1", Pid(getpid()), "--log-dir=" + dir.GetPath()},
                   {"CEFSTUB_FRAMEWORK_MISSING=1"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", e2e::WithoutStopLossLine(run.stderrText));
    EXPECT_FALSE(std::filesystem::exists(dir.GetPath() + "/MorviaOverlay.log"));
}

// The same start as with --no-server but without that switch. The log is open by then, so the
// error line goes there and standard error stays empty.
TEST(StartupTest, WithoutTheDesktopClientLinkTheSessionCannotOpen) {
    TempDir dir;
    const RunResult run = RunOverlay(dir, {"--game-id=1", Pid(getpid()), "--log-dir=" + dir.GetPath()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", e2e::WithoutStopLossLine(run.stderrText));
    EXPECT_NE(std::string::npos, run.log.find("[Warning]"));
    EXPECT_NE(std::string::npos, run.log.find("Morvia pipes error"));
    EXPECT_NE(std::string::npos, run.log.find("Failed to initialize ZUBClient with error: 10"));
    // The game pipe is never created.
    struct stat st;
    // Named after this test's pid, because that is the pid the overlay was given.
    const std::string pull = "/tmp/Morvia-" + std::to_string(getpid()) + "-Overlay-Game.pull";
    EXPECT_NE(0, lstat(pull.c_str(), &st));
}

// The wait for the game side has no time limit, but it ends with start-up
// error 11 once the game process is gone: before the wait or during it.
TEST(StartupTest, GameThatEndsBeforeItConnectsStopsStartUp) {
    struct Case {
        bool endsDuringTheWait;
        std::string after;  // the log line after "Game process <pid>"
    };
    const std::vector<Case> cases = {
        {false, " is not running; not waiting for it on the pipe"},
        {true, " ended before it connected to the pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        TempDir dir;
        e2e::ChildProcess game;
        ASSERT_TRUE(game.Start("sleep", {"60"}));
        // Kept in a variable because Pid() returns -1 once the game has been killed.
        const pid_t pid = game.Pid();
        // Kill also reaps the process, so its pid is really gone when the overlay looks for it.
        if (!c.endsDuringTheWait)
            game.Kill();

        const std::string logPath = dir.GetPath() + "/MorviaOverlay.log";
        const std::string pull = "/tmp/Morvia-" + std::to_string(pid) + "-Overlay-Game.pull";
        // A FIFO left under a reused pid would satisfy the wait below before this overlay had made
        // its own.
        unlink(pull.c_str());
        e2e::ChildProcess overlay;
        ASSERT_TRUE(overlay.Start(MORVIA_OVERLAY_EXE,
                                  {"--no-server", "--game-id=1", Pid(pid), "--log-dir=" + dir.GetPath()}));
        if (c.endsDuringTheWait) {
            // The pipe exists once the wait has begun.
            struct stat st;
            ASSERT_TRUE(WaitUntil([&] { return lstat(pull.c_str(), &st) == 0; }, kExitTimeoutMs));
            game.Kill();
        }
        int status = -1;
        ASSERT_TRUE(overlay.WaitExit(kExitTimeoutMs, status));
        EXPECT_EQ(1, status);
        const std::string log = ReadFile(logPath);
        EXPECT_NE(std::string::npos, log.find("Game process " + std::to_string(pid) + c.after)) << log;
        EXPECT_NE(std::string::npos, log.find("Failed to initialize ZUBClient with error: 11")) << log;
        EXPECT_EQ(std::string::npos, log.find("Proxy connected to the pipe"));
        // The pipes lie in /tmp, outside the temporary folder, so they are not removed along with
        // it.
        unlink(pull.c_str());
        unlink(("/tmp/Morvia-" + std::to_string(pid) + "-Overlay-Game.push").c_str());
    }
}

// The plain executable has no helper beside it, and --startoverlay asks for one. Start-up stops
// with code 9 before the pipes are created, so no game is needed.
TEST(StartupTest, HelperThatCannotStart) {
    TempDir dir;
    const RunResult run = RunOverlay(
        dir, {"--no-server", "--startoverlay", "--game-id=1", Pid(getpid()), "--log-dir=" + dir.GetPath()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.log.find("Error (FailedToStartOverlay) while setting up the overlay"));
    EXPECT_NE(std::string::npos, run.log.find("Failed to initialize ZUBClient with error: 9"));
    EXPECT_EQ(std::string::npos, run.log.find("Creating morvia pipes"));
}

}  // namespace
