/*
 * Checks how a command line becomes settings, and how it is turned into text for the log without
 * the access token. Each test builds a CefCommandLine from plain strings and passes it to
 * CommandLineSettings or LoggableCommandLine. What InitFromCommandLine requires depends on the
 * kind of process: with --verify or --type it succeeds without a game, while a main process needs
 * a product or game id and then a valid process id.
 */
#include "MorviaOverlay/core/CommandLineSettings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/commandline/LoggableCommandLine.h"
#include "platform/browser/browser_framework.h"
#include "tests/support/Argv.h"

namespace {

// Supplies the program name as the first argument, as a real argv has it, so the list holds only
// what follows it.
CefRefPtr<CefCommandLine> MakeLine(const std::vector<std::string>& arguments) {
    const testsupport::Argv argv("MorviaOverlay", arguments);
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(argv.argc(), argv.constArgv());
    return line;
}

// The settings belong to the caller, so a test can also look at what a failed read left in them.
ErrorCode Read(const std::vector<std::string>& arguments, CommandLineSettings& settings) {
    return settings.InitFromCommandLine(MakeLine(arguments));
}

// Codes 0 to 12 have names. 13 is the first number past them, and it, 14 and -1 all give the
// fallback text, whose spelling is fixed here.
TEST(ErrorCodeTest, NamesEveryCodeAndKeepsTheMisspeltFallback) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Success"},
        {1, "NoCommandLine"},
        {2, "FailedToOpenLog"},
        {3, "ChildProcessExit"},
        {4, "FailedToInitCEF"},
        {5, "FailedToCreateWindow"},
        {6, "GameNotFound"},
        {7, "InvalidBootstrapperMode"},
        {8, "MissingParameter"},
        {9, "FailedToStartOverlay"},
        {10, "FailedToConnectToCommunicationService"},
        {11, "FailedToConnectToProxies"},
        {12, "FailedToInitializeConfiguration"},
        {13, "Unkown"},
        {14, "Unkown"},
        {-1, "Unkown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, toString(static_cast<ErrorCode>(c.first))) << c.first;
}

// The names are written out again so that changing a constant fails here, since whoever starts the
// process has to use the same spelling.
TEST(CommandLineSettingsTest, SwitchNames) {
    const std::vector<std::pair<const char*, const char*>> names = {
        {source::kLogDir, "log-dir"},
        {source::kVerify, "verify"},
        {source::kTestEnvironment, "test-environment"},
        {source::kAdvancedFeatures, "advanced-features"},
        {source::kAnalyzeWindows, "analyze-windows"},
        {source::kNoServer, "no-server"},
        {source::kMultiThreadedMessageLoop, "multi-threaded-message-loop"},
        {source::kCachePath, "cache-path"},
        {source::kType, "type"},
        {source::kStartOverlay, "startoverlay"},
        {source::kDebugOverlay, "debugoverlay"},
        {source::kVerboseLogging, "verbose-logging"},
        {source::kSetWindowsHookExInjection, "swhx_injection"},
        {source::kOverlayPath, "overlay-path"},
        {source::kScreenshotPath, "screenshot-path"},
        {source::kClientLanguageCode, "client-language-code"},
        {source::kAccessToken, "access-token"},
        {source::kMainWebsite, "main-website"},
        {source::kGameProductId, "product-id"},
        {source::kGameClientId, "game-id"},
        {source::kAttachedPID, "attached-pid"},
        {source::kStartupUrl, "startup-url"},
    };
    for (const auto& name : names)
        EXPECT_STREQ(name.second, name.first);
}

// A command line read, and the settings it gives.
struct SettingsCase {
    const char* name;
    std::vector<std::string> arguments;
    bool switchesOn;  // the nine on/off switches
    std::wstring logDir;
    // Derived from logDir: "/var/log/ov" gives "/var/log/ov\MorviaOverlay.log". Without --log-dir
    // it is a default path whose %ALLUSERSPROFILE% is still unexpanded.
    std::wstring logPath;
    std::wstring cachePath;
    std::wstring overlayPath;
    // The argument is UTF-8 and the setting is wide: the bytes C3 A9 become the single character
    // U+00E9.
    std::wstring screenshotPath;
    std::string gameId;
    std::string accessToken;
    std::string languageCode;
    std::string website;
    int attachedPid;
};

// The first case passes only what a main process cannot do without and so shows the defaults; the
// second sets every switch that does not change the kind of process.
TEST(CommandLineSettingsTest, DefaultsAndEverySwitch) {
    const SettingsCase cases[] = {
        {"the minimal main process",
         {"--game-id=77", "--attached-pid=4242"},
         false,
         L"",
         L"%ALLUSERSPROFILE%\\Zubworks\\Morvia\\Logs\\MorviaOverlay.log",
         L"",
         L"./injected/",
         L"",
         "77",
         "",
         "en-US",
         "https://morvia.zubworks.com/?client_id=77",
         4242},
        {"every switch given",
         {"--log-dir=/var/log/ov", "--test-environment", "--advanced-features", "--analyze-windows",
          "--no-server", "--multi-threaded-message-loop", "--cache-path=/tmp/c", "--startoverlay",
          "--debugoverlay", "--verbose-logging", "--swhx_injection", "--overlay-path=/o",
          "--screenshot-path=/shots/\xc3\xa9", "--client-language-code=de-DE", "--access-token=tok",
          "--main-website=https://example.org/base", "--game-id=9", "--attached-pid=17"},
         true,
         L"/var/log/ov",
         L"/var/log/ov\\MorviaOverlay.log",
         L"/tmp/c",
         L"/o",
         L"/shots/\u00e9",
         "9",
         "tok",
         "de-DE",
         "https://example.org/base?client_id=9",
         17},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineSettings settings;
        ASSERT_EQ(ErrorCode::Success, Read(c.arguments, settings));
        // One expectation covers all nine switches, since a case gives either none or all of them.
        for (bool on : {settings.testEnvironment, settings.advancedFeatures, settings.analyzeWindows,
                        settings.noServer, settings.multiThreadedMessageLoop, settings.startOverlay,
                        settings.debugOverlay, settings.verboseLogging, settings.hookInjection})
            EXPECT_EQ(c.switchesOn, on);
        // Neither case passes --type or --verify, and either one would change these two values.
        EXPECT_TRUE(settings.mainProcess);
        EXPECT_FALSE(settings.verify);
        EXPECT_EQ(c.logDir, settings.logDir);
        EXPECT_EQ(c.logPath, settings.logPath);
        EXPECT_EQ(c.cachePath, settings.cachePath);
        EXPECT_EQ(c.overlayPath, settings.overlayPath);
        EXPECT_EQ(c.screenshotPath, settings.screenshotPath);
        EXPECT_EQ(c.gameId, settings.gameId);
        // Neither case passes --product-id, which would take the place of the game id.
        EXPECT_EQ("", settings.productId);
        EXPECT_EQ(c.accessToken, settings.accessToken);
        EXPECT_EQ(c.languageCode, settings.clientLanguageCode);
        EXPECT_EQ("ZUBMorviaOverlay/1.0", settings.userAgent);
        EXPECT_EQ(c.website, settings.mainWebsite.ToString());
        EXPECT_EQ(c.attachedPid, settings.attachedPid);
    }
}

// A switch that is present counts even without a value. "--overlay-path=" replaces "./injected/"
// and a bare --client-language-code replaces "en-US", both with an empty string.
TEST(CommandLineSettingsTest, PresentButEmptyValuesOverrideDefaults) {
    CommandLineSettings settings;
    ASSERT_EQ(
        ErrorCode::Success,
        Read({"--overlay-path=", "--client-language-code", "--game-id=1", "--attached-pid=2"}, settings));
    EXPECT_EQ(L"", settings.overlayPath);
    EXPECT_EQ("", settings.clientLanguageCode);
}

// Without --main-website the switch selects the site's address. A product id is added as
// product_id, where a game id would be added as client_id.
TEST(CommandLineSettingsTest, TestEnvironmentPicksTheTestSite) {
    CommandLineSettings settings;
    ASSERT_EQ(ErrorCode::Success,
              Read({"--test-environment", "--product-id=p1", "--attached-pid=2"}, settings));
    EXPECT_EQ("https://test.morvia.zubworks.com/?product_id=p1", settings.mainWebsite.ToString());
}

// The game id is dropped altogether: it is not stored, and the address carries product_id alone.
TEST(CommandLineSettingsTest, ProductIdWinsOverGameId) {
    CommandLineSettings settings;
    ASSERT_EQ(ErrorCode::Success, Read({"--product-id=p", "--game-id=g", "--attached-pid=3"}, settings));
    EXPECT_EQ("p", settings.productId);
    EXPECT_EQ("", settings.gameId);
    EXPECT_EQ("https://morvia.zubworks.com/?product_id=p", settings.mainWebsite.ToString());
}

// A website that cannot be parsed is no reason to stop, so the read still returns Success.
TEST(CommandLineSettingsTest, UnparsableWebsiteKeepsGoing) {
    CommandLineSettings settings;
    EXPECT_EQ(ErrorCode::Success,
              Read({"--main-website=::not a url", "--game-id=1", "--attached-pid=3"}, settings));
}

// Reading ends once the log path is known. The other switches on the line are ignored, the user
// agent stays empty, and neither an id nor a process id is asked for.
TEST(CommandLineSettingsTest, VerifyReadsOnlyTheLog) {
    CommandLineSettings settings;
    ASSERT_EQ(ErrorCode::Success,
              Read({"--verify", "--log-dir=/l", "--no-server", "--access-token=t"}, settings));
    EXPECT_TRUE(settings.verify);
    EXPECT_EQ(L"/l\\MorviaOverlay.log", settings.logPath);
    EXPECT_FALSE(settings.noServer);
    EXPECT_EQ("", settings.accessToken);
    EXPECT_EQ("", settings.userAgent);
}

// --type marks a child process. Switches such as --advanced-features are still read, but the
// missing ids are no error and attachedPid stays 0.
TEST(CommandLineSettingsTest, ChildProcessNeedsNoGameSwitches) {
    CommandLineSettings settings;
    ASSERT_EQ(ErrorCode::Success, Read({"--type=renderer", "--advanced-features"}, settings));
    EXPECT_FALSE(settings.mainProcess);
    EXPECT_TRUE(settings.advancedFeatures);
    EXPECT_EQ(0, settings.attachedPid);
}

// The id check comes first, so a line that lacks both reports MissingParameter. The process id
// must then be between 1 and 2147483647; one more is refused. Parsing skips leading blanks,
// accepts a plus sign and stops at the first non-digit, so "123abc" gives 123 and " +42" gives 42.
// Each failure leaves attachedPid at 0.
TEST(CommandLineSettingsTest, ProcessIdAndGameIdChecks) {
    struct Case {
        std::vector<std::string> arguments;
        ErrorCode code;
        int32_t pid;
    };
    const std::vector<Case> cases = {
        {{"--attached-pid=5"}, ErrorCode::MissingParameter, 0},
        {{}, ErrorCode::MissingParameter, 0},  // ids are checked before the process id
        {{"--game-id=1"}, ErrorCode::InvalidBootstrapperMode, 0},
        {{"--game-id=1", "--attached-pid"}, ErrorCode::InvalidBootstrapperMode, 0},
        {{"--game-id=1", "--attached-pid=abc"}, ErrorCode::InvalidBootstrapperMode, 0},
        {{"--game-id=1", "--attached-pid=0"}, ErrorCode::InvalidBootstrapperMode, 0},
        {{"--game-id=1", "--attached-pid=-12"}, ErrorCode::InvalidBootstrapperMode, 0},
        {{"--game-id=1", "--attached-pid=2147483648"}, ErrorCode::InvalidBootstrapperMode, 0},
        {{"--game-id=1", "--attached-pid=99999999999999999999"}, ErrorCode::InvalidBootstrapperMode, 0},
        {{"--game-id=1", "--attached-pid=2147483647"}, ErrorCode::Success, 2147483647},
        {{"--game-id=1", "--attached-pid=123abc"}, ErrorCode::Success, 123},
        {{"--game-id=1", "--attached-pid= +42"}, ErrorCode::Success, 42},
    };
    for (const Case& c : cases) {
        // Fresh settings for each case, so a process id read earlier cannot show up in a later
        // one.
        CommandLineSettings settings;
        std::string text;
        for (const auto& a : c.arguments)
            text += a + " ";
        EXPECT_EQ(c.code, Read(c.arguments, settings)) << text;
        EXPECT_EQ(c.pid, settings.attachedPid) << text;
    }
}

// The value is hidden after --access-token=, even when it is empty, and after -access-token=,
// which the command line treats as an argument and lists behind "--". A bare --access-token has no
// value of its own, so the loose argument is hidden instead. Without such a switch, an argument
// like "plain" is shown, and --access-tokens is a different name.
TEST(LoggableCommandLineTest, LeavesOutTheAccessTokenWhateverItsSpelling) {
    // Contains the word "secret" so that the search below also finds a token that was only partly
    // hidden.
    const std::string token = "eyJhbGciOiJIUzI1NiJ9.secret-part";
    struct Case {
        std::vector<std::string> arguments;
        std::string logged;
    };
    const Case cases[] = {
        {{"--no-server", "--access-token=" + token, "--game-id=1", "--access-token=" + token + "2"},
         "MorviaOverlay --no-server --access-token=(hidden) --game-id=1 --access-token=(hidden)"},
        {{"--game-id=1", "-access-token=" + token}, "MorviaOverlay --game-id=1 -- -access-token=(hidden)"},
        {{"--access-token", token, "--game-id=1"}, "MorviaOverlay --access-token --game-id=1 -- (hidden)"},
        {{"--access-token", "--", "--" + token}, "MorviaOverlay --access-token -- (hidden)"},
        {{"--access-token="}, "MorviaOverlay --access-token=(hidden)"},
        // Other switches and arguments stay as they are.
        {{"--access-tokens=x", "--game-id=1", "plain"},
         "MorviaOverlay --access-tokens=x --game-id=1 -- plain"},
    };
    for (const Case& c : cases) {
        CefRefPtr<CefCommandLine> line = MakeLine(c.arguments);
        const std::string text = LoggableCommandLine(line);
        EXPECT_EQ(c.logged, text);
        EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    }
    // The command line itself is unchanged.
    CefRefPtr<CefCommandLine> line = MakeLine({"--access-token=" + token});
    // The returned text is ignored. The call must work on a copy, because the process still reads
    // the real token from this line.
    LoggableCommandLine(line);
    EXPECT_EQ(token, line->GetSwitchValue("access-token").ToString());
}

}  // namespace
