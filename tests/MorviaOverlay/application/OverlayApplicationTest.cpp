/*
 * Runs the overlay's application object through its whole life: reading configuration files,
 * replacing log outputs, creating and destroying the single instance, and taking over
 * libprotobuf's log lines. The fixture gives each test a temporary folder and clears the instance
 * afterwards, because the instance is static state that the tests share. The hook test instead
 * builds the common base template with a test class and a configuration that adds a capture
 * output, so log entries can be checked as objects. Log contents are searched once the application
 * is destroyed. The measuring test at the end is disabled by default.
 */
#include "MorviaOverlay/application/OverlayApplication.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaCommon/application/ApplicationBaseImpl.h"
#include "MorviaOverlay/application/Configuration.h"
#include "MorviaOverlay/application/LoggerOutput.h"
#include "MorviaProtocols/proto/morvia_overlay_for_client.pb.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"
#include "ZubUtils/config/ApplicationInfo.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "common/log/dlog.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace {

using morvia::overlay::Configuration;
using morvia::overlay::OverlayApplication;

// Doubles as the expected root name of log entries once Initialize has run.
const char kClientId[] = "12345678901234567";
// Passed to Initialize as the client secret; two tests then search the captured log for it and
// expect no hit.
const char kSecret[] = "5f30ebee6d092267a6b6b406fb12fcec05e055205d614cb3e66387903f6b5ca6";

// Returns a fresh factory by owning pointer, so each TestApplication takes over one of its own.
std::unique_ptr<zub::threading::IThreadFactory> NewFactory() {
    return std::unique_ptr<zub::threading::IThreadFactory>(new zub::threading::DefaultThreadFactory());
}

// A null text leaves the file absent, so the case table can tell a missing file from a broken one.
// The temporary stream closes at the end of its statement, so the file is complete before
// Initialize reads it.
void Write(const std::string& path, const char* text) {
    if (text != nullptr) {
        std::ofstream(path, std::ios::trunc) << text;
    }
}

// Forwarding outputs at INFO, each behind its own caching output.
size_t CountForwarding(const std::set<std::shared_ptr<zub::ILoggerOutput>>& outputs) {
    size_t count = 0;
    for (const auto& output : outputs) {
        // Unwraps one level only: an output that is not a CachingLoggerOutput adds nothing, even
        // if it is a LoggerOutput itself, and neither does one whose inner output has another type
        // or level.
        const bool cached = std::dynamic_pointer_cast<zub::CachingLoggerOutput>(output) != nullptr;
        const auto inner = cached ? std::dynamic_pointer_cast<morvia::LoggerOutput>(output->GetInnerOutput())
                                  : nullptr;
        // The conditional binds last, so this reads as (inner and level is INFO) ? 1 : 0, and a
        // null inner stops before GetLevel.
        count += inner && inner->GetLevel() == zub::LogLevel::INFO ? 1 : 0;
    }
    return count;
}

// TearDown also runs after a failed ASSERT, so a broken test does not hand its instance to the
// next one. It runs before the members are destroyed, so the application goes while its folder
// object still exists.
class OverlayApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("MORVIA_REMOTE_LOG_HOST", "127.0.0.1", 1); }
    void TearDown() override { OverlayApplication::Clean(); }

    testsupport::TempFolder folder;
};

// Each row gets its own folder and a full life of the instance: create, check the startup outputs,
// initialize, check the result, clean up, search the log.
TEST_F(OverlayApplicationTest, ConfigurationFiles) {
    // The four texts differ in their values, so an expected value shows its source: 5 threads can
    // come only from the default JSON, 3 s only from the main JSON. The default files set a thread
    // count and the main files a timeout, which makes a merge of two files visible.
    const char* const kDefaultJson =
        R"({"content": {"name": "DefJson", "version": "3", "http_client": {"thread_count": 5}}})";
    const char* const kDefaultIni = "[DEFAULT]\nname = DefIni\nversion = 1\nHttpClient.threadCount = 3\n";
    const char* const kMainJson = R"({"content": {"version": "4", "http_client": {"timeout": "3 s"}}})";
    const char* const kMainIni = "[DEFAULT]\nname = MainIni\nversion = 2\nHttpClient.timeout = 2 s\n";
    // Five backtracking criteria in each file: one configuration's budget
    // takes five.
    const auto backtracking = [](const char* key, char first) {
        std::string criteria;
        // Starting at 'a' this gives a to e, at 'f' it gives f to j, so the two files hold ten
        // different patterns.
        for (char letter = first; letter < first + 5; ++letter) {
            // For 'a' the pieces join to {"message": "(a)\\1x"}, which JSON unescapes to (a)\1x, a
            // group followed by a back-reference to it. The raw literal keeps both backslashes, as
            // JSON needs them.
            criteria +=
                std::string(letter == first ? "" : ", ") + R"({"message": "()" + letter + R"()\\1x"})";
        }
        // The tail closes the array, the filters object, content and the root, in that order.
        return R"({"content": {")" + std::string(key) + R"(": {"negative": [)" + criteria + "]}}}";
    };
    // Named strings, because the table keeps only their c_str() pointers, which must stay valid
    // until the last row has run.
    const std::string defaultFilters = backtracking("logging_filters", 'a');
    // Each file alone stays within the budget. Together they exceed it at the sixth pattern, which
    // is why the last row expects the error to name (f)\1x.
    const std::string mainFilters = backtracking("logging_filters_addition", 'f');
    // A null pointer means that the file is not written. JSON and INI do not mix: a default JSON
    // with a main INI gives DefJson, 3, 5 and the 15000 ms of the row without files, so the INI
    // adds nothing. Two files of one form merge and the main one wins: json/json takes name and
    // threads from the default file, version 4 and 3 s from the main one.
    const struct {
        const char* name;
        const char* defaultJson;
        const char* defaultIni;
        const char* mainJson;
        const char* mainIni;
        // The false rows show that a faulty file is not skipped in favour of another: a broken
        // main INI fails even beside a good default JSON, and a main JSON without content fails
        // even beside a good main INI.
        bool ok;
        const char* appName;  // with version and HTTP settings, after success
        const char* version;
        unsigned threads;
        unsigned timeoutMs;
        // Empty in the rows that succeed, which skips the log search at the end of the loop.
        const char* reason;  // part of a plain-text warning or error line after failure
    } cases[] = {
        {"none", nullptr, nullptr, nullptr, nullptr, true, "ZUBMorviaOverlay", "0.0.0.0", 8, 15000, ""},
        {"json/ini", kDefaultJson, nullptr, nullptr, kMainIni, true, "DefJson", "3", 5, 15000, ""},
        {"ini/json", nullptr, kDefaultIni, kMainJson, nullptr, true, "ZUBMorviaOverlay", "4", 8, 3000, ""},
        {"ini/ini", nullptr, kDefaultIni, nullptr, kMainIni, true, "MainIni", "2", 3, 2000, ""},
        {"json/json", kDefaultJson, nullptr, kMainJson, nullptr, true, "DefJson", "4", 5, 3000, ""},
        {"both forms of the default name", kDefaultJson, kDefaultIni, nullptr, nullptr, true, "DefJson", "3",
         5, 15000, ""},
        {"broken main ini", nullptr, kDefaultIni, nullptr, "[DEFAULT\n", false, "", "", 0, 0,
         "[ConfigurationParser] Invalid section line: [DEFAULT"},
        {"broken main ini beside a json default", kDefaultJson, nullptr, nullptr, "[DEFAULT\n", false, "", "",
         0, 0, "[ConfigurationParser]"},
        {"broken main json", nullptr, kDefaultIni, "{\"content\": ", nullptr, false, "", "", 0, 0,
         "[JsonConfigReader]"},
        {"main json without content beside a good ini", nullptr, nullptr, R"({"name": "x"})", kMainIni, false,
         "", "", 0, 0, "content"},
        {"refused value", nullptr, nullptr, R"({"content": {"http_client": {}}})", nullptr, false, "", "", 0,
         0, "[Configuration] 'http_client' object was provided, yet it's empty"},
        {"mistyped path", nullptr, nullptr, R"({"content": {"local_app_data_path": []}})", nullptr, false, "",
         "", 0, 0, "[Configuration]"},
        {"filters of both files past the budget", defaultFilters.c_str(), nullptr, mainFilters.c_str(),
         nullptr, false, "", "", 0, 0,
         "Invalid logging filter pattern (context \"\", message \"(f)\\1x\"): the pattern budget"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From here on index is one higher than the folder's number: the first case uses folder 0
        // but sees index 1 below and passes dir as it is, while the second sees 2 and passes it
        // with the slash.
        const std::string dir = folder.Join(std::to_string(index++));
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        Write(dir + "/MorviaOverlay_default.json", c.defaultJson);
        Write(dir + "/MorviaOverlay_default.ini", c.defaultIni);
        Write(dir + "/MorviaOverlay.json", c.mainJson);
        Write(dir + "/MorviaOverlay.ini", c.mainIni);

        // Started before the instance exists, so lines from its construction on are captured.
        testsupport::LogCapture log;
        OverlayApplication* application = OverlayApplication::GetMutableInstance();
        ASSERT_EQ(application, OverlayApplication::instance);
        {
            // Outputs may not outlive the core: held only in this scope.
            const auto startup = application->GetLoggingCore()->GetOutputs();
            // startup is a copy of the set, kept to compare with the outputs after Initialize.
            EXPECT_EQ(2u, startup.size());
            EXPECT_EQ(1u, CountForwarding(startup));
            // Nothing below INFO is written anywhere, so nothing below it is formatted.
            EXPECT_EQ(zub::LogLevel::INFO, application->GetLoggingCore()->CalculateLogLevelForClassName("Any"));

            // Every other case ends the folder with "/", which gets no second one.
            EXPECT_EQ(c.ok, application->Initialize(kClientId, kSecret, index % 2 ? dir : dir + "/"));
            const auto outputs = application->GetLoggingCore()->GetOutputs();
            const auto configuration = application->GetConfiguration();
            if (c.ok) {
                // ASSERT, because the next lines dereference the pointer.
                ASSERT_TRUE(configuration);
                EXPECT_EQ(c.appName, configuration->GetApplicationInfo()->GetName());
                EXPECT_EQ(c.version, configuration->GetApplicationInfo()->GetVersion());
                EXPECT_EQ(c.threads, configuration->GetHttpClientConfiguration().GetThreadCount());
                // The table holds milliseconds and the configuration gives microseconds: 3 s is
                // 3000 in the row and 3000000 here.
                EXPECT_EQ(c.timeoutMs * 1000ull,
                          configuration->GetHttpClientConfiguration().GetTimeout().GetMicroseconds());
                // Sets of shared pointers compare by address, so this holds once an output is a
                // new object, although the counts below are the same as before Initialize.
                EXPECT_NE(startup, outputs);
                EXPECT_EQ(2u, outputs.size());
                EXPECT_EQ(1u, CountForwarding(outputs));
            } else {
                EXPECT_FALSE(configuration);
                // A failed start must leave the very same output objects in place, not just two of
                // the same kind.
                EXPECT_EQ(startup, outputs);
            }
        }
        // Comes before the log is searched, so lines written while the application is torn down
        // count too.
        OverlayApplication::Clean();
        EXPECT_EQ(nullptr, OverlayApplication::instance);

        if (*c.reason) {
            bool found = false;
            for (const auto& line : log.Lines()) {
                // The text has to be in a Warning or Error line; an Info line that mentions it
                // does not count.
                found |= (line.severity == "Warning" || line.severity == "Error") &&
                         line.text.find(c.reason) != std::string::npos;
            }
            EXPECT_TRUE(found) << log.Dump();
        }
        // Rows that fail pass the secret to Initialize as well, so each row is checked.
        EXPECT_EQ(0, log.CountContaining(kSecret));
    }
}

// Clean must do no harm without an instance or when called twice in a row, and both getters must
// return one shared object, made anew after a Clean.
TEST_F(OverlayApplicationTest, InstanceLifetime) {
    OverlayApplication::Clean();
    EXPECT_EQ(nullptr, OverlayApplication::instance);
    OverlayApplication* first = OverlayApplication::GetInstance();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, OverlayApplication::GetMutableInstance());
    OverlayApplication::Clean();
    OverlayApplication::Clean();
    EXPECT_EQ(nullptr, OverlayApplication::instance);
    // A fresh object, usable as the first one was.
    OverlayApplication* second = OverlayApplication::GetInstance();
    ASSERT_NE(nullptr, second);
    // The folder holds no configuration file, so this is the same start as the row "none" above.
    // The new object may get the old address, so it is tried out rather than compared with first.
    EXPECT_TRUE(second->Initialize(kClientId, kSecret, folder.GetPath()));
}

// While the object lives, libprotobuf logs through its core, not on
// standard error.
TEST_F(OverlayApplicationTest, LibprotobufLogsThroughTheCoreWhileItLives) {
    // The test keeps its own reference, so the entries can still be read after the application is
    // destroyed.
    const auto capture = std::make_shared<testsupport::CaptureLoggerOutput>();
    ASSERT_TRUE(capture->Initialize());
    // Input without bytes is valid wire data, so the parse can fail only over missing required
    // fields. libprotobuf reports that with an ERROR line, which makes it a simple trigger.
    morvia::protocols::overlay_for_client::ClientToOverlayRequest request;
    ::testing::internal::CaptureStderr();
    OverlayApplication::GetMutableInstance()->GetLoggingCore()->ConfigureOutputs({capture});
    EXPECT_FALSE(request.ParseFromString(std::string()));
    // Comes before the entries are read, so the outcome is final: an entry that has not reached
    // the capture output by the end of the application counts as missing.
    OverlayApplication::Clean();
    EXPECT_EQ(std::string::npos, ::testing::internal::GetCapturedStderr().find("libprotobuf"));
    bool found = false;
    for (const auto& entry : capture->GetEntries()) {
        // Comparing find with 0 asks for the text at the very start of the message.
        found = found || (entry->GetClassName() == "libprotobuf" && entry->GetLevel() == zub::LogLevel::ERROR &&
                          entry->GetMessage().find("Can't parse message") == 0);
    }
    EXPECT_TRUE(found);

    ::testing::internal::CaptureStderr();
    // The same parse must now show on standard error, which proves that the silence before was due
    // to the living instance.
    EXPECT_FALSE(request.ParseFromString(std::string()));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("libprotobuf"));
}

// A configuration that also hands every entry to a capture output, from the
// first output set on.
class CaptureConfiguration : public Configuration {
public:
    using Configuration::Configuration;

    // Static, because AddStartupOutputs has no object to read a member from. The pointer starts
    // out null, so a test must assign an output before it builds a TestApplication.
    static std::shared_ptr<testsupport::CaptureLoggerOutput>& Capture() {
        static std::shared_ptr<testsupport::CaptureLoggerOutput> capture;
        return capture;
    }
    // Not virtual: it hides the base function and takes effect only where it is called through
    // CaptureConfiguration.
    static void AddStartupOutputs(OutputSet& outputs, const zub::threading::IThreadFactory& threadFactory) {
        Configuration::AddStartupOutputs(outputs, threadFactory);
        outputs.insert(Capture());
    }
    // A successful Initialize replaces the startup outputs, so without this override the capture
    // would miss what is logged afterwards. The base runs first, so the capture is added to the
    // finished set.
    void PrepareLoggerOutputs(const ConfigurationBase* previous) override {
        Configuration::PrepareLoggerOutputs(previous);
        MutableLoggerOutputs().insert(Capture());
    }
};

class TestApplication : public morvia::common::ApplicationBase<TestApplication, CaptureConfiguration> {
public:
    // The test finds APP_NAME in the log as Application(test_app), and CONFIG_FILE_NAME with .json
    // added is the file it writes.
    static const char* const APP_NAME;
    static const char* const APP_VERSION;
    static const char* const CONFIG_FILE_NAME;

    using ApplicationBase::ApplicationBase;

    // The flags are the return values of the two hooks, set between construction and Initialize. A
    // refused configuration hook costs a warning; a refused initialization hook fails the start.
    bool additionalConfiguration = true;
    bool additionalInitialization = true;

protected:
    bool PerformAdditionalConfiguration(const std::shared_ptr<CaptureConfiguration>& configuration) override {
        EXPECT_TRUE(configuration);
        return additionalConfiguration;
    }
    bool PerformAdditionalInitialization() override { return additionalInitialization; }
};

const char* const TestApplication::APP_NAME = "test_app";
const char* const TestApplication::APP_VERSION = "9.9";
const char* const TestApplication::CONFIG_FILE_NAME = "TestApp";

TEST_F(OverlayApplicationTest, RootNameHooksAndSecret) {
    // Must come before the application is built, since the capture is already part of the first
    // output set.
    CaptureConfiguration::Capture() = std::make_shared<testsupport::CaptureLoggerOutput>();
    const std::string secretFile = folder.Join("TestApp.json");
    std::ofstream(secretFile) << R"({"content": {"name": "n", "version": "v"}})";
    testsupport::LogCapture log;
    {
        TestApplication application(NewFactory());
        // Made before Initialize and used again after it. Its second message must carry the new
        // root name, so a logger may not fix that name when it is made.
        zub::ContextLogger probe("Probe", application.GetLoggerRoot());
        probe.Info("before");
        // The start must succeed all the same and leave only the warning checked below.
        application.additionalConfiguration = false;
        EXPECT_TRUE(application.Initialize(kClientId, kSecret, folder.GetPath()));
        probe.Info("after");
        ASSERT_TRUE(application.GetConfiguration());
        // Shows that the application really held the secret, so the searches below look for a
        // value that could have leaked.
        EXPECT_EQ(kSecret, application.GetConfiguration()->GetClientSecret());
    }
    const auto entries = CaptureConfiguration::Capture()->GetEntries();
    // Returns the first entry whose message contains the text, or null, hence the ASSERT before
    // each dereference.
    const auto find = [&](const std::string& part) -> std::shared_ptr<const zub::LogEntry> {
        for (const auto& entry : entries) {
            if (entry->GetMessage().find(part) != std::string::npos) {
                return entry;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(find("before"));
    EXPECT_EQ("undefined", find("before")->GetRootName());
    ASSERT_TRUE(find("after"));
    EXPECT_EQ(kClientId, find("after")->GetRootName());
    const auto found =
        find("Found configuration file " + folder.GetPath() + "/TestApp.json; Reading its contents");
    ASSERT_TRUE(found);
    // This line is logged while the files are being read, so the root name must be set before that
    // step.
    EXPECT_EQ(kClientId, found->GetRootName());
    EXPECT_EQ("Application(test_app)", found->GetClassName());
    const auto partial = find("Remote configuration wasn't fully applied");
    ASSERT_TRUE(partial);
    EXPECT_EQ(zub::LogLevel::WARNING, partial->GetLevel());
    ASSERT_TRUE(find("No registered listeners of type 87"));
    // Checks the entries as objects, while the LogCapture check after it covers the lines as
    // written.
    for (const auto& entry : entries) {
        EXPECT_EQ(std::string::npos, entry->GetMessage().find(kSecret)) << entry->GetMessage();
    }
    EXPECT_EQ(0, log.CountContaining(kSecret));
    EXPECT_TRUE(log.Has("Warning", "[Application(test_app)] Remote configuration wasn't fully applied"));

    // A refusing initialisation hook ends Initialize before any configuration.
    CaptureConfiguration::Capture() = std::make_shared<testsupport::CaptureLoggerOutput>();
    // The folder still holds a good TestApp.json, so the missing configuration is due to the hook
    // alone.
    TestApplication refusing(NewFactory());
    refusing.additionalInitialization = false;
    EXPECT_FALSE(refusing.Initialize(kClientId, kSecret, folder.GetPath()));
    EXPECT_FALSE(refusing.GetConfiguration());
}

// The lines a log file holds of a burst, and the "dropped" counts it shows
// of its own chain (its notices and its part of the core's reports) and of
// the others.
struct BurstSeen {
    uint64_t lines = 0;
    uint64_t own = 0;
    uint64_t others = 0;
};

// The branches are exclusive, so a line is counted once, by the first tag that matches. ownChain
// is the chain's name as reports spell it. std::stoull throws if no number follows a tag.
BurstSeen ReadBurst(const std::string& path, const std::string& ownChain) {
    BurstSeen seen;
    const std::string notice = "[CachingLoggerOutput] ";
    const std::string report = "[LoggingCore] ";
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t at = 0;
        if (line.find("[Burst] ") != std::string::npos) {
            ++seen.lines;
        } else if ((at = line.find(notice)) != std::string::npos) {
            seen.own += std::stoull(line.substr(at + notice.size()));
        } else if ((at = line.find(report)) != std::string::npos) {
            // "<n> log entries dropped (<chain>: <n>, ...)"; without a list, the core's queue alone.
            const size_t open = line.find(" (", at);
            if (open == std::string::npos) {
                seen.others += std::stoull(line.substr(at + report.size()));
                // Needed because npos + 2 wraps round to 1, and the loop below would then read the
                // line from its second character.
                continue;
            }
            // Walks the list pair by pair. In "(file: 7, plain-text log: 5)" with ownChain "file",
            // the first round adds 7 to own, and the comma moves start on to "plain-text log",
            // which adds 5 to others. With no further comma, start becomes the line's length and
            // the loop ends.
            for (size_t start = open + 2; start < line.size();) {
                const size_t colon = line.find(": ", start);
                const bool own = line.compare(start, ownChain.size(), ownChain) == 0;
                (own ? seen.own : seen.others) += std::stoull(line.substr(colon + 2));
                const size_t next = line.find(", ", colon);
                start = next == std::string::npos ? line.size() : next + 2;
            }
        }
    }
    return seen;
}

// A measurement, outside CI (--gtest_also_run_disabled_tests): a burst of
// 50 000 lines of 4 000 characters through the application object with a
// file appender and the plain-text log, then its destruction. Prints, for
// each log, the lines it lost, the counts of its own losses it shows and
// those of the other chain, and the stop line.
TEST_F(OverlayApplicationTest, DISABLED_MeasureBurstLossesShownAtEachDestination) {
    const std::string plain = folder.Join("MorviaOverlay.log");
    const std::wstring widePlain(plain.begin(), plain.end());
    ASSERT_TRUE(Log::Open(widePlain.c_str(), 5 * 1024 * 1024));
    std::ofstream(folder.Join("MorviaOverlay.json"))
        << R"({"content": {"name": "n", "version": "v", "logging_appenders": [{"level": "info", "type": "file", )"
        << R"("truncate": false, "filename": ")" << folder.Join("file.log") << R"("}]}})";
    const int kLines = 50000;
    ::testing::internal::CaptureStderr();
    // Checked only after standard error has been read back, because an ASSERT inside the block
    // would return with the capture still running.
    bool initialized = false;
    {
        OverlayApplication* application = OverlayApplication::GetMutableInstance();
        initialized = application->Initialize(kClientId, kSecret, folder.GetPath());
        // Confined to the block, so the logger is gone before Clean destroys the application whose
        // root it uses.
        zub::ContextLogger logger("Burst", application->GetLoggerRoot());
        const std::string text(3990, 'x');
        for (int i = 0; i < kLines; ++i) {
            logger.Info("line %05d %s", i, text.c_str());
        }
    }
    // Still inside the capture, so what destruction prints on standard error becomes the stop line
    // below.
    OverlayApplication::Clean();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(initialized);
    // The first of each pair is both the printed label and the chain name sought in the reports,
    // so it must match their spelling.
    for (const auto& log :
         {std::make_pair("file", folder.Join("file.log")), std::make_pair("plain-text log", plain)}) {
        const BurstSeen seen = ReadBurst(log.second, log.first);
        std::printf("%s: lost %llu, its own losses shown %llu, the other chain's %llu\n", log.first,
                    static_cast<unsigned long long>(kLines - seen.lines),
                    static_cast<unsigned long long>(seen.own), static_cast<unsigned long long>(seen.others));
    }
    std::printf("stop line: %s\n", errors.empty() ? "none" : errors.c_str());
}

}  // namespace

// Explicit instantiation compiles the base's members for these types even where no test calls
// them. It stands outside the unnamed namespace because it must be in a namespace that encloses
// the template.
template class morvia::common::ApplicationBase<TestApplication, CaptureConfiguration>;
