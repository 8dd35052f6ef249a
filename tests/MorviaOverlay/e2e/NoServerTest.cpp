// The overlay executable end to end without the desktop-client link: a
// sleeping process stands for the game, the test plays the game's component.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/MorviaOverlay/core/CoreTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/MorviaOverlay/e2e/OverlayProcess.h"
#include "tools/fake-game/FakeGame.h"

namespace {

using coretest::ReadFile;
using TempDir = testsupport::TempFolder;
using coretest::WaitUntil;

// The limit is 20 s in a normal build and 80 s (20000 * 4) in a sanitizer build. It only bounds
// the polls and reads below, so a passing run goes on as soon as its condition holds.
constexpr int kTimeoutMs = 20000 * e2e::kGuardScale;
// Passed on every start by Arguments and searched for in the finished log, so it has to be a text
// that no ordinary log line could hold by chance.
const char* const kToken = "tok-9f8e7d6c5b4a-never-in-the-log";

// Everything hangs on the pid of the sleeping process: the FIFO names and the --attached-pid
// argument are both built from it, so that process has to run before either is made.
class NoServerTest : public ::testing::Test {
protected:
    // An ASSERT that fails in here makes the framework skip the test body, while TearDown still
    // runs and cleans up.
    void SetUp() override {
        ASSERT_TRUE(m_game.Start("sleep", {"300"}));
        m_base = fakegame::PipeBaseName(static_cast<uint32_t>(m_game.Pid()));
        m_pull = m_base + ".pull";
        m_push = m_base + ".push";
        // A killed run may have left its FIFOs under a pid the system hands
        // out again; the hand-made game side below would open those.
        std::remove(m_pull.c_str());
        std::remove(m_push.c_str());
    }

    // The overlay goes first, so it is already gone when its game and its FIFOs disappear. Kill
    // does nothing for a child that was already reaped, so tests may end either process
    // themselves.
    void TearDown() override {
        m_overlay.Kill();
        m_game.Kill();
        std::remove(m_pull.c_str());
        std::remove(m_push.c_str());
    }

    // The extra arguments are put after the fixed ones. The log goes to the temporary folder,
    // which is where Log() looks for it.
    std::vector<std::string> Arguments(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> arguments = {
            "--no-server", "--game-id=1", "--attached-pid=" + std::to_string(m_game.Pid()),
            "--log-dir=" + m_dir.GetPath(), std::string("--access-token=") + kToken};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // Returns void because the ASSERT macros need that. A failed start is recorded here but leaves
    // only this helper, not the test that called it.
    void StartOverlay(const std::vector<std::string>& extra = {},
                      const std::string& program = MORVIA_OVERLAY_EXE) {
        ASSERT_TRUE(m_overlay.Start(program, Arguments(extra), m_dir.GetPath() + "/stderr.txt"));
    }

    std::string Log() const { return ReadFile(m_dir.GetPath() + "/MorviaOverlay.log"); }

    // Each check reads the whole file again, so lines the running overlay appends between two
    // checks are found too.
    bool LogHas(const std::string& text, int timeoutMs = kTimeoutMs) const {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs, 10);
    }

    // lstat looks at the names without opening the FIFOs, so this check is never taken for the
    // game connecting. Both must be there, since the overlay may have made only the first.
    bool FifosExist() const {
        struct stat st;
        return lstat(m_pull.c_str(), &st) == 0 && lstat(m_push.c_str(), &st) == 0;
    }

    // The result stays -1 after a time-out or a death by signal, so a caller that expects 0 or 1
    // fails in either case.
    int ExitStatus() {
        int status = -1;
        EXPECT_TRUE(m_overlay.WaitExit(kTimeoutMs, status));
        return status;
    }

    // Declared before the two child processes and therefore destroyed after them: the folder
    // outlives the processes that write to it.
    TempDir m_dir;
    e2e::ChildProcess m_game;
    e2e::ChildProcess m_overlay;
    std::string m_base;
    std::string m_pull;
    std::string m_push;
};

// Reads exactly n bytes, each wait bounded.
bool ReadExactly(int fd, std::vector<uint8_t>& out, size_t n) {
    out.clear();
    // One deadline covers the whole read, however many pieces the bytes arrive in.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    uint8_t chunk[256];
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        // Waiting in slices of 50 ms brings the loop back to the deadline check even when nothing
        // is ever sent.
        if (poll(&entry, 1, 50) <= 0)
            continue;
        // Never asks for more than is still needed: with n = 24 the first read asks for min(256,
        // 24) bytes, so whatever follows the message stays in the pipe.
        const ssize_t got = read(fd, chunk, std::min(sizeof(chunk), n - out.size()));
        // Zero means that the write end is closed; no more bytes can come, so waiting for the
        // deadline would be pointless.
        if (got <= 0)
            return false;
        out.insert(out.end(), chunk, chunk + got);
    }
    return out.size() == n;
}

// User and system CPU seconds the process has used so far.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in brackets may itself hold spaces and brackets, so only the last ')' marks its end
    // reliably. A process that is gone gives an empty text and the result -1.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the bracket and the blank after it, so that the first word read is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::stod(field);
    // The fields count clock ticks: at 100 ticks per second, 150 ticks are 1.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(NoServerTest, StartsAgainstTheGameAndEndsWithIt) {
    // The last character is é, two bytes in UTF-8 but one code point, which shows below how the
    // path is encoded for the game.
    StartOverlay({"--screenshot-path=/s/\xc3\xa9"});
    ASSERT_TRUE(WaitUntil([&] { return FifosExist(); }, kTimeoutMs));

    for (const std::string& name : {m_pull, m_push}) {
        struct stat st;
        ASSERT_EQ(0, lstat(name.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
        EXPECT_EQ(0600u, st.st_mode & 0777u) << name;
    }

    // The game component's side, in the game's order, by hand.
    const int readFd = open(m_push.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readFd, 0);
    int writeFd = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A non-blocking open for writing fails while no process has the FIFO open for
            // reading, so it is tried again until the overlay does.
            writeFd = open(m_pull.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writeFd >= 0;
        },
        kTimeoutMs));

    std::vector<uint8_t> init;
    ASSERT_TRUE(ReadExactly(readFd, init, 24));
    // Little-endian 32-bit numbers: 6, the count 4, then one number per character. The two bytes
    // C3 A9 have become the single value 0xE9, so the count is 4 and not 5, and the whole is 6 * 4
    // = 24 bytes.
    const std::vector<uint8_t> expected = {6,   0, 0, 0, 4,   0, 0, 0, '/',  0, 0, 0,
                                           's', 0, 0, 0, '/', 0, 0, 0, 0xE9, 0, 0, 0};
    EXPECT_EQ(expected, init);

    // Low byte first: 0x0320 is 800 and 0x0258 is 600.
    const uint8_t resize[12] = {5, 0, 0, 0, 0x20, 3, 0, 0, 0x58, 2, 0, 0};  // 800 x 600
    ASSERT_EQ(12, write(writeFd, resize, sizeof(resize)));
    // Waiting for both lines before the game is killed makes sure the message was handled;
    // otherwise the exit could overtake it.
    EXPECT_TRUE(LogHas("New overlay size: 800 x 600"));
    EXPECT_TRUE(LogHas("Browser will be created."));

    // Both pipe ends are still open here, so it is the end of the process, not a closed pipe, that
    // stops the overlay.
    m_game.Kill();
    EXPECT_EQ(0, ExitStatus());
    close(readFd);
    close(writeFd);

    const std::string log = Log();
    EXPECT_NE(std::string::npos,
              log.find("Not trying to connect to CommunicationService because of no-server flag"));
    EXPECT_NE(std::string::npos, log.find("Use fixed access-token"));
    EXPECT_NE(std::string::npos, log.find("Proxy connected to the pipe"));
    EXPECT_NE(std::string::npos, log.find("Init message sent to proxy"));
    EXPECT_NE(std::string::npos, log.find("Init successful"));
    EXPECT_NE(std::string::npos, log.find("Shutdown called with reason: Game process quit"));
    EXPECT_NE(std::string::npos, log.find("Exiting main loop"));
    EXPECT_NE(std::string::npos, log.find("--access-token=(hidden)"));
    EXPECT_EQ(std::string::npos, log.find(kToken));
    EXPECT_EQ("", e2e::WithoutStopLossLine(ReadFile(m_dir.GetPath() + "/stderr.txt")));
}

TEST_F(NoServerTest, ClosedGameEndDoesNotMakeTheOverlaySpin) {
    // Uses the sleeping process's pid, so the pipe names agree with those of the overlay started
    // below.
    fakegame::FakeGame game(static_cast<uint32_t>(m_game.Pid()));
    game.RemoveStaleFifos();
    StartOverlay();
    ASSERT_TRUE(game.Connect(kTimeoutMs)) << game.LastError();
    ASSERT_TRUE(game.WaitFor(fakegame::kInit, kTimeoutMs));
    ASSERT_TRUE(LogHas("Entering main loop"));

    // The process lives on while its pipe end is closed. A pipe without a writer reports an event
    // at once on each poll, which is how a loop could lose its pause.
    game.CloseWriteEnd();
    // Lets the work of noticing the closed end finish, so that it does not count in the measured
    // second.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double before = CpuSeconds(m_overlay.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double used = CpuSeconds(m_overlay.Pid()) - before;
    // An idle pass sleeps about 20 ms; a spinning loop would use the whole second.
    EXPECT_LT(used, 0.5);

    m_game.Kill();
    EXPECT_EQ(0, ExitStatus());
    EXPECT_NE(std::string::npos, Log().find("Shutdown called with reason: Game process quit"));
}

TEST_F(NoServerTest, GameThatDiesBeforeConnectingEndsTheWait) {
    StartOverlay();
    ASSERT_TRUE(WaitUntil([&] { return FifosExist(); }, kTimeoutMs));
    // Together with the FIFOs this shows that start-up has reached the pipes; no one opens them in
    // this test, so only the game's death can end the wait.
    ASSERT_TRUE(LogHas("Creating morvia pipes"));
    m_game.Kill();
    EXPECT_EQ(1, ExitStatus());
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Proxy did not connect to created pipe; exiting"));
    EXPECT_NE(std::string::npos, log.find("Failed to initialize ZUBClient with error: 11"));
}

TEST_F(NoServerTest, HelperGetsTheGameAndTheOverlay) {
    // A bundle around a copy of the executable, with a helper that writes its
    // arguments and stays until the overlay has gone.
    const std::filesystem::path bundle = std::filesystem::path(m_dir.GetPath()) / "Overlay.app";
    const std::filesystem::path exe = bundle / "Contents/MacOS/MorviaOverlay";
    const std::filesystem::path helper =
        bundle / "Contents/Frameworks/ZUB Morvia Overlay Helper.app/Contents/MacOS/ZUB Morvia Overlay Helper";
    const std::string argsFile = m_dir.GetPath() + "/helper-args.txt";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::create_directories(helper.parent_path());
    std::filesystem::copy_file(MORVIA_OVERLAY_EXE, exe);
    {
        // The inner scope closes the file before the overlay runs it: the text is then fully
        // written, and a file still open for writing may be refused for execution.
        std::ofstream script(helper);
        script << "#!/bin/sh\n"
               << "echo \"$@\" > '" << argsFile << "'\n"
               << "for a in \"$@\"; do case $a in --parent-pid=*) p=${a#--parent-pid=};; esac; done\n"
               << "while kill -0 \"$p\" 2>/dev/null; do sleep 0.1; done\n";
    }
    // A newly written file has no execute permission, and the helper could not be started without
    // it.
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);

    // The two --osx- switches are expected to reach the helper without that prefix, as
    // --performance-test and --debug.
    StartOverlay({"--startoverlay", "--osx-performance-test", "--osx-debug"}, exe.string());
    ASSERT_TRUE(WaitUntil([&] { return FifosExist(); }, kTimeoutMs));
    const std::string expected = "--attached-pid=" + std::to_string(m_game.Pid()) +
                                 " --parent-pid=" + std::to_string(m_overlay.Pid()) +
                                 " --performance-test --debug\n";
    // The shell creates the file empty before echo fills it, so the whole text is compared until
    // it matches instead of only waiting for the file.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(argsFile) == expected; }, kTimeoutMs)) << ReadFile(argsFile);
    // The pipes were never connected, so this ends the overlay through the failed wait, with
    // status 1 and not 0.
    m_game.Kill();
    EXPECT_EQ(1, ExitStatus());
}

}  // namespace
