/*
 * Checks which settings a configuration takes from JSON and INI input, and how a configuration
 * source treats names it cannot read. The usual path is to build a fresh configuration with the
 * fixture, feed it one input, then compare its getters and the lines it logged with the expected
 * ones. The recording logger root is shared within a test, so the loops clear it before each case;
 * otherwise lines of an earlier case would be counted again.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaCommon/config/ConfigurationBase.h"
#include "MorviaCommon/config/ConfigurationSource.h"
#include "MorviaCommon/endpoints/ConfigEndpointProvider.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/filesystem/ConfigFile.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/config/DefaultAppendersProviders.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace morvia {
namespace common {
namespace {

using zub::LogLevel;
using zub::ServiceEndpoint;

class ConfigurationBaseTest : public ::testing::Test {
protected:
    // Starts from production and worldwide, the values the tests expect to find again wherever an
    // input is refused or does not touch the environment.
    std::unique_ptr<ConfigurationBase> Make() {
        return std::unique_ptr<ConfigurationBase>(
            new ConfigurationBase("Configuration", root, "ZUBMorviaOverlay", "0.0.0.0", "12345678901234567",
                                  kSecret, ENVIRONMENT_PRODUCTION, REGION_WORLDWIDE, factory,
                                  &zub::DefaultAppendersProviders::DefaultStandard));
    }

    // Truncating lets a later case replace the text of an earlier one under the same name. The
    // temporary stream closes at the end of the statement, so the text is written out before
    // anything reads the file.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(folder.Join(name), std::ios::trunc) << text;
    }

    // The lines the configuration's own logger wrote at a level.
    std::vector<std::string> Own(LogLevel level) const {
        // The class name matched here is the first argument Make passes, so the two must stay
        // equal. Lines from other loggers on the same root are left out, which lets tests demand
        // an exact number of warnings.
        std::vector<std::string> texts;
        for (const auto& line : root->GetLines()) {
            if (line.className == "Configuration" && line.level == level) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    static const ServiceEndpoint& Broker(const IEndpointProvider& provider) {
        return provider.GetBrokerEndpoint();
    }

    // A run this long and regular turns up in a log line only if the secret itself was printed,
    // which the last test searches for.
    const std::string kSecret = std::string(64, 'a');
    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    zub::threading::DefaultThreadFactory factory;
    testsupport::TempFolder folder;
};

TEST_F(ConfigurationBaseTest, Environment) {
    const uint32_t P = ENVIRONMENT_PRODUCTION, T = ENVIRONMENT_TEST, R = ENVIRONMENT_PREPROD;
    const uint32_t W = REGION_WORLDWIDE, C = REGION_CHINA;
    // type and region count only in rows with strictOk; the other rows expect the defaults to
    // survive whole. In the "mars" row the type "test" is valid, yet it must not be applied
    // without its region.
    const struct {
        const char* json;
        bool strictOk;
        uint32_t type;  // after a successful read
        uint32_t region;
        const char* warning;  // part of the one warning, "" for none
    } cases[] = {
        {R"({})", true, P, W, ""},
        {R"({"environment": {"region": "china"}})", true, P, C, ""},
        {R"({"environment": {"type": "preprod"}})", true, R, W, ""},
        {R"({"environment": {"type": "test", "region": "china"}})", true, T, C, ""},
        {R"({"environment": {}})", false, P, W, "No configuration found in 'environment'  object"},
        {R"({"environment": {"type": "Production"}})", false, P, W, "type"},
        {R"({"environment": {"type": "test", "region": "mars"}})", false, P, W, "region"},
        {R"({"environment": {"type": 1}})", false, P, W, "type"},
        {R"({"environment": "test"})", false, P, W, "environment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Tolerance changes only the returned value. For {"type": 1} strict returns false and
        // tolerant returns true, but both keep production and worldwide and both log the one
        // warning.
        for (const bool tolerant : {false, true}) {
            root->Clear();
            auto configuration = Make();
            zub::JsonObject content;
            ASSERT_TRUE(zub::JsonObject::Parse(c.json, content));
            const bool ok = configuration->ReadEnvironmentFromJsonAndSet(content, tolerant);
            EXPECT_EQ(c.strictOk || tolerant, ok);
            // The empty object succeeds without setting anything, so it is the one successful row
            // that must not log an override.
            const bool changed = c.strictOk && std::string(c.json) != "{}";
            EXPECT_EQ(c.strictOk ? c.type : P, static_cast<uint32_t>(configuration->GetEnvironmentType()));
            EXPECT_EQ(c.strictOk ? c.region : W, static_cast<uint32_t>(configuration->GetRegion()));
            // The endpoints follow the pair.
            const auto table =
                EndpointProvider::CreateFor(configuration->GetEnvironmentType(), configuration->GetRegion());
            // The broker endpoint stands in for the whole table: it must equal that of a provider
            // built directly for the resulting pair.
            EXPECT_EQ(Broker(*table), Broker(*configuration->GetEndpointProvider()));

            const auto warnings = Own(LogLevel::WARNING);
            if (*c.warning) {
                // Asserted, not expected, because the next line indexes the first warning.
                ASSERT_EQ(1u, warnings.size());
                EXPECT_NE(std::string::npos, warnings[0].find(c.warning)) << warnings[0];
            } else {
                EXPECT_TRUE(warnings.empty());
            }
            const std::vector<std::string> debug = Own(LogLevel::DEBUG);
            // The line prints both values as numbers even when the JSON gave just one of them; the
            // missing one appears as its default.
            const std::string line = "Overriding default environment type and region with " +
                                     std::to_string(c.type) + " and " + std::to_string(c.region) +
                                     " from properties";
            EXPECT_EQ(changed ? std::vector<std::string>{line} : std::vector<std::string>(), debug);
        }
    }
}

TEST_F(ConfigurationBaseTest, JsonReadsInOrderAndStrictly) {
    const std::string httpLine =
        "Overriding default http client configuration with (threadCount=8, timeout=15000 ms, "
        "retryTimeoutFactor=1.500000) from properties";
    // Overrides read before the environment stay after its switch.
    {
        auto configuration = Make();
        zub::JsonObject content;
        ASSERT_TRUE(zub::JsonObject::Parse(
            R"({"broker": {"host": "b"}, "environment": {"type": "test"}, "local_app_data_path": "{user_app_data}/x"})",
            content));
        ASSERT_TRUE(configuration->ReadFromJson(content, false));
        // The broker keeps the host read before the switch, while the auth endpoint below comes
        // from the test environment's table. Together they show that the switch happened and did
        // not wipe the earlier override.
        EXPECT_EQ(ServiceEndpoint(false, "b", 80), Broker(*configuration->GetEndpointProvider()));
        EXPECT_EQ(EndpointProvider::CreateFor(ENVIRONMENT_TEST, REGION_WORLDWIDE)->GetAuthEndpoint(),
                  configuration->GetEndpointProvider()->GetAuthEndpoint());
        // The getter returns the token as written, not expanded to a folder.
        EXPECT_EQ("{user_app_data}/x", configuration->GetLocalAppDataPath().ToString());
        // The JSON has no http client key, yet the line is expected. That makes it a marker for a
        // read that got past the endpoints and the environment, and the refused read below checks
        // that it is absent.
        EXPECT_TRUE(root->Contains(httpLine));
        EXPECT_TRUE(
            root->Contains("Overriding localAppDataPath path with '{user_app_data}/x' from config file"));
    }
    // A mistyped path is a warning; strict fails, tolerant keeps the default.
    for (const bool tolerant : {false, true}) {
        root->Clear();
        auto configuration = Make();
        const zub::Path before = configuration->GetLocalAppDataPath();
        zub::JsonObject content;
        ASSERT_TRUE(zub::JsonObject::Parse(R"({"local_app_data_path": 5})", content));
        // The result equals the flag: strict (false) returns false, tolerant (true) returns true.
        // The path and the single warning are the same in both.
        EXPECT_EQ(tolerant, configuration->ReadFromJson(content, tolerant));
        EXPECT_EQ(before.ToString(), configuration->GetLocalAppDataPath().ToString());
        ASSERT_EQ(1u, Own(LogLevel::WARNING).size());
        EXPECT_NE(std::string::npos, Own(LogLevel::WARNING)[0].find("local_app_data_path"));
    }
    // A refused endpoint stops the read before the later keys.
    {
        root->Clear();
        auto configuration = Make();
        zub::JsonObject content;
        ASSERT_TRUE(
            zub::JsonObject::Parse(R"({"nat_detection": {}, "environment": {"type": "test"}})", content));
        EXPECT_FALSE(configuration->ReadFromJson(content, false));
        // The JSON asks for "test", so finding production here proves that the environment key was
        // not applied after the refusal.
        EXPECT_EQ(ENVIRONMENT_PRODUCTION, configuration->GetEnvironmentType());
        EXPECT_FALSE(root->Contains(httpLine));
    }
}

// A bad value costs only its own setting: with threadCount = many the read still succeeds and the
// path /d is taken, but the http client line is missing. The second case also sets
// environment.type = test, which must have no effect.
TEST_F(ConfigurationBaseTest, Ini) {
    const struct {
        const char* text;
        bool ok;
        bool httpLine;
        const char* path;  // "" keeps the default
    } cases[] = {
        {"[DEFAULT]\n", true, true, ""},
        {"[DEFAULT]\nHttpClient.threadCount = 2\nlocalAppDataPath = {temp}/data\nenvironment.type = test\n",
         true, true, "{temp}/data"},
        {"[DEFAULT]\nHttpClient.threadCount = many\nlocalAppDataPath = /d\n", true, false, "/d"},
        {"[DEFAULT]\nBroker.host = b\n", true, true, ""},
        // Keys of other sections are not ours.
        {"[Other]\nname = x\nlocalAppDataPath = /o\n", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        root->Clear();
        Write("MorviaOverlay.ini", c.text);
        ConfigurationSource source;
        zub::ContextLogger logger("Application(test)", root);
        // The source gets the folder and the base name without an extension. Only the .ini file
        // exists in this folder, so INI must be the detected type before its content is handed on.
        ASSERT_TRUE(source.ReadFromFile(folder.GetPath(), "MorviaOverlay", logger));
        ASSERT_EQ(ConfigurationSource::CONFIGURATION_INI, source.GetDetectedConfigurationType());
        auto configuration = Make();
        const std::string before = configuration->GetLocalAppDataPath().ToString();
        EXPECT_EQ(c.ok, configuration->ReadFromConfig(source.GetIniConfiguration()));
        EXPECT_EQ(c.httpLine, root->Contains("Overriding default http client configuration with"));
        // An empty path in the table selects the value taken before the read, so the default need
        // not be spelled out.
        EXPECT_EQ(*c.path ? c.path : before, configuration->GetLocalAppDataPath().ToString());
        // An INI file never changes the environment.
        EXPECT_EQ(ENVIRONMENT_PRODUCTION, configuration->GetEnvironmentType());
    }
}

// Whatever is at a configuration file's name and is not a regular file the
// overlay may read fails start-up with its reason at Warning, never waited
// on; only a missing file means the defaults.
TEST_F(ConfigurationBaseTest, ConfigurationFilesThatCannotBeReadFailStartUp) {
    const auto socketAt = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less leaves room for the terminating zero. The copy below does not write one;
        // it comes from the zeroed address.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        // Binding creates the socket's file, and closing the descriptor does not remove it, so the
        // name stays occupied for the read.
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
        ::close(fd);
    };
    // Each make puts one kind of object at the path it is given. The fifo has no writer, so a
    // plain blocking open for reading would hang the test instead of failing it.
    const struct {
        const char* kind;
        std::function<void(const std::string& path)> make;
        const char* reason;  // null: absent, start on defaults
    } cases[] = {
        {"nothing", [](const std::string&) {}, nullptr},
        {"file for folder", [](const std::string&) {}, nullptr},
        {"fifo", [](const std::string& path) { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); },
         "not a regular file"},
        {"socket", socketAt, "not a regular file"},
        {"folder", [](const std::string& path) { ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)); },
         "not a regular file"},
        // At the JSON name, present however good an INI file beside it is.
        {"link to a missing file",
         [](const std::string& path) {
             // The target is never created, so the link dangles: the name is present although
             // following it reports a missing file.
             ASSERT_EQ(0, ::symlink((path + ".gone").c_str(), path.c_str()));
             // Only the JSON round finds the suffix and adds a readable INI file beside the link,
             // MorviaOverlay.json giving MorviaOverlay.ini. The read must still fail and not fall
             // back to it.
             const size_t dot = path.rfind(".json");
             if (dot != std::string::npos) {
                 std::ofstream(path.substr(0, dot) + ".ini") << "[DEFAULT]\n";
             }
         },
         "a link to a missing file"},
        {"oversized",
         [](const std::string& path) {
             // truncate needs an existing file, so an empty one is made first and then extended to
             // 1048577 bytes, one over the limit, without writing that much data.
             std::ofstream(path) << "";
             ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(zub::ConfigFile::MAX_BYTES + 1)));
         },
         "larger than 1048576 bytes"},
        {"unreadable",
         [](const std::string& path) {
             // The content is well-formed JSON, so the missing permission is the only ground for
             // refusal.
             std::ofstream(path) << "{\"content\": {}}";
             ASSERT_EQ(0, ::chmod(path.c_str(), 0));
         },
         "Permission denied"},
    };
    for (const char* name : {"MorviaOverlay.json", "MorviaOverlay.ini"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.kind);
            if (std::string(c.kind) == "unreadable" && ::geteuid() == 0) {
                continue;  // root reads any file
            }
            // A folder per case keeps the objects apart; a leftover fifo or link would otherwise
            // block the next make or change what the source finds.
            const testsupport::TempFolder own;
            // A missing folder on the way is absence too (ENOTDIR: a file
            // where a folder should be).
            std::string at = own.GetPath();
            if (std::string(c.kind) == "file for folder") {
                std::ofstream(own.Join("file")) << "";
                at = own.Join("file");
            }
            c.make(at + "/" + name);
            root->Clear();
            ConfigurationSource source;
            zub::ContextLogger logger("Application(test)", root);
            if (c.reason == nullptr) {
                EXPECT_TRUE(source.ReadFromFile(at, "MorviaOverlay", logger));
                // Success alone does not tell defaults from a file that was read, so the detected
                // type is checked as well.
                EXPECT_EQ(ConfigurationSource::CONFIGURATION_NONE, source.GetDetectedConfigurationType());
                continue;
            }
            EXPECT_FALSE(source.ReadFromFile(at, "MorviaOverlay", logger));
            bool warned = false;
            // Warnings of every logger on the root are searched, and one match is enough. The text
            // must name the full path and the reason, as in "Refusing config file
            // <folder>/MorviaOverlay.ini: not a regular file".
            for (const std::string& text : root->GetTexts(LogLevel::WARNING)) {
                warned |= text.find("Refusing config file " + at + "/" + name + ": " + c.reason) !=
                          std::string::npos;
            }
            EXPECT_TRUE(warned) << c.reason;
        }
    }
}

TEST_F(ConfigurationBaseTest, ClientIdTokenReachesLogFileNames) {
    // The token is part of the file name inside the JSON and is still unresolved when the text is
    // parsed.
    const std::string json = R"({"logging_appenders": [{"type": "file", "level": "info", "cache": false,
        "truncate": true, "filename": ")" +
                             folder.Join("{client_id}.log") + R"("}]})";
    auto configuration = Make();
    zub::JsonObject content;
    ASSERT_TRUE(zub::JsonObject::Parse(json, content));
    ASSERT_TRUE(configuration->ReadFromJson(content, false));
    EXPECT_EQ("12345678901234567", configuration->GetClientID());
    // The outputs are prepared before they are counted: one appender in the JSON must give one
    // output.
    configuration->PrepareLoggerOutputs(nullptr);
    EXPECT_EQ(1u, configuration->GetLoggerOutputs().size());
    // Opening for reading does not create a file, so success proves that the log file exists under
    // the client id in place of the token.
    EXPECT_TRUE(std::ifstream(folder.Join("12345678901234567.log")).is_open());
    // Lines of all levels and loggers are checked, so reading the configuration and preparing its
    // outputs must not log the secret anywhere.
    for (const auto& line : root->GetLines()) {
        EXPECT_EQ(std::string::npos, line.text.find(kSecret)) << line.text;
    }
}

}  // namespace
}  // namespace common
}  // namespace morvia
