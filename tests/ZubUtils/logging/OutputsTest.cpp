/*
 * These tests run the console, file and rotating file outputs against real descriptors and
 * temporary folders and compare exact bytes. In most of them an output is built, Initialize is
 * called, entries or plain strings go in through Log or LogData, and the files are read back; one
 * test sends its lines through a LoggingCore instead. Expected lines rest on one fixed time and
 * one fixed definition shared by the tests. The later tests arrange links, folder modes and the
 * umask before or between those calls, and check which paths are refused, what reason is reported
 * and that other files keep their content.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/ConsoleLoggerOutput.h"
#include "ZubUtils/logging/outputs/FileLoggerOutput.h"
#include "ZubUtils/logging/outputs/RotatingFileLoggerOutput.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/FakeClock.h"
#include "tests/support/OpenDescriptors.h"
#include "tests/support/TempFolder.h"

namespace {

using zub::LogLevel;

// Microseconds since the epoch. The sub-second part is zero, and the text form below then has no
// fraction; 250 microseconds more gives ".000250" in LinesThroughTheCore.
const uint64_t kTime = 1570194309000000ull;  // 2019-10-04T13:05:09+00:00
const std::string kTimeText = "2019-10-04T13:05:09+00:00";
// Of these four values only the host and the application name show up in the expected lines.
const zub::LoggingCoreDefinition kDefinition("app", "1.0", "host", "0badf00d");

std::shared_ptr<const zub::LogEntry> Entry(LogLevel level, const std::string& className,
                                           const std::string& message, bool raw = false) {
    return std::make_shared<const zub::LogEntry>(level, zub::Time(kTime), "root", className, message, raw);
}

// Uses EXPECT rather than ASSERT because a gtest fatal assertion cannot return from a function
// with a result. A failed read is therefore recorded and the caller goes on with whatever content
// holds.
std::string ReadFile(const std::string& path) {
    std::string content;
    EXPECT_TRUE(zub::Filesystem::ReadFileBinaryContent(zub::Path(path), content)) << path;
    return content;
}

// Everything written to descriptor 1 or 2 while alive goes to a file.
class CapturedDescriptor {
public:
    // Flushing comes first, so text buffered earlier still reaches the real stream and not the
    // file. O_TRUNC lets several captures in a row reuse one file name. After dup2 the descriptor
    // itself keeps the file open, so target can be closed at once.
    CapturedDescriptor(int fd, const std::string& file) : m_fd(fd), m_file(file) {
        Flush();
        m_saved = dup(fd);
        const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(target, fd);
        close(target);
    }
    // Ends the redirection; there is no destructor to do it, so call this exactly once for each
    // capture. The flush has to come before dup2, or buffered text would land on the restored
    // stream and be missing from the result.
    std::string Finish() {
        Flush();
        dup2(m_saved, m_fd);
        close(m_saved);
        return ReadFile(m_file);
    }

private:
    // Both the C++ streams and the C streams are flushed, since an output may write through
    // either.
    static void Flush() {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    int m_fd;
    std::string m_file;
    // Duplicate of the original descriptor, owned by this object until Finish puts it back and
    // closes it.
    int m_saved;
};

TEST(ConsoleLoggerOutputTest, LinesTable) {
    // ANSI colour sequences. An ordinary class has its header in D, its name in S and its message
    // after the reset R. For a test class the header moves to S, the name and message to SS, and
    // the reset comes after the message, just before the newline.
    const std::string D = "\033[0;35m", S = "\033[1;35m", SS = "\033[1;36m", R = "\033[0m";
    // Indexed by the numeric value of the level: WARNING is 3 and so takes "\033[0;33m".
    const std::string levelColours[] = {"\033[0;34m", "\033[0;32m", "\033[1;37m",
                                        "\033[0;33m", "\033[0;31m", "\033[1;31m"};
    // The console lines go on with the level as a digit, whereas the file outputs write its name,
    // such as ERROR.
    const std::string head = kTimeText + " host app: ";
    struct Case {
        const char* name;
        bool colours;
        bool useStandardError;
        bool printRaw;
        std::shared_ptr<const zub::LogEntry> entry;
        std::string expected;
    };
    // The class name decides the test colouring: "ConfigTest" gets it, "latest" does not, so the
    // match is case-sensitive. A raw entry is printed only with printRaw set, and then bare: no
    // header, no colours, no newline.
    std::vector<Case> cases = {
        {"plain", false, false, false, Entry(LogLevel::WARNING, "Comp", "msg"), head + "3 [Comp] msg\n"},
        {"plain on stderr", false, true, false, Entry(LogLevel::FATAL, "Comp", "m"), head + "5 [Comp] m\n"},
        {"colours", true, false, false, Entry(LogLevel::WARNING, "Comp", "msg"),
         D + head + levelColours[3] + "3" + D + " [" + S + "Comp" + D + "] " + R + "msg\n"},
        {"colours, test class", true, true, false, Entry(LogLevel::WARNING, "ConfigTest", "msg"),
         S + head + levelColours[3] + "3" + S + " [" + SS + "ConfigTest" + S + "] " + SS + "msg" + R + "\n"},
        {"lower-case test is no test", true, false, false, Entry(LogLevel::INFO, "latest", "x"),
         D + head + levelColours[2] + "2" + D + " [" + S + "latest" + D + "] " + R + "x\n"},
        {"raw dropped", true, false, false, Entry(LogLevel::DEBUG, "Comp", "raw", true), ""},
        {"raw printed", true, false, true, Entry(LogLevel::DEBUG, "Comp", "raw", true), "raw"},
    };
    // Runs through the level values 0 to 5, so each entry of levelColours is checked once in the
    // same line layout.
    for (int level = 0; level <= 5; ++level) {
        cases.push_back({"each level", true, false, false, Entry(static_cast<LogLevel>(level), "C", "m"),
                         D + head + levelColours[level] + std::to_string(level) + D + " [" + S + "C" + D +
                             "] " + R + "m\n"});
    }
    testsupport::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.entry->GetClassName());
        zub::ConsoleLoggerOutput output(LogLevel::TRACE, c.colours, c.useStandardError, c.printRaw);
        EXPECT_TRUE(output.Initialize());
        CapturedDescriptor stream(c.useStandardError ? 2 : 1, folder.Join("console"));
        // The opposite descriptor is captured as well, so that text sent to the wrong stream fails
        // the case instead of passing unseen.
        CapturedDescriptor other(c.useStandardError ? 1 : 2, folder.Join("other"));
        output.Log(c.entry, kDefinition);
        EXPECT_EQ("", other.Finish());
        EXPECT_EQ(c.expected, stream.Finish());
    }
    // The signature holds the level name and then the three flags as 0 or 1 in constructor order:
    // colours on, standard error off and raw on give 1,0,1.
    EXPECT_EQ("ConsoleLoggerOutput:(INFO,1,0,1)",
              zub::ConsoleLoggerOutput(LogLevel::INFO, true, false, true).GetSignature());
    EXPECT_EQ("ConsoleLoggerOutput:(TRACE,0,1,0)",
              zub::ConsoleLoggerOutput(LogLevel::TRACE, false, true, false).GetSignature());
}

TEST(FileLoggerOutputTest, LinesThroughTheCore) {
    testsupport::TempFolder folder;
    const std::string path = folder.Join("core.log");
    auto file = std::make_shared<zub::FileLoggerOutput>(LogLevel::DEBUG, path, true);
    ASSERT_TRUE(file->Initialize());
    testsupport::FakeClock clock;
    clock.now = kTime + 250;
    zub::threading::DefaultThreadFactory factory;
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
    // The clock is set before anything is logged, so the line carries kTime plus 250 microseconds
    // and not the real time.
    core->SetTimeProvider(&clock);
    core->ConfigureOutputs({file});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    {
        zub::ContextLogger logger("Comp", root);
        logger.Info("two\nlines");
        logger.Raw("raw");
        // Trace lies below the DEBUG level of the only output, so this text must be missing from
        // the file.
        logger.Trace("below");
    }
    // The core hands entries out on its own dispatch thread, so the file is read after the logger
    // and this reference to the core are gone, not straight after logging.
    core.reset();
    // The line break inside the message is kept as it is. Raw text gets a newline on its way
    // through the logger and the core; the file output adds none itself, as "raw|data" in the next
    // test shows.
    EXPECT_EQ("2019-10-04T13:05:09.000250+00:00 host app: INFO [Comp] two\nlines\nraw\n", ReadFile(path));
}

TEST(FileLoggerOutputTest, TruncateReopenAndRaw) {
    testsupport::TempFolder folder;
    const std::string path = folder.Join("f.log");
    const std::string line = kTimeText + " host app: ERROR [Comp] e\n";
    for (bool truncate : {false, true}) {
        SCOPED_TRACE(truncate);
        // Both rounds use the same path, so the old content is written afresh to give each the
        // same start.
        ASSERT_TRUE(zub::Filesystem::WriteFileBinaryContent(zub::Path(path), "old\n", 4));
        zub::FileLoggerOutput output(LogLevel::INFO, path, truncate);
        EXPECT_EQ("FileLoggerOutput:(INFO," + path + "," + (truncate ? "1" : "0") + ")",
                  output.GetSignature());
        ASSERT_TRUE(output.Initialize());
        ASSERT_TRUE(output.Initialize());  // a second call changes nothing
        output.Log(Entry(LogLevel::ERROR, "Comp", "e"), kDefinition);
        // Without truncation the old text stays in front of the new line; with it the new line
        // stands alone.
        const std::string first = (truncate ? "" : "old\n") + line;
        EXPECT_EQ(first, ReadFile(path));  // flushed per entry
        output.Reopen();                   // never truncates
        // A DEBUG entry reaches this INFO output when handed to Log directly: Log does not hold
        // raw entries back by level.
        output.Log(Entry(LogLevel::DEBUG, "Comp", "raw", true), kDefinition);
        output.LogData("|data");
        EXPECT_EQ(first + "raw|data", ReadFile(path));
    }
    // The plain file output does not create missing folders, unlike the rotating one, which makes
    // its folder in Initialize.
    zub::FileLoggerOutput missing(LogLevel::INFO, folder.Join("no/such/folder/f.log"), false);
    EXPECT_FALSE(missing.Initialize());
    missing.Log(Entry(LogLevel::ERROR, "Comp", "lost"), kDefinition);  // silently lost
}

using Files = std::map<std::string, std::string>;

// Maps each file name to its content. Entries that FileExists turns down are skipped, which is why
// the case with a folder at log.0 expects to see only "log".
Files FolderContents(const std::string& folder) {
    std::vector<zub::Path> entries;
    EXPECT_TRUE(zub::Filesystem::ListDirectory(zub::Path(folder), entries, false, true));
    Files files;
    for (const zub::Path& entry : entries) {
        if (zub::Filesystem::FileExists(zub::Path(folder) / entry)) {
            files[entry.ToString()] = ReadFile(folder + "/" + entry.ToString());
        }
    }
    return files;
}

TEST(RotatingFileLoggerOutputTest, RolloverTable) {
    // Sixty bytes against the threshold of 100 used below: one string stays in the log, two make
    // 120 and cause a rollover.
    const std::string a(60, 'a'), b(60, 'b'), c(60, 'c'), d(60, 'd'), e(60, 'e'), f(60, 'f');
    struct Step {
        std::string write;
        // The whole expected folder after the write, so a stray or leftover file fails the step
        // too.
        Files after;
    };
    struct Case {
        const char* name;
        uint8_t maxCount;
        bool blockNumberZero;  // a non-empty folder where log.0 goes: that move fails
        std::vector<Step> steps;
    };
    // The size is checked after a write, so a chunk is never split and a numbered file can exceed
    // the threshold. In the first case e leaves 60 bytes in the log; f makes 120, so log.1 moves
    // to log.2, log.0 to log.1, the log to log.0, and an empty log is started. The next a + b
    // rolls again and the oldest file drops out, as a count of 3 allows log.0 to log.2. Exactly
    // 100 bytes stay; the 101st rolls.
    const std::vector<Case> cases = {
        {"three numbered files",
         3,
         false,
         {{a, {{"log", a}}},
          {b, {{"log", ""}, {"log.0", a + b}}},
          {c + d, {{"log", ""}, {"log.0", c + d}, {"log.1", a + b}}},
          {e, {{"log", e}, {"log.0", c + d}, {"log.1", a + b}}},
          {f, {{"log", ""}, {"log.0", e + f}, {"log.1", c + d}, {"log.2", a + b}}},
          {a + b, {{"log", ""}, {"log.0", a + b}, {"log.1", e + f}, {"log.2", c + d}}}}},
        {"one numbered file",
         1,
         false,
         {{a + b, {{"log", ""}, {"log.0", a + b}}}, {c + d, {{"log", ""}, {"log.0", c + d}}}}},
        {"none: truncated in place",
         0,
         false,
         {{a + b, {{"log", ""}}}, {c, {{"log", c}}}, {d, {{"log", ""}}}}},
        {"exactly the threshold stays",
         2,
         false,
         {{std::string(100, 'x'), {{"log", std::string(100, 'x')}}},
          {"y", {{"log", ""}, {"log.0", std::string(100, 'x') + "y"}}}}},
        {"failed move still truncates", 1, true, {{a + b, {{"log", ""}}}, {c, {{"log", c}}}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testsupport::TempFolder folder;
        const std::string logs = folder.Join("logs");
        zub::RotatingFileLoggerOutput output(LogLevel::INFO, logs + "/log", 100, testCase.maxCount);
        EXPECT_EQ("", output.GetSignature());
        ASSERT_TRUE(output.Initialize());  // creates the folder
        // This has to follow Initialize, which creates the logs folder the blocking folder goes
        // into.
        if (testCase.blockNumberZero) {
            ASSERT_TRUE(zub::Filesystem::CreateDirectory(zub::Path(logs + "/log.0"), false));
            ASSERT_TRUE(zub::Filesystem::WriteFileBinaryContent(zub::Path(logs + "/log.0/keep"), "k", 1));
        }
        // The steps share one output and build on each other, so their order matters.
        for (const Step& step : testCase.steps) {
            output.LogData(step.write);
            EXPECT_EQ(step.after, FolderContents(logs)) << "after writing " << step.write.size() << " bytes";
        }
    }
}

TEST(RotatingFileLoggerOutputTest, EntriesAndFailedInitialize) {
    testsupport::TempFolder folder;
    // A threshold of 1000 is far above what is logged here, so the only rollover is the explicit
    // one below, which does not depend on size.
    zub::RotatingFileLoggerOutput output(LogLevel::INFO, folder.Join("r.log"), 1000, 2);
    ASSERT_TRUE(output.Initialize());
    output.Log(Entry(LogLevel::INFO, "Comp", "m"), kDefinition);
    output.Log(Entry(LogLevel::DEBUG, "Comp", "raw", true), kDefinition);
    EXPECT_EQ(kTimeText + " host app: INFO [Comp] m\nraw", ReadFile(folder.Join("r.log")));
    output.Rollover();
    EXPECT_EQ("", ReadFile(folder.Join("r.log")));
    EXPECT_EQ(kTimeText + " host app: INFO [Comp] m\nraw", ReadFile(folder.Join("r.log.0")));

    // A regular file stands where a folder is needed, so the folders below it cannot be created.
    ASSERT_TRUE(zub::Filesystem::WriteFileBinaryContent(zub::Path(folder.Join("blocker")), "x", 1));
    zub::RotatingFileLoggerOutput blocked(LogLevel::INFO, folder.Join("blocker/sub/r.log"), 100, 1);
    EXPECT_FALSE(blocked.Initialize());
    // 0xC3 starts a two-byte UTF-8 sequence and nothing follows it, so the name is not valid
    // UTF-8.
    zub::RotatingFileLoggerOutput badName(LogLevel::INFO, "bad\xC3", 100, 1);
    EXPECT_FALSE(badName.Initialize());

    // A folder that opens and a file that does not: each retry leaves no
    // descriptor behind.
    ASSERT_EQ(0, mkdir(folder.Join("taken.log").c_str(), 0700));
    zub::RotatingFileLoggerOutput taken(LogLevel::INFO, folder.Join("taken.log"), 100, 1);
    // Counted after the output is built, so only descriptors opened by Initialize matter; one kept
    // per attempt would show as five more.
    const int before = testsupport::OpenDescriptorCount();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(taken.Initialize());
    }
    EXPECT_EQ(before, testsupport::OpenDescriptorCount());
}

// Parent folder of a path, cut at the last slash. A path without a slash comes back unchanged.
std::string Above(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// What another local user can plant at a configured log path is refused:
// Initialize fails (so the appender is left out with its Warning), and
// nothing is written to, emptied or followed.
TEST(FileOutputsSafetyTest, PlantedPathsAreRefused) {
    struct Case {
        const char* what;
        // Returns whether the set-up call succeeded; on failure the loop below reads errno
        // straight away.
        std::function<bool(const std::string& logs, const std::string& log, const std::string& victim)> plant;
    };
    const Case cases[] = {
        {"a link to another file",
         [](auto&, auto& log, auto& victim) { return symlink(victim.c_str(), log.c_str()) == 0; }},
        {"a folder others may write to",
         [](auto& logs, auto&, auto&) { return chmod(logs.c_str(), 0777) == 0; }},
    };
    for (const Case& c : cases) {
        for (const char* kind : {"file", "truncating file", "rotating file"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + kind);
            testsupport::TempFolder folder;
            const std::string logs = folder.Join("up/logs");
            const std::string log = logs + "/x.log";
            const std::string victim = folder.Join("victim");
            // Both folders are made here with mode 0700, so that what the case plants is the only
            // reason for a refusal.
            ASSERT_EQ(0, mkdir(Above(logs).c_str(), 0700));
            ASSERT_EQ(0, mkdir(logs.c_str(), 0700));
            // The temporary stream is destroyed at the end of this statement, so the text is on
            // disk before an output is tried.
            std::ofstream(victim) << "victim";
            if (!c.plant(logs, log, victim)) {
                // Giving a file away needs root; the other cases still run.
                if (errno != EPERM) {
                    ADD_FAILURE() << "cannot set up: " << std::strerror(errno);
                }
                continue;
            }
            std::unique_ptr<zub::AbstractLoggerOutput> output;
            if (std::string(kind) == "rotating file") {
                output = std::make_unique<zub::RotatingFileLoggerOutput>(LogLevel::INFO, log, 10, 2);
            } else {
                // Only "truncating file" starts with a t, so the first letter selects the truncate
                // flag.
                output = std::make_unique<zub::FileLoggerOutput>(LogLevel::INFO, log, kind[0] == 't');
            }
            EXPECT_FALSE(output->Initialize());
            // Logging after a failed Initialize has to be harmless as well.
            output->Log(Entry(LogLevel::ERROR, "Comp", "must not arrive anywhere"), kDefinition);
            // Unchanged content shows both that nothing was appended through the link and that
            // truncation did not empty the target.
            EXPECT_EQ("victim", ReadFile(victim));
            struct stat status {};
            EXPECT_NE(0, lstat((victim + ".d/x.log").c_str(), &status));
            EXPECT_NE(0, lstat((victim + ".d/logs/x.log").c_str(), &status));
        }
    }
}

// A link above the log's folder that only we could have made, in a folder
// only we can write to, is followed (as /tmp is a link on some systems).
TEST(FileOutputsSafetyTest, OurOwnLinkAboveTheFolderIsFollowed) {
    testsupport::TempFolder folder;
    const std::string real = folder.Join("real");
    ASSERT_EQ(0, mkdir(real.c_str(), 0700));
    ASSERT_EQ(0, mkdir((real + "/made").c_str(), 0700));
    // A relative target is resolved from the folder holding the link, so this and the absolute
    // link below lead to the same place.
    ASSERT_EQ(0, symlink("real", folder.Join("relative").c_str()));
    ASSERT_EQ(0, symlink(real.c_str(), folder.Join("absolute").c_str()));
    for (const char* via : {"relative", "absolute"}) {
        SCOPED_TRACE(via);
        zub::FileLoggerOutput file(LogLevel::INFO, folder.Join(via) + "/made/f.log", false);
        ASSERT_TRUE(file.Initialize());
        file.LogData(via);
        zub::RotatingFileLoggerOutput rotating(LogLevel::INFO, folder.Join(via) + "/made/r.log", 100, 1);
        ASSERT_TRUE(rotating.Initialize());
        rotating.LogData(via);
    }
    // Each round opens the same file through the other link, so the second text follows the first
    // only if opening appends. The 16 bytes stay under the rotating output's threshold of 100.
    EXPECT_EQ("relativeabsolute", ReadFile(real + "/made/r.log"));
    EXPECT_EQ("relativeabsolute", ReadFile(real + "/made/f.log"));
}

// A refused open says which folder or file was refused and why, for the
// Warning of an appender left out; a later open that succeeds clears it.
TEST(FileOutputsSafetyTest, RefusalNamesThePathAndReason) {
    for (const char* kind : {"file", "rotating file"}) {
        SCOPED_TRACE(kind);
        testsupport::TempFolder folder;
        const std::string logs = folder.Join("logs");
        const std::string log = logs + "/x.log";
        ASSERT_EQ(0, mkdir(logs.c_str(), 0777));
        // mkdir's mode is cut down by the umask, so chmod is needed to make the folder really
        // writable by others.
        ASSERT_EQ(0, chmod(logs.c_str(), 0777));
        std::unique_ptr<zub::AbstractLoggerOutput> output;
        if (std::string(kind) == "file") {
            output = std::make_unique<zub::FileLoggerOutput>(LogLevel::INFO, log, false);
        } else {
            output = std::make_unique<zub::RotatingFileLoggerOutput>(LogLevel::INFO, log, 10, 2);
        }
        EXPECT_FALSE(output->Initialize());
        EXPECT_EQ("Refusing log path " + logs + ": writable by others", output->GetInitializeFailure());
        // With the folder put right, the same output object is tried again and gets as far as the
        // log file itself.
        ASSERT_EQ(0, chmod(logs.c_str(), 0700));
        // The target does not exist here, so the refusal must come from the path being a link, not
        // from what it points to.
        ASSERT_EQ(0, symlink(folder.Join("victim").c_str(), log.c_str()));
        EXPECT_FALSE(output->Initialize());
        EXPECT_EQ("Refusing log path " + log + ": a link", output->GetInitializeFailure());
        ASSERT_EQ(0, unlink(log.c_str()));
        EXPECT_TRUE(output->Initialize());
        EXPECT_EQ("", output->GetInitializeFailure());
    }
}

// Under umask 000 the files are still the user's alone.
TEST(FileOutputsSafetyTest, ModesIgnoreTheUmask) {
    testsupport::TempFolder folder;
    // The umask belongs to the whole process. Results are therefore kept in variables and checked
    // after it is restored: an ASSERT returns at once and would leave later tests running with
    // umask 0.
    const mode_t previous = umask(0);
    zub::FileLoggerOutput file(LogLevel::INFO, folder.Join("f.log"), false);
    const bool fileOpened = file.Initialize();
    zub::RotatingFileLoggerOutput rotating(LogLevel::INFO, folder.Join("a/b/r.log"), 10, 2);
    const bool rotatingOpened = rotating.Initialize();
    // Twenty bytes exceed the threshold of 10.
    rotating.LogData(std::string(20, 'x'));  // rolls over: a new log is created
    umask(previous);
    ASSERT_TRUE(fileOpened);
    ASSERT_TRUE(rotatingOpened);
    const auto mode = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
        // The mask keeps the set-id and sticky bits too, so an unexpected one would also fail the
        // comparison.
        return status.st_mode & 07777;
    };
    EXPECT_EQ(0600u, mode(folder.Join("f.log")));
    EXPECT_EQ(0700u, mode(folder.Join("a")));
    EXPECT_EQ(0700u, mode(folder.Join("a/b")));
    // This is the log created by the rollover; r.log.0 below is the one Initialize created, and it
    // keeps its mode through the move.
    EXPECT_EQ(0600u, mode(folder.Join("a/b/r.log")));
    EXPECT_EQ(0600u, mode(folder.Join("a/b/r.log.0")));
}

// A link planted among the numbered files is neither followed nor moved on:
// the rollover replaces it, and its target keeps its content.
TEST(FileOutputsSafetyTest, RolloverLeavesAPlantedLinkAlone) {
    testsupport::TempFolder folder;
    const std::string victim = folder.Join("victim");
    std::ofstream(victim) << "victim";
    const std::string logs = folder.Join("logs");
    // Room for three numbered files matters: a link wrongly shifted along would turn up as r.log.2
    // after the two rollovers below.
    zub::RotatingFileLoggerOutput output(LogLevel::INFO, logs + "/r.log", 10, 3);
    ASSERT_TRUE(output.Initialize());
    ASSERT_EQ(0, symlink(victim.c_str(), (logs + "/r.log.0").c_str()));
    // Each write of 20 bytes passes the threshold of 10 and rolls once. The first puts the a's
    // where the link stood, the second moves them to r.log.1 and puts the b's in r.log.0.
    output.LogData(std::string(20, 'a'));
    output.LogData(std::string(20, 'b'));
    EXPECT_EQ("victim", ReadFile(victim));
    EXPECT_EQ((Files{{"r.log", ""}, {"r.log.0", std::string(20, 'b')}, {"r.log.1", std::string(20, 'a')}}),
              FolderContents(logs));
    struct stat status {};
    // lstat does not follow links, so a link still in place would not count as a regular file.
    ASSERT_EQ(0, lstat((logs + "/r.log.0").c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

}  // namespace
