/*
 * Checks the Windows-style and OSX_ calls as they behave on Linux, from text, paths, files and
 * clocks to the system log, child processes, key tables and the main loop's wake-up. Clocks,
 * screen size, bundle path, log target and URL opener are replaced through the seams; these
 * settings outlast a call, so a test has to undo them, by itself or through the fixture's
 * TearDown. The process tests write shell scripts into a temporary folder, start them through the
 * call under test and learn from the files they leave what the child saw. Several tests also
 * change environment variables, which ResetAll is not relied on to restore.
 */
#include "common/platform/platform_osx.h"

#include "common/platform/platform_osx_seams.h"
#include "tests/support/Argv.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; posix_spawn below needs it to hand on the
// environment.
extern char** environ;

namespace {

namespace seams = platform_osx::testing;

// A file that cannot be opened gives the same empty text as an empty file, so where that matters a
// test must check separately that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The unnamed stream is closed at the end of this statement. That matters for scripts, as
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << text;
    // Sets the exact mode whatever the umask is, so scripts written with 0755 can be executed.
    chmod(path.c_str(), mode);
}

// Waits up to 10 s for a file to appear.
bool waitForFile(const std::string& path) {
    // The steady clock is untouched by the clock seams and by changes of the system time. Only the
    // file's existence is awaited, so a script should write under another name and rename when the
    // content is complete.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The first entry is both the program and its argv[0]. It has to be a path, because posix_spawn
// does not search PATH. The child belongs to the caller, who must reap it with waitpid.
pid_t spawn(const std::vector<std::string>& args) {
    testsupport::Argv argv(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    pid_t pid = 0;
    EXPECT_EQ(0, posix_spawn(&pid, argv.argv()[0], nullptr, nullptr, argv.argv(), environ));
    return pid;
}

// Gives each test a temporary folder of its own and clears the seams afterwards, also when a
// failed ASSERT ends the test early.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = folder_.GetPath(); }
    void TearDown() override { seams::ResetAll(); }
    testsupport::TempFolder folder_;
    std::string dir_;
};

TEST(TextConversion, RoundTripsAndRepairsInvalidInput) {
    // The samples take one, two, three and four bytes per character in UTF-8. The last is a single
    // wide character, which relies on wchar_t having 32 bits here.
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {"\xC3\xA9\xE2\x82\xAC", L"\u00E9\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.wide, toWString(c.utf8)) << c.utf8;
        EXPECT_EQ(c.utf8, fromWString(c.wide)) << c.utf8;
    }
    // Invalid UTF-8: a stray byte, a cut sequence at the end, an overlong form.
    EXPECT_EQ(L"a\uFFFDb", toWString("a\xFF"
                                     "b"));
    // The two bytes of the unfinished sequence become one replacement character together, not one
    // each.
    EXPECT_EQ(L"a\uFFFD", toWString("a\xE2\x82"));
    // C0 AF is a two-byte spelling of the slash, which UTF-8 forbids. It must not turn into a
    // slash, and the pair counts as one error.
    EXPECT_EQ(L"\uFFFDx", toWString("\xC0\xAF"
                                    "x"));
    // Invalid code points in wide text: a surrogate and a value above 0x10FFFF.
    std::wstring bad = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    // EF BF BD is U+FFFD in UTF-8; each bad code point gets its own.
    EXPECT_EQ("a\xEF\xBF\xBD\xEF\xBF\xBD", fromWString(bad));
}

TEST_F(PlatformTest, ExpandsSharedFolderAndSlashes) {
    const wchar_t* logPath = L"%ALLUSERSPROFILE%\\Zubworks\\Morvia\\Logs\\MorviaOverlay.log";
    wchar_t out[1024];

    // Without a shared folder: the user's state folder, never a world-writable one.
    const std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    // The steps walk through the sources of the folder: XDG_STATE_HOME, then .local/state under
    // HOME, then ALLUSERSPROFILE, which beats HOME, and last the folder set through the seam,
    // which beats ALLUSERSPROFILE.
    unsetenv("ALLUSERSPROFILE");
    setenv("XDG_STATE_HOME", "/home/u/state", 1);
    ExpandEnvironmentStringsW(logPath, out, 1024);
    EXPECT_EQ(L"/home/u/state/Zubworks/Morvia/Logs/MorviaOverlay.log", std::wstring(out));
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/u", 1);
    ExpandEnvironmentStringsW(logPath, out, 1024);
    EXPECT_EQ(L"/home/u/.local/state/Zubworks/Morvia/Logs/MorviaOverlay.log", std::wstring(out));
    // Put back here because TearDown resets the seams and not the environment.
    setenv("HOME", home.c_str(), 1);

    setenv("ALLUSERSPROFILE", "/srv/shared", 1);
    ExpandEnvironmentStringsW(logPath, out, 1024);
    EXPECT_EQ(L"/srv/shared/Zubworks/Morvia/Logs/MorviaOverlay.log", std::wstring(out));

    seams::SetSharedDataFolder("/Users/Shared");
    ExpandEnvironmentStringsW(logPath, out, 1024);
    EXPECT_EQ(L"/Users/Shared/Zubworks/Morvia/Logs/MorviaOverlay.log", std::wstring(out));

    // The variable is replaced at each place it occurs, and the drive letter stays. C:/x/ followed
    // by /Users/Shared keeps both slashes, as doubled ones are not merged.
    ExpandEnvironmentStringsW(L"C:\\x\\%ALLUSERSPROFILE%%ALLUSERSPROFILE%", out, 1024);
    EXPECT_EQ(L"C:/x//Users/Shared/Users/Shared", std::wstring(out));
    unsetenv("ALLUSERSPROFILE");
}

TEST(ExpandEnvironmentStrings, CutsAtBufferSize) {
    wchar_t out[8];
    // The filler makes a write past the given size visible.
    std::fill(std::begin(out), std::end(out), L'#');
    // The result is the size the full text needs, 10 characters and the terminator, even when it
    // is cut. With room for 5, four characters and a terminator are stored, and out[5] must still
    // hold the filler.
    EXPECT_EQ(11u, ExpandEnvironmentStringsW(L"a\\bcdefghi", out, 5));
    EXPECT_EQ(L"a/bc", std::wstring(out));
    EXPECT_EQ(L'#', out[5]);
    // The exact fit: three characters and the terminator fill all four places, so nothing is cut.
    EXPECT_EQ(4u, ExpandEnvironmentStringsW(L"abc", out, 4));
    EXPECT_EQ(L"abc", std::wstring(out));
    // A size of 0 only measures.
    EXPECT_EQ(4u, ExpandEnvironmentStringsW(L"abc", out, 0));
    // A null source counts as empty text: one place is needed, and the terminator overwrites the
    // "abc" left from before.
    EXPECT_EQ(1u, ExpandEnvironmentStringsW(nullptr, out, 8));
    EXPECT_EQ(L"", std::wstring(out));
}

// None of the three folders exists at first. The first round has to create them and the file, the
// second to open that file and write at its end.
TEST_F(PlatformTest, CreateFileMakesFoldersAndAppends) {
    const std::string path = dir_ + "/a/b/c/file.log";
    const std::wstring wide = toWString(path);
    for (const char* text : {"one\n", "two\n"}) {
        HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(nullptr, file);
        // Starts at a wrong value so that the count of 4 is known to come from the call.
        unsigned int written = 99;
        EXPECT_TRUE(WriteFile(file, text, 4, &written, nullptr));
        EXPECT_EQ(4u, written);
        EXPECT_TRUE(CloseHandle(file));
    }
    EXPECT_EQ("one\ntwo\n", readFile(path));
}

TEST_F(PlatformTest, CreateFileRefusesWhatItCannotDo) {
    // Serves two rows of the table: as a file standing where a folder is needed, and as an
    // existing file that may be opened.
    writeFile(dir_ + "/plain", "x");
    const std::wstring ok = toWString(dir_ + "/f.log");
    struct Case {
        std::wstring path;
        unsigned int access;
        unsigned int disposition;
    } cases[] = {
        {ok, FILE_APPEND_DATA, 2},                                              // create-always: unsupported
        {ok, 0x40000000, OPEN_ALWAYS},                                          // write without append
        {toWString(dir_ + "/plain/sub/f.log"), FILE_APPEND_DATA, OPEN_ALWAYS},  // folder is a file
        {toWString(dir_ + "/plain"), FILE_APPEND_DATA, OPEN_ALWAYS},            // ok: existing file
        {L"", FILE_APPEND_DATA, OPEN_ALWAYS},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        HANDLE file =
            CreateFileW(cases[i].path.c_str(), cases[i].access, 0, nullptr, cases[i].disposition, 0, nullptr);
        // Only row 3, the existing file, may open. The index is fixed, so a row added before it
        // means changing this number.
        EXPECT_EQ(i == 3, file != nullptr) << i;
        if (file != nullptr)
            CloseHandle(file);
    }
    // A failed write has to set the count to 0 and not leave the caller's old value.
    unsigned int written = 7;
    EXPECT_FALSE(WriteFile(nullptr, "x", 1, &written, nullptr));
    EXPECT_EQ(0u, written);
    EXPECT_FALSE(CloseHandle(nullptr));

    HANDLE file = CreateFileW(ok.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(nullptr, file);
    // Any non-null pointer in this place asks for overlapped writing, which is refused; the empty
    // file below shows that nothing was written first.
    int overlapped = 0;
    EXPECT_FALSE(WriteFile(file, "x", 1, nullptr, &overlapped));
    CloseHandle(file);
    EXPECT_EQ("", readFile(dir_ + "/f.log"));
}

// The calls on a folder handle act on single names in that folder only.
TEST_F(PlatformTest, FolderCallsStayInTheFolder) {
    ASSERT_EQ(0, mkdir((dir_ + "/logs").c_str(), 0700));
    // Takes the path of a file and opens the folder that holds it; the file itself need not exist
    // yet.
    HANDLE folder = OSX_OpenFileFolder(toWString(dir_ + "/logs/a.log"));
    ASSERT_NE(nullptr, folder);
    HANDLE file = OSX_CreateFileIn(folder, L"a.log");
    ASSERT_NE(nullptr, file);
    // The pointer for the written count may be null.
    EXPECT_TRUE(WriteFile(file, "abc", 3, nullptr, nullptr));
    uint64_t size = 0;
    EXPECT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(3u, size);
    CloseHandle(file);
    EXPECT_TRUE(OSX_MoveFileIn(folder, L"a.log", L"b.log"));
    EXPECT_EQ("abc", readFile(dir_ + "/logs/b.log"));
    ::testing::internal::CaptureStderr();
    // Each name either contains a slash or stands for the folder itself or its parent, and all
    // three calls have to refuse it. The capture around the loop keeps anything they print to
    // stderr out of the test's output.
    for (const wchar_t* name : {L"../out.log", L"sub/x.log", L"..", L"."}) {
        SCOPED_TRACE(fromWString(name));
        EXPECT_EQ(nullptr, OSX_CreateFileIn(folder, name));
        // The source b.log does exist, so only the target name can be the reason for the refusal,
        // and the file must still be there for the delete below.
        EXPECT_FALSE(OSX_MoveFileIn(folder, L"b.log", name));
        EXPECT_FALSE(OSX_DeleteFileIn(folder, name));
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.log"));
    EXPECT_TRUE(OSX_DeleteFileIn(folder, L"b.log"));
    EXPECT_FALSE(OSX_DeleteFileIn(folder, L"b.log"));
    // A caller can tell a missing file from other failures by errno, so the delete has to leave it
    // set.
    EXPECT_EQ(ENOENT, errno);
    CloseHandle(folder);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/logs"));
}

TEST(Clock, SystemTimeIsLocalCalendarTime) {
    // The clock is fixed to a known moment, which the fields below spell out; the returned value
    // is the base for the later one.
    const std::time_t when = testsupport::FixWallClock();

    SYSTEMTIME st{};
    GetSystemTime(&st);
    EXPECT_EQ(5, st.wDay);
    EXPECT_EQ(3, st.wMonth);
    EXPECT_EQ(2026, st.wYear);
    EXPECT_EQ(9, st.wHour);
    EXPECT_EQ(7, st.wMinute);
    EXPECT_EQ(3, st.wSecond);
    EXPECT_EQ(0, st.wMilliseconds);

    // Two hours east of UTC, late in the day: the date moves on.
    const std::time_t late = when + 14 * 3600;
    // 9:07 plus 14 hours is 23:07, and two hours further east it is 1:07 on the next day, so day
    // and hour both have to change.
    seams::SetWallClock([late] { return late; });
    // POSIX counts zone offsets westward, so -2 means two hours ahead of UTC.
    setenv("TZ", "XXX-2", 1);
    // The C library may keep the old zone until tzset is called, hence the call after each change
    // of TZ.
    tzset();
    GetSystemTime(&st);
    EXPECT_EQ(6, st.wDay);
    EXPECT_EQ(1, st.wHour);
    // This test has no fixture, so it resets the seams itself.
    seams::ResetAll();
    unsetenv("TZ");
    tzset();
}

TEST(Clock, TickCountIsMonotonicMillisecondsAndInjectable) {
    // Drops the fraction of a millisecond, so its readings can be compared with whole ticks.
    auto monotonicMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    uint64_t before = monotonicMs();
    // Taken between two direct readings of the same clock, so the bounds hold however slow the
    // machine is.
    uint64_t ticks = GetTickCount();
    uint64_t after = monotonicMs();
    EXPECT_LE(before, ticks);
    EXPECT_LE(ticks, after);

    // Too large for 32 bits, so a tick count narrowed on its way would come out as 0.
    seams::SetTickClock([] { return uint64_t{1} << 40; });
    EXPECT_EQ(uint64_t{1} << 40, GetTickCount());
    seams::ResetAll();
    // After the reset the real clock counts again, and it cannot be behind the earlier reading.
    EXPECT_GE(GetTickCount(), after);
}

TEST(Screen, WindowRectCarriesScreenSizeInSecondAndFourthField) {
    // The fields start at 1 so that the zeros below must have been written. With no screen size
    // set the call still succeeds and gives an empty rectangle.
    RECT r{1, 1, 1, 1};
    EXPECT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(0, r.right);
    EXPECT_EQ(0, r.bottom);

    // The width arrives in top and the height in bottom, while left and right stay 0. Code that
    // works out right minus left gets 0.
    seams::SetScreenSize(2560, 1440);
    EXPECT_TRUE(GetWindowRect(GetDesktopWindow(), &r));
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(2560, r.top);
    EXPECT_EQ(0, r.right);
    EXPECT_EQ(1440, r.bottom);
    seams::ResetAll();
    EXPECT_FALSE(GetWindowRect(nullptr, nullptr));
}

TEST(SystemLog, TextIsNeverAFormat) {
    std::vector<std::string> seen;
    seams::SetSystemLogSink([&seen](const char* text) { seen.push_back(text); });
    // The text holds conversions that printf would act on; %n would even write to memory. The sink
    // must get it unchanged.
    OSX_Log("100% %s %n");
    // A null text is dropped, so the sink has seen one line, not two.
    OSX_Log(nullptr);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("100% %s %n", seen[0]);
    seams::ResetAll();
    OSX_Log("platform test: 100% %s %n");  // real syslog: must not crash
}

// With no daemon at the system log's socket, a connection is tried at most
// once a second; once one listens, lines reach it on one connection.
TEST_F(PlatformTest, SystemLogTriesAConnectionAtMostOnceASecond) {
    const std::string path = dir_ + "/log.socket";
    // The test sets this time by hand, so it passes the retry intervals without sleeping.
    std::atomic<uint64_t> now{5000};
    seams::SetTickClock([&now] { return now.load(); });
    seams::SetSystemLogPath(path);
    // The counter goes on from earlier tests, so only the difference from this value is compared.
    const uint64_t before = seams::SystemLogConnectAttempts();
    auto tried = [before] { return seams::SystemLogConnectAttempts() - before; };

    OSX_Log("no daemon");
    EXPECT_EQ(1u, tried());
    // The first try was at 5000. Up to 5999 less than a second has passed and no new one is made;
    // at 6000 exactly 1000 ms have, and that is enough.
    for (uint64_t at : {5000u, 5500u, 5999u}) {
        now = at;
        OSX_Log("no daemon");
    }
    EXPECT_EQ(1u, tried());
    now = 6000;
    OSX_Log("no daemon");
    EXPECT_EQ(2u, tried());

    // A datagram socket keeps the lines apart, so each recv below returns one whole log line.
    const int daemon = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(daemon, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address holds the path in an array of fixed size. A long temporary folder must fail
    // here, before the copy runs past the end.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, bind(daemon, reinterpret_cast<const sockaddr*>(&address), sizeof(address)));
    // Takes what has arrived without blocking; recv returns -1 once the queue is empty, which ends
    // the loop.
    auto received = [daemon] {
        std::vector<std::string> lines;
        char buffer[512];
        ssize_t n;
        while ((n = recv(daemon, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            lines.emplace_back(buffer, static_cast<size_t>(n));
        return lines;
    };

    now = 6999;  // a daemon now listens, but no retry is due
    OSX_Log("dropped");
    EXPECT_EQ(2u, tried());
    EXPECT_TRUE(received().empty());
    // One second after the try at 6000 the next is due. It succeeds, and the second line uses the
    // same connection: one more try for two lines.
    now = 7000;
    OSX_Log("first");
    OSX_Log("second");
    EXPECT_EQ(3u, tried());
    const std::vector<std::string> lines = received();
    ASSERT_EQ(2u, lines.size());
    // Only the priority in front and the text at the end are compared, because what lies between
    // can differ from run to run.
    EXPECT_EQ("<14>", lines[0].substr(0, 4));
    EXPECT_EQ(": first", lines[0].substr(lines[0].size() - 7));
    EXPECT_EQ(": second", lines[1].substr(lines[1].size() - 8));

    close(daemon);  // gone: the next line's send fails, and a retry waits its second
    unlink(path.c_str());
    OSX_Log("lost");
    EXPECT_EQ(3u, tried());
    // The last try was at 7000, so the next is due at 8000. It is counted although nothing listens
    // any more.
    now = 8000;
    OSX_Log("lost");
    EXPECT_EQ(4u, tried());
}

TEST(Process, PathsOfProcesses) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
    ASSERT_GT(n, 0);
    // readlink adds no terminator, so the string is built with the returned length.
    EXPECT_EQ(toWString(std::string(self, n)), OSX_ProcessPath(OSX_CurrentPID()));
    EXPECT_EQ(getpid(), OSX_CurrentPID());
    // Neither a negative number nor one above Linux's largest pid can name a process; both give an
    // empty path, not an error.
    EXPECT_EQ(L"", OSX_ProcessPath(-1));
    EXPECT_EQ(L"", OSX_ProcessPath(0x7FFFFFFF));
}

// A slash at the end is ignored, so /tmp/lock/ gives /tmp. The root is its own folder, and a name
// without a slash has none, which gives empty text.
TEST(Process, DirectoryPath) {
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {
        {L"/Games/Game.app/Contents/MacOS/Game", L"/Games/Game.app/Contents/MacOS"},
        {L"/tmp/lock/", L"/tmp"},
        {L"/tmp", L"/"},
        {L"/", L"/"},
        {L"file", L""},
        {L"", L""},
        {L"a/b", L"a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(c.folder), OSX_DirectoryPath(c.path)) << c.path;
}

TEST(Process, LivenessOfChildren) {
    EXPECT_TRUE(OSX_IsProcessRunning(OSX_CurrentPID()));
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so a plain
    // existence check with kill() would report both as running.
    EXPECT_FALSE(OSX_IsProcessRunning(0));
    EXPECT_FALSE(OSX_IsProcessRunning(-1));

    pid_t running = spawn({"/bin/sleep", "30"});
    EXPECT_TRUE(OSX_IsProcessRunning(running));
    kill(running, SIGKILL);
    int status = 0;
    // A killed child keeps its pid as a zombie until it is waited for, so it must be reaped before
    // the check that it is gone.
    EXPECT_EQ(running, waitpid(running, &status, 0));
    EXPECT_FALSE(OSX_IsProcessRunning(running));

    pid_t quick = spawn({"/bin/true"});
    EXPECT_EQ(quick, waitpid(quick, &status, 0));
    EXPECT_FALSE(OSX_IsProcessRunning(quick));
}

TEST_F(PlatformTest, ResourcePathsUseTheBundle) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self));
    ASSERT_GT(n, 0);
    // The test binary is not inside a bundle: its own folder stands in.
    std::string folder = fromWString(OSX_DirectoryPath(toWString(std::string(self, n))));
    EXPECT_EQ(folder + "/Contents/Resources/frontend/index.html", SYS_GetResourcePath("frontend/index.html"));

    // The blank in the bundle's name has to come through unchanged in the path, and in the URL as
    // well, where it is not turned into %20.
    seams::SetBundlePath("/Applications/Morvia Overlay.app");
    EXPECT_EQ("/Applications/Morvia Overlay.app/Contents/Resources/frontend/index.html",
              SYS_GetResourcePath("frontend/index.html"));
    EXPECT_EQ("file:///Applications/Morvia Overlay.app/Contents/Resources/frontend/index.html",
              SYS_GetResourceURL("frontend/index.html"));
}

// Helpers in a fake bundle. A recorder writes its pid to <helper>.pid and one
// "[arg]" line per argument to <helper>.out, then waits (at most 10 s, or until its folder is gone)
// for <helper>.go, so the launcher sees it running.
class EmbeddedProcessTest : public PlatformTest {
protected:
    void SetUp() override {
        // Has to run first, as it sets the folder that the paths below are built from.
        PlatformTest::SetUp();
        frameworks_ = dir_ + "/Fake.app/Contents/Frameworks";
        std::error_code error;
        std::filesystem::create_directories(frameworks_, error);
        ASSERT_FALSE(error) << error.message();
        seams::SetBundlePath(dir_ + "/Fake.app");
        // Ends at once, so it needs no release and is not added to the helper list.
        writeFile(frameworks_ + "/quitter", "#!/bin/sh\nexit 0\n", 0755);
    }
    // Releases the helpers first and then collects them, so that none outlives its test, whether
    // the test passed or not.
    void TearDown() override {
        for (const std::string& helper : helpers_)
            writeFile(helper + ".go", "");
        // Reap the released helpers (at most 10 s).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        // With WNOHANG the result is 0 while children still run and a pid for each one reaped. It
        // turns to -1 when none is left, which ends the loop before the deadline.
        while (waitpid(-1, &status, WNOHANG) >= 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PlatformTest::TearDown();
    }
    // The script writes its arguments under a temporary name, then its pid, and renames last. Once
    // .out exists it is complete and .pid is there too. It also drops its own output, so that it
    // does not hold the test's streams open.
    std::string addRecorder(const std::string& name) {
        std::string helper = frameworks_ + "/" + name;
        writeFile(helper,
                  "#!/bin/sh\n"
                  "exec >/dev/null 2>&1 </dev/null\n"
                  "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.tmp\"\n"
                  "echo $$ > \"$0.pid\"\n"
                  "mv \"$0.tmp\" \"$0.out\"\n"
                  "i=0; while [ -e \"$0\" ] && [ ! -e \"$0.go\" ] && [ $i -lt 100 ]; do sleep 0.1; "
                  "i=$((i+1)); done\n",
                  0755);
        // Registers the helper for the release in TearDown.
        helpers_.push_back(helper);
        return helper;
    }
    std::string frameworks_;
    std::vector<std::string> helpers_;
};

TEST_F(EmbeddedProcessTest, SplitsArgumentsAtEveryBlank) {
    // Each single blank or tab separates, and nothing is merged: two blanks in a row give an empty
    // argument between them, and one at the end gives an empty last argument. Empty and null text
    // give no arguments at all.
    struct Case {
        const char* arguments;
        const char* recorded;
    } cases[] = {
        {"--one two", "[--one]\n[two]\n"},
        {"one  two", "[one]\n[]\n[two]\n"},
        {"a\tb ", "[a]\n[b]\n[]\n"},
        {"", ""},
        {nullptr, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Each case has its own name, so that no case finds an .out or .go file left by the one
        // before.
        const std::string name = "recorder" + std::to_string(i);
        const std::string helper = addRecorder(name);
        EXPECT_TRUE(OSX_StartEmbeddedProcessWithArguments(name.c_str(), c.arguments));
        ASSERT_TRUE(waitForFile(helper + ".out"));
        EXPECT_EQ(c.recorded, readFile(helper + ".out")) << (c.arguments ? c.arguments : "null");
        writeFile(helper + ".go", "");
    }
}

TEST_F(EmbeddedProcessTest, HelperThatEndsLaterLeavesNoZombie) {
    const std::string helper = addRecorder("lingerer");
    ASSERT_TRUE(OSX_StartEmbeddedProcessWithArguments("lingerer", "x"));
    ASSERT_TRUE(waitForFile(helper + ".out"));
    // The pid is read while the helper still runs. A zombie keeps its folder under /proc, so only
    // a reaped process makes it disappear. The test does not call waitpid itself, as that would
    // hide a launcher that never does.
    const std::string proc = "/proc/" + std::to_string(std::stoi(readFile(helper + ".pid")));
    writeFile(helper + ".go", "");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st;
    while (stat(proc.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(0, stat(proc.c_str(), &st)) << "the ended helper was not reaped";
}

// Signal state the children see while this process ignores SIGPIPE and
// blocks SIGUSR1.
class InheritedSignals {
public:
    // Ignored signals and the blocked mask both survive exec, so a child starts with them unless
    // the launcher resets them. The old state is kept for the destructor.
    InheritedSignals() {
        oldPipe_ = signal(SIGPIPE, SIG_IGN);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &oldMask_);
    }
    // Restores both, so that later tests do not run with the changed signal state.
    ~InheritedSignals() {
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        signal(SIGPIPE, oldPipe_);
    }

private:
    void (*oldPipe_)(int);
    sigset_t oldMask_;
};

// Read with built-ins only: while /bin/sh forks a child it blocks every
// signal, so a forked reader could see that passing mask instead.
const char* const kSignalReport =
    "while read -r key value; do case $key in SigBlk:|SigIgn:) printf '%s %s\\n' \"$key\" \"$value\";; "
    "esac; done < /proc/$$/status > \"$0.tmp\"\n"
    "mv \"$0.tmp\" \"$0.sig\"\n";
// The text standardSignals gives when no bit is set; the order is that of the lines in
// /proc/<pid>/status.
const char* const kNothingIgnoredOrBlocked = "SigBlk: 0\nSigIgn: 0\n";

// The report with only the standard signals (1 to 31); the C library keeps
// its own real-time ones.
std::string standardSignals(const std::string& report) {
    std::istringstream lines(report);
    std::string name, hex, out;
    // The masks are hexadecimal with signal n at bit n - 1, so the low 31 bits kept here are
    // signals 1 to 31. An ignored SIGPIPE, number 13, would show as 0x1000 and come out as 4096.
    while (lines >> name >> hex)
        out += name + " " + std::to_string(std::stoull(hex, nullptr, 16) & 0x7FFFFFFFull) + "\n";
    return out;
}

TEST_F(EmbeddedProcessTest, HelperAndUrlOpenerStartWithDefaultSignals) {
    // Has to exist before either child is started, and stays in force until the test ends.
    InheritedSignals inherited;
    const std::string helper = frameworks_ + "/signals";
    writeFile(helper,
              std::string("#!/bin/sh\n") + kSignalReport +
                  "i=0; while [ -e \"$0\" ] && [ ! -e \"$0.go\" ] && [ $i -lt 100 ]; do sleep 0.1; "
                  "i=$((i+1)); done\n",
              0755);
    // This script is not made by addRecorder, so it is registered by hand for the release in
    // TearDown.
    helpers_.push_back(helper);
    ASSERT_TRUE(OSX_StartEmbeddedProcessWithArguments("signals", ""));
    ASSERT_TRUE(waitForFile(helper + ".sig"));
    EXPECT_EQ(kNothingIgnoredOrBlocked, standardSignals(readFile(helper + ".sig")));

    const char* oldPath = getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    // The temporary folder goes in front so that the script here is found before any installed
    // opener; the rest of PATH stays because the script needs mv.
    setenv("PATH", (dir_ + ":" + savedPath).c_str(), 1);
    const std::string opener = dir_ + "/xdg-open";
    writeFile(opener, std::string("#!/bin/sh\n") + kSignalReport, 0755);
    EXPECT_TRUE(OpenURLInDefaultBrowser("https://example.com/"));
    setenv("PATH", savedPath.c_str(), 1);
    // The opener is waited for only a while; on a loaded machine it may
    // still be running when the call returns.
    ASSERT_TRUE(waitForFile(opener + ".sig"));
    EXPECT_EQ(kNothingIgnoredOrBlocked, standardSignals(readFile(opener + ".sig")));
}

TEST_F(EmbeddedProcessTest, StopEndsTheHelpersStillRunning) {
    const std::string helper = addRecorder("stoppable");
    ASSERT_TRUE(OSX_StartEmbeddedProcessWithArguments("stoppable", "x"));
    ASSERT_TRUE(waitForFile(helper + ".pid"));
    const std::string proc = "/proc/" + std::to_string(std::stoi(readFile(helper + ".pid")));
    // No .go file has been written, so the helper is still in its waiting loop and has to be ended
    // by this call.
    OSX_StopEmbeddedProcesses();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st;
    while (stat(proc.c_str(), &st) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(0, stat(proc.c_str(), &st)) << "the helper still runs";
    // Confirms that the helper was not simply released, which would have let it end by itself.
    EXPECT_FALSE(std::filesystem::exists(helper + ".go"));
}

TEST_F(EmbeddedProcessTest, ReportsAProgramThatEndedOrIsMissing) {
    // The program exists and can be started, but it ends at once, and the launcher reports that as
    // a failure, like a missing file or an empty or null name.
    EXPECT_FALSE(OSX_StartEmbeddedProcessWithArguments("quitter", "x"));
    EXPECT_FALSE(OSX_StartEmbeddedProcessWithArguments("missing", "x"));
    EXPECT_FALSE(OSX_StartEmbeddedProcessWithArguments("", "x"));
    EXPECT_FALSE(OSX_StartEmbeddedProcessWithArguments(nullptr, "x"));
}

TEST_F(PlatformTest, OpenUrlUsesTheOpener) {
    std::vector<std::string> opened;
    seams::SetUrlOpener([&opened](const std::string& url) {
        // Records the address before answering, so the list also shows the one that is made to
        // fail.
        opened.push_back(url);
        return url != "https://fails.example";
    });
    EXPECT_TRUE(OpenURLInDefaultBrowser("https://example.com/a b"));
    EXPECT_FALSE(OpenURLInDefaultBrowser("https://fails.example"));
    // Would look like an option to a command-line opener. It and the empty text must be refused
    // before the opener is called, so neither is in the list below.
    EXPECT_FALSE(OpenURLInDefaultBrowser("--help"));
    EXPECT_FALSE(OpenURLInDefaultBrowser(""));
    EXPECT_EQ((std::vector<std::string>{"https://example.com/a b", "https://fails.example"}), opened);
}

TEST_F(PlatformTest, OpenUrlRunsXdgOpenFromPath) {
    const char* oldPath = getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    // PATH holds nothing but the temporary folder, so an installed opener cannot run. The script
    // gets by with the shell's built-in commands for that reason.
    setenv("PATH", dir_.c_str(), 1);
    const std::string script = dir_ + "/xdg-open";
    writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\n[ \"$1\" != bad ]\n", 0755);

    // The address has to arrive as one argument. Had a shell parsed it, the semicolon would have
    // ended the command and the recorded text would be shorter.
    EXPECT_TRUE(OpenURLInDefaultBrowser("https://example.com/?q=1;rm -rf x"));
    EXPECT_EQ("https://example.com/?q=1;rm -rf x", readFile(script + ".url"));
    // The script ends with a failure for this text, and the call has to pass that on.
    EXPECT_FALSE(OpenURLInDefaultBrowser("bad"));

    // With the script gone PATH has no opener at all, which must give false as well.
    unlink(script.c_str());
    EXPECT_FALSE(OpenURLInDefaultBrowser("https://example.com"));
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(Keyboard, KeyToCharTable) {
    // A zero means that the key gives no character. Keys are known by their code, not by ASCII: 65
    // gives a small a without shift, while 97, the ASCII code of a, gives nothing.
    struct Case {
        int virtualKey;
        unsigned short plain;
        unsigned short shifted;
    } cases[] = {
        {65, 'a', 'A'},  {77, 'm', 'M'},  {90, 'z', 'Z'},  {48, '0', ')'},   {49, '1', '!'},
        {50, '2', '@'},  {51, '3', '#'},  {52, '4', '$'},  {53, '5', '%'},   {54, '6', '^'},
        {55, '7', '&'},  {56, '8', '*'},  {57, '9', '('},  {13, 10, 10},     {32, ' ', ' '},
        {47, '/', '?'},  {108, ',', '<'}, {186, ';', ':'}, {187, '=', '+'},  {188, '.', '>'},
        {189, '-', '_'}, {219, '[', '{'}, {221, ']', '}'}, {222, '\'', '"'}, {226, '\\', '|'},
        {190, 0, 0},     {9, 0, 0},       {16, 0, 0},      {64, 0, 0},       {91, 0, 0},
        {97, 0, 0},      {0, 0, 0},       {-1, 0, 0},      {1000, 0, 0},
    };
    for (const Case& c : cases) {
        // The middle argument is 12345 here and 0 in the next call; the expected characters depend
        // on the key and shift alone.
        EXPECT_EQ(c.plain, OSX_KeyToChar(c.virtualKey, 12345, false)) << c.virtualKey;
        EXPECT_EQ(c.shifted, OSX_KeyToChar(c.virtualKey, 0, true)) << c.virtualKey;
    }
}

TEST(Keyboard, ToUnicodeOnFixedUsLayout) {
    // These bits have to match the ones OSX_ToUnicode tests.
    constexpr unsigned int caps = 1, shift = 2, control = 4, alt = 8;
    // Caps lock acts on letters only, and shift cancels it, so both together give a small a while
    // the digit 1 stays as it is. Control and alt change nothing, and keys without a character
    // give 0.
    struct Case {
        unsigned short nativeKey;
        unsigned int modifiers;
        unsigned short expected;
    } cases[] = {
        {0x00, 0, 'a'},
        {0x00, shift, 'A'},
        {0x00, caps, 'A'},
        {0x00, caps | shift, 'a'},
        {0x06, control | alt, 'z'},
        {0x12, 0, '1'},
        {0x12, shift, '!'},
        {0x12, caps, '1'},
        {0x1D, shift, ')'},
        {0x27, shift, '"'},
        {0x32, shift, '~'},
        {0x24, 0, '\r'},
        {0x30, 0, '\t'},
        {0x31, shift, ' '},
        {0x33, 0, 8},
        {0x35, 0, 27},
        {0x52, shift, '0'},
        {0x4C, 0, 3},
        {0x0A, 0, 0},
        {0x7A, 0, 0},
        {0x38, shift, 0},
        {0xFFFF, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, OSX_ToUnicode(c.nativeKey, c.modifiers)) << c.nativeKey << " " << c.modifiers;
}

TEST(PlatformWakeUp, PendingUntilTaken) {
    ASSERT_GE(OSX_WakeDescriptor(), 0);
    // Clears any wake-up left by an earlier test, so the first check starts from a known state.
    OSX_TakeWakeUps();
    EXPECT_FALSE(OSX_WakePending());
    OSX_WakeMainLoop();
    // Two wake-ups before a take count as one: the single take below has to clear both.
    OSX_WakeMainLoop();
    EXPECT_TRUE(OSX_WakePending());
    EXPECT_TRUE(OSX_WakePending());  // looking does not take it
    OSX_TakeWakeUps();
    EXPECT_FALSE(OSX_WakePending());
}

}  // namespace
