/*
 * Runs the logger against real files in a temporary folder and compares the results with expected
 * text byte by byte. The fixture fixes the clock and collects system log output in a vector, so
 * whole lines can be spelled out, with only the thread tag computed. Tests use either a local
 * Logger or the Log functions, which take no object and so share one log. The seams hooks are
 * global to the process: they go in before a log is opened and are reset after the test that set
 * them.
 */
#include "common/log/dlog.h"
#include "common/log/logger.h"

#include "common/platform/platform_osx_seams.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace seams = platform_osx::testing;

// 5 * 1024 * 1024 bytes, far more than the tests write line by line, so rotation happens only
// where a file is first grown past it or a smaller limit is passed to Open.
constexpr int kMaxSize = 5242880;

// A missing file reads as an empty string, so a comparison fails with both texts shown. Binary
// mode keeps the bytes as they are on disk.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// stat follows links, so a link whose target is missing counts as absent.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns -1 for a missing file, which keeps it apart from an empty one of size 0.
off_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The temporary stream closes at the end of its statement, so the five bytes are on file before
// truncate stretches it. The stretch reads as zeros, which gives a file of over 5 MB without
// writing that much.
void makeFileOfSize(const std::string& path, off_t size) {
    std::ofstream(path, std::ios::binary) << "start";
    ASSERT_EQ(0, truncate(path.c_str(), size));
}

// Builds the tag from the calling thread's id, so an expected line is right only when this runs on
// the thread that logged it.
std::string threadTag() {
    char tag[32];
    snprintf(tag, sizeof(tag), "[0x%llx]", static_cast<unsigned long long>(pthread_self()));
    return tag;
}

// A temporary folder, a fixed clock at 5 March 2026 09:07:03 (UTC) and a
// captured system log.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.GetPath();
        testsupport::FixWallClock();
        // The sink keeps a pointer to this fixture, so it must be gone before the fixture is
        // destroyed; TearDown sees to that.
        seams::SetSystemLogSink([this](const char* text) {
            // The threads test logs from six threads at once, and push_back needs the lock then.
            std::lock_guard<std::mutex> guard(systemLogLock_);
            systemLog_.push_back(text);
        });
    }
    // Besides the sink, tests install observers that refer to their own local variables, so no
    // hook may stay for the next test.
    void TearDown() override { seams::ResetAll(); }
    // Returns a copy made under the lock, which a test can walk without holding it.
    std::vector<std::string> systemLog() {
        std::lock_guard<std::mutex> guard(systemLogLock_);
        return systemLog_;
    }
    // Widens byte by byte, which is right for ASCII paths only; the bytes of a UTF-8 sequence
    // would become separate characters.
    std::wstring wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

    testsupport::TempFolder folder_;
    std::string dir_;
    std::mutex systemLogLock_;
    std::vector<std::string> systemLog_;
};

TEST(LoggerFormat, LineLayout) {
    // Here the fields run day, month, year, hour, minute, second, milliseconds, unlike the Windows
    // structure of this name, which begins with the year.
    SYSTEMTIME december{14, 12, 2026, 16, 47, 28, 0};
    // The percent sign at the end must come out as it is: FormatLine takes finished text and not a
    // format string.
    EXPECT_EQ("14-12-2026 16:47:28:0 [Info] [0x7f12ab] hello 100%\n",
              Logger::FormatLine(december, Logger::Info, 0x7f12ab, "hello 100%"));
    // Single digits get no leading zero, so 09:07:03 is written 9:7:3.
    SYSTEMTIME march{5, 3, 2026, 9, 7, 3, 0};
    // Indexed by the severity's value, so the order must match the enumeration, with Debug as 0.
    const char* names[] = {"Debug", "Info", "Warning", "Error"};
    for (int s = Logger::Debug; s <= Logger::Error; ++s)
        EXPECT_EQ(std::string("5-3-2026 9:7:3:0 [") + names[s] + "] [0x1] x\n",
                  Logger::FormatLine(march, static_cast<Logger::Severity>(s), 1, "x"));
}

// A record is one line, so a line break inside a message must not survive. Line feed and carriage
// return become the two characters \n and \r, other codes below 0x20 become \x with two upper-case
// digits (tab gives \x09). 0x7F, UTF-8 bytes and a backslash already in the text pass unchanged.
TEST(LoggerFormat, ControlCharactersCannotStartALine) {
    SYSTEMTIME time{1, 2, 2026, 3, 4, 5, 0};
    const std::string head = "1-2-2026 3:4:5:0 [Info] [0x1] ";
    const std::pair<const char*, const char*> cases[] = {
        {"shot '/a\n1-2-2026 3:4:5:0 [Error] [0x1] forged'",
         "shot '/a\\n1-2-2026 3:4:5:0 [Error] [0x1] forged'"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there\x01\x1f\x7f", "tab\\x09here\\x01\\x1F\x7f"},
        {"\xc3\xa9 \\n stays", "\xc3\xa9 \\n stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(head + c.second + "\n", Logger::FormatLine(time, Logger::Info, 1, c.first)) << c.first;
}

TEST_F(LoggerTest, WritesLinesToFileAndSystemLog) {
    // A log folder from the command line, joined with a backslash.
    const std::string file = dir_ + "/Logs/MorviaOverlay.log";
    Logger logger;
    // The Logs folder does not exist yet, so this also covers its creation, and the backslash must
    // act as a separator, not as part of a file name.
    ASSERT_TRUE(logger.Open(wide(dir_ + "/Logs\\MorviaOverlay.log").c_str(), kMaxSize));
    // Log writes its text as given, so %s stays in the line; formatting belongs to the Log
    // functions.
    logger.Log(Logger::Warning, "disk %s full");
    logger.Log(Logger::Error, "second");

    const std::string first = "5-3-2026 9:7:3:0 [Warning] " + threadTag() + " disk %s full\n";
    const std::string second = "5-3-2026 9:7:3:0 [Error] " + threadTag() + " second\n";
    // Read while the logger is still open, so the lines must have reached the file without a
    // close.
    EXPECT_EQ(first + second, readFile(file));
    EXPECT_EQ((std::vector<std::string>{first, second}), systemLog());
}

TEST_F(LoggerTest, OnlyErrorLinesAndTheCloseWaitForTheDisk) {
    std::atomic<int> syncs{0};
    // The counter is declared outside the logger's scope because the logger's destructor still
    // reports a sync to it.
    seams::SetFileSyncObserver([&syncs] { ++syncs; });
    const std::string file = dir_ + "/sync.log";
    {
        Logger logger;
        ASSERT_TRUE(logger.Open(wide(file).c_str(), kMaxSize));
        // Stops before Error, so three lines are written: Debug, Info and Warning.
        for (int s = Logger::Debug; s < Logger::Error; ++s)
            logger.Log(static_cast<Logger::Severity>(s), "quick");
        EXPECT_EQ(0, syncs.load());
        const std::string written = readFile(file);  // in the file before any sync
        EXPECT_EQ(3, std::count(written.begin(), written.end(), '\n'));
        logger.Log(Logger::Error, "kept");
        EXPECT_EQ(1, syncs.load());
        ASSERT_TRUE(logger.Open(wide(dir_ + "/other.log").c_str(), kMaxSize));
        EXPECT_EQ(2, syncs.load());  // the earlier file, at its close
    }
    // The destructor closes other.log and syncs it although no line was written there. The count
    // is one for the Error line, one for the reopening and one for this close.
    EXPECT_EQ(3, syncs.load());
}

TEST_F(LoggerTest, SharedFolderPathIsExpanded) {
    // Stands in for %ALLUSERSPROFILE%: the variable is replaced by this folder and the backslashes
    // after it become slashes.
    seams::SetSharedDataFolder(dir_);
    ASSERT_TRUE(Log::Open(L"%ALLUSERSPROFILE%\\Zubworks\\Morvia\\Logs\\MorviaOverlay.log", kMaxSize));
    Log::Info("pid %d, name %s", 42, "game");
    EXPECT_EQ("5-3-2026 9:7:3:0 [Info] " + threadTag() + " pid 42, name game\n",
              readFile(dir_ + "/Zubworks/Morvia/Logs/MorviaOverlay.log"));
}

// The log takes no minimum severity here: Debug lines are kept too, and each function formats its
// own arguments.
TEST_F(LoggerTest, FreeFunctionsUseTheirSeverity) {
    const std::string file = dir_ + "/all.log";
    ASSERT_TRUE(Log::Open(wide(file).c_str(), kMaxSize));
    Log::Debug("d%d", 1);
    Log::Info("i%d", 2);
    Log::Warning("w%d", 3);
    Log::Error("e%d", 4);
    const std::string prefix = "5-3-2026 9:7:3:0 [";
    const std::string tag = "] " + threadTag() + " ";
    EXPECT_EQ(prefix + "Debug" + tag + "d1\n" + prefix + "Info" + tag + "i2\n" + prefix + "Warning" + tag +
                  "w3\n" + prefix + "Error" + tag + "e4\n",
              readFile(file));
}

TEST_F(LoggerTest, LinesWithoutFileGoToSystemLogOnly) {
    Logger logger;
    logger.Log(Logger::Info, "before open");
    // A folder that cannot be made: a regular file stands in its way.
    std::ofstream(dir_ + "/blocker") << "x";
    // The refusal names the first part of the path that is not a folder, which is blocker, and not
    // the full path that was asked for.
    EXPECT_FALSE(logger.Open(wide(dir_ + "/blocker/sub/x.log").c_str(), kMaxSize));
    logger.Log(Logger::Error, "after failed open");

    std::vector<std::string> seen = systemLog();
    // Two log lines with the refusal between them. The refusal carries no time, tag or line end,
    // and a failed Open leaves the logger usable.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("5-3-2026 9:7:3:0 [Info] " + threadTag() + " before open\n", seen[0]);
    EXPECT_EQ("Refusing log path " + dir_ + "/blocker: not a folder", seen[1]);
    EXPECT_EQ("5-3-2026 9:7:3:0 [Error] " + threadTag() + " after failed open\n", seen[2]);
    EXPECT_FALSE(exists(dir_ + "/blocker/sub"));
}

// What another local user can plant in the log's place is refused, with a
// line on standard error and in the system log, and never written to.
TEST_F(LoggerTest, UnsafeLogPlacesAreRefused) {
    const std::string ours = dir_ + "/ours.txt";
    const std::string logs = dir_ + "/Zubworks/Morvia/Logs";
    const std::string file = logs + "/MorviaOverlay.log";
    struct Case {
        const char* what;
        // On false, errno must still hold the reason of the failed call, since the loop reads it
        // straight afterwards.
        std::function<bool()> plant;  // false: cannot be set up here
        std::string refused;          // the path named by the refusal
    };
    const Case cases[] = {
        {"a link to a file of ours", [&] { return symlink(ours.c_str(), file.c_str()) == 0; }, file},
        {"a folder others may write to", [&] { return chmod(logs.c_str(), 0777) == 0; }, logs},
    };
    seams::SetSharedDataFolder(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new folder tree, as the link or the mode planted by the case
        // before would otherwise decide the result.
        std::filesystem::remove_all(dir_ + "/Zubworks");
        std::filesystem::remove_all(dir_ + "/elsewhere");
        std::filesystem::create_directories(logs);
        std::ofstream(ours) << "mine";
        if (!c.plant()) {
            // Giving a file away needs root; the other cases still run.
            if (errno != EPERM)
                ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
            continue;
        }
        systemLog_.clear();
        Logger logger;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(logger.Open(L"%ALLUSERSPROFILE%\\Zubworks\\Morvia\\Logs\\MorviaOverlay.log", kMaxSize));
        // The capture ends before the Info line is logged, so it holds the output of Open alone.
        const std::string errors = ::testing::internal::GetCapturedStderr();
        logger.Log(Logger::Info, "must not reach the file");
        EXPECT_EQ("mine", readFile(ours));
        EXPECT_FALSE(exists(dir_ + "/elsewhere/MorviaOverlay.log"));
        EXPECT_FALSE(exists(dir_ + "/elsewhere/Logs/MorviaOverlay.log"));
        const std::vector<std::string> seen = systemLog();
        // The refusal and the Info line: with no file open, the line still reaches the system log.
        ASSERT_EQ(2u, seen.size());
        EXPECT_EQ(0u, seen[0].find("Refusing log path " + c.refused + ": ")) << seen[0];
        // Standard error gets the same text as the system log, plus a line end.
        EXPECT_EQ(seen[0] + "\n", errors);
    }
}

// A path of n characters under base: folders of 199-character names, then a
// file name.
std::string pathOfLength(const std::string& base, size_t n) {
    std::string path = base;
    // The length is unsigned, so n must be larger than the base's length by at least two, for a
    // slash and one character of name.
    size_t left = n - path.size();
    // Each round uses 200 characters, slash included, and leaves 51 to 250, so the last name stays
    // below the usual limit of 255. With a base of 60 and n of 1023, left goes 963, 763, 563, 363,
    // 163: four folders and a name of 162.
    while (left > 250) {
        path += "/" + std::string(199, 'd');
        left -= 200;
    }
    return path + "/" + std::string(left - 1, 'f');
}

// The expanded path must fit the 1 024 characters of its buffer with the
// terminator: one character more fails and creates nothing, whether the path
// given is long or the shared-data folder makes it so.
TEST_F(LoggerTest, ExpandedPathMustFitItsBuffer) {
    const std::wstring defaultPath = L"%ALLUSERSPROFILE%\\Zubworks\\Morvia\\Logs\\MorviaOverlay.log";
    // What the default path turns into after the variable, 39 characters, so a total of 1023 needs
    // a shared folder of 984.
    const std::string defaultTail = "/Zubworks/Morvia/Logs/MorviaOverlay.log";
    struct Case {
        size_t length;  // of the expanded path
        bool shared;    // the default path, through the shared-data folder
        bool opens;
    } cases[] = {{1023, false, true}, {1024, false, false}, {1023, true, true}, {1024, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.shared ? " shared" : " given"));
        const std::string base = dir_ + "/case";
        std::string file;
        Logger logger;
        if (c.shared) {
            const std::string folder = pathOfLength(base, c.length - defaultTail.size());
            file = folder + defaultTail;
            seams::SetSharedDataFolder(folder);
            EXPECT_EQ(c.opens, logger.Open(defaultPath.c_str(), kMaxSize));
        } else {
            file = pathOfLength(base, c.length);
            EXPECT_EQ(c.opens, logger.Open(wide(file).c_str(), kMaxSize));
        }
        // Checks the helper: a length wrong by one would move the case to the other side of the
        // limit.
        ASSERT_EQ(c.length, file.size());
        logger.Log(Logger::Info, "line");
        EXPECT_EQ(c.opens, exists(file));
        // A path of 1,024 characters is too long for stat on macOS, so the file's absence alone
        // proves little. The missing base folder shows that the length was checked before a folder
        // was made.
        if (!c.opens) {
            EXPECT_FALSE(exists(base));
        }
        std::filesystem::remove_all(base);
    }
}

TEST_F(LoggerTest, MissingFoldersAreCreatedForTheUserOnly) {
    ::umask(022);
    // With the umask at 022, folders made with the common mode 0777 would end up as 0755, so 0700
    // shows that the logger asks for it.
    ASSERT_TRUE(Log::Open(wide(dir_ + "/a/b/x.log").c_str(), kMaxSize));
    for (const std::string& folder : {dir_ + "/a", dir_ + "/a/b"}) {
        struct stat st;
        ASSERT_EQ(0, lstat(folder.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 0777u) << folder;
    }
}

TEST_F(LoggerTest, RotatesOnlyAboveTheLimit) {
    // The limit itself is still allowed: 5242880 bytes are appended to, and 5242881 are moved to
    // the .0 name, replacing the rotation there.
    struct Case {
        off_t size;
        bool rotated;
    } cases[] = {{kMaxSize, false}, {kMaxSize + 1, true}};
    for (const Case& c : cases) {
        const std::string file = dir_ + "/MorviaOverlay.log";
        const std::string old = file + ".0";
        makeFileOfSize(file, c.size);
        std::ofstream(old) << "older rotation";

        Logger logger;
        ASSERT_TRUE(logger.Open(wide(file).c_str(), kMaxSize));
        logger.Log(Logger::Info, "fresh");
        const off_t line = static_cast<off_t>(("5-3-2026 9:7:3:0 [Info] " + threadTag() + " fresh\n").size());
        if (c.rotated) {
            EXPECT_EQ(c.size, sizeOf(old));
            EXPECT_EQ(line, sizeOf(file));
        } else {
            EXPECT_EQ("older rotation", readFile(old));
            EXPECT_EQ(c.size + line, sizeOf(file));
        }
        // Only the fresh line: a rotation that failed would have added a report.
        EXPECT_EQ(1u, systemLog().size());
        systemLog_.clear();
        unlink(file.c_str());
        unlink(old.c_str());
    }
}

// Once the log is open, its folder is swapped for a link to another folder
// holding both names, whose log is under the limit: the size read, the
// rotation and the new file all stay with the folder that was opened, and
// the other folder's files are left as they were.
TEST_F(LoggerTest, RotationStaysInTheFolderOpened) {
    const std::string logs = dir_ + "/logs";
    const std::string moved = dir_ + "/moved";
    const std::string other = dir_ + "/private";
    const std::string name = "/MorviaOverlay.log";
    for (const std::string& folder : {logs, other})
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    // 20 bytes against the limit of 10, while the other folder's log has 5. Reading the size again
    // through the path would find the small file and skip the rotation.
    std::ofstream(logs + name) << "ours, past the limit";
    std::ofstream(logs + name + ".0") << "our older rotation";
    std::ofstream(other + name) << "small";
    std::ofstream(other + name + ".0") << "their older rotation";
    int swaps = 0;
    // Runs inside Open, around its size check, so the folder's name changes meaning before the
    // rotation is done.
    seams::SetFileSizeObserver([&] {
        ++swaps;
        ASSERT_EQ(0, rename(logs.c_str(), moved.c_str()));
        ASSERT_EQ(0, symlink(other.c_str(), logs.c_str()));
    });
    Logger logger;
    ASSERT_TRUE(logger.Open(wide(logs + name).c_str(), 10));
    seams::SetFileSizeObserver(nullptr);
    logger.Log(Logger::Info, "fresh");
    // A count of one shows that the swap took place and was not repeated; a second run would try
    // to rename the link.
    EXPECT_EQ(1, swaps);
    EXPECT_EQ("small", readFile(other + name));
    EXPECT_EQ("their older rotation", readFile(other + name + ".0"));
    EXPECT_EQ("ours, past the limit", readFile(moved + name + ".0"));
    EXPECT_EQ("5-3-2026 9:7:3:0 [Info] " + threadTag() + " fresh\n", readFile(moved + name));
    EXPECT_EQ(1u, systemLog().size());
}

TEST_F(LoggerTest, RotationFailureIsReportedAndOpenStillSucceeds) {
    const std::string file = dir_ + "/MorviaOverlay.log";
    makeFileOfSize(file, 100);
    // A non-empty folder under the rotated name cannot be removed.
    ASSERT_EQ(0, mkdir((file + ".0").c_str(), 0755));
    std::ofstream(file + ".0/keep") << "x";

    Logger logger;
    ASSERT_TRUE(logger.Open(wide(file).c_str(), 10));
    std::vector<std::string> seen = systemLog();
    ASSERT_EQ(1u, seen.size());
    // Only the start is compared, since the rest is the system's own wording of the error.
    EXPECT_EQ(0u, seen[0].find("Unable to remove " + file + ".0: ")) << seen[0];
    logger.Log(Logger::Info, "still logging");
    // The line was added to the 100 bytes already there, so the file that could not be rotated
    // stays in use.
    EXPECT_GT(sizeOf(file), 100);
}

TEST_F(LoggerTest, MessagesAreCutAt4094Bytes) {
    const std::string file = dir_ + "/cut.log";
    const std::string prefix = "5-3-2026 9:7:3:0 [Info] " + threadTag() + " ";
    // The limit counts the message alone; the prefix and the line end come on top of it.
    struct Case {
        size_t length;
        size_t kept;
    } cases[] = {{4093, 4093}, {4094, 4094}, {4095, 4094}, {10000, 4094}};
    for (const Case& c : cases) {
        // Without this the next case would append to the same file and the comparison with one
        // line would fail.
        unlink(file.c_str());
        ASSERT_TRUE(Log::Open(wide(file).c_str(), kMaxSize));
        const std::string text(c.length, 'q');
        Log::Info("%s", text.c_str());
        EXPECT_EQ(prefix + text.substr(0, c.kept) + "\n", readFile(file)) << c.length;
    }
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave) {
    const std::string file = dir_ + "/threads.log";
    Logger logger;
    ASSERT_TRUE(logger.Open(wide(file).c_str(), kMaxSize));
    constexpr int kThreads = 6;
    constexpr int kLines = 100;
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, &payload, t] {
            for (int i = 0; i < kLines; ++i)
                logger.Log(Logger::Debug, (std::to_string(t) + ":" + payload).c_str());
        });
    // All writers must be done before the file is read and the lines are counted.
    for (std::thread& t : threads)
        t.join();

    // Every line is one whole record: prefix, a thread tag, "<t>:" and the payload.
    auto wellFormed = [&payload](const std::string& line) {
        const std::string prefix = "5-3-2026 9:7:3:0 [Debug] [0x";
        // The search starts behind the prefix, so it finds the bracket that closes the thread tag
        // and not the one after Debug.
        size_t close = line.find("] ", prefix.size());
        if (line.compare(0, prefix.size(), prefix) != 0 || close == std::string::npos)
            return false;
        for (size_t i = prefix.size(); i < close; ++i)
            if (!isxdigit(static_cast<unsigned char>(line[i])))
                return false;
        std::string rest = line.substr(close + 2);
        // One digit, a colon and 300 payload bytes make 302. A single digit is enough for thread
        // numbers up to 9.
        return rest.size() == payload.size() + 2 && isdigit(static_cast<unsigned char>(rest[0])) &&
               rest.compare(1, std::string::npos, ":" + payload) == 0;
    };
    std::istringstream lines(readFile(file));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(wellFormed(line)) << line.substr(0, 80);
        ++count;
    }
    // 6 threads with 100 lines each: 600 whole lines, so none was lost or joined to another.
    EXPECT_EQ(kThreads * kLines, count);
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), systemLog().size());
}

}  // namespace
