/*
 * Checks how HttpClientConfiguration and ApplicationInfo start from defaults and take over values
 * from an ini file or a JSON object. Each table row pairs an input with the resulting settings as
 * text and the message that must be logged. The loops clear the recording logger and build new
 * objects for every run, so nothing carries over from one row to the next. The two sources treat
 * errors differently: the ini reader stops at the first bad value, while a tolerant JSON read goes
 * past it.
 */
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/config/ApplicationInfo.h"
#include "ZubUtils/config/ConfigParser.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/config/HttpClientConfiguration.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using zub::ApplicationInfo;
using zub::HttpClientConfiguration;

// The untouched settings as ToString prints them, shared by the rows in which no HTTP value is
// taken over.
const char kDefaults[] = "(threadCount=8, timeout=15000 ms, retryTimeoutFactor=1.500000)";

class ApplicationSettingsTest : public ::testing::Test {
protected:
    // Puts the text under a [DEFAULT] header, so the rows hold only the keys. The result may be
    // null, which callers have to check.
    std::shared_ptr<const zub::ConfigParser> ParseIni(const std::string& text) {
        const std::string path = folder.Join("settings.ini");
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before Create reads it. Truncation removes what the previous row wrote.
        std::ofstream(path, std::ios::trunc) << "[DEFAULT]\n" << text;
        return zub::ConfigParser::Create(root, path, zub::ConfigParser::DEFAULT_SECTION);
    }

    // One root receives the messages of the parser, the readers and the loggers, so a test can
    // look at them together.
    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    testsupport::TempFolder folder;
};

TEST_F(ApplicationSettingsTest, Printing) {
    EXPECT_EQ(kDefaults, HttpClientConfiguration().ToString());
    // An empty version drops the slash as well.
    EXPECT_EQ("plugin", ApplicationInfo::Extension("plugin", "").ToString());
    EXPECT_EQ("plugin/1.2", ApplicationInfo::Extension("plugin", "1.2").ToString());
}

TEST_F(ApplicationSettingsTest, FromIni) {
    const struct {
        const char* text;
        bool httpOk;
        const char* http;
        const char* name;
        const char* version;
        // The complete text of the one expected error, "" for none.
        const char* error;
    } cases[] = {
        {"", true, kDefaults, "ZUBMorviaOverlay", "0.0.0.0", ""},
        {"HttpClient.timeout = 2 s\nname = Other\n", true,
         "(threadCount=8, timeout=2000 ms, retryTimeoutFactor=1.500000)", "ZUBMorviaOverlay", "0.0.0.0", ""},
        {"HttpClient.ThreadCount = 3\nHttpClient.retryTimeoutFactor = 2\nname = Other\nversion = 1.0\n", true,
         "(threadCount=3, timeout=15000 ms, retryTimeoutFactor=2.000000)", "Other", "1.0", ""},
        {"HttpClient.threadCount = -1\nHttpClient.timeout = 2 s\nHttpClient.retryTimeoutFactor = 2\n", false,
         kDefaults, "ZUBMorviaOverlay", "0.0.0.0", "Failed to parse value: -1"},
        {"HttpClient.threadCount = 4\nHttpClient.timeout = soon\n", false,
         "(threadCount=4, timeout=15000 ms, retryTimeoutFactor=1.500000)", "ZUBMorviaOverlay", "0.0.0.0",
         "Failed to parse value: soon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        root->Clear();
        const auto parser = ParseIni(c.text);
        // Fatal on failure, as the readers below are built on the parser.
        ASSERT_TRUE(parser);
        const zub::ConfigReader reader(root, parser, "DEFAULT", "", ".");
        HttpClientConfiguration http;
        // The nested reader puts "HttpClient" and the separator before each key, so timeout is
        // looked up as HttpClient.timeout. Case is ignored: ThreadCount works too. Reading stops
        // at the first bad value and keeps earlier ones: after threadCount = 4 and timeout = soon
        // the count is 4, but after threadCount = -1 the valid timeout of 2 s is not applied.
        EXPECT_EQ(c.httpOk, http.ReadFromConfig(zub::ConfigReader(reader, "HttpClient")));
        EXPECT_EQ(c.http, http.ToString());
        ApplicationInfo info("ZUBMorviaOverlay", "0.0.0.0", {});
        // Succeeds for every row, even where the HTTP settings fail. Name and version are taken
        // only as a pair: "name = Other" without a version leaves both defaults.
        EXPECT_TRUE(info.ReadFromConfig(reader));
        EXPECT_EQ(c.name, info.GetName());
        EXPECT_EQ(c.version, info.GetVersion());
        const std::vector<std::string> errors = root->GetTexts(zub::LogLevel::ERROR);
        // Comparing whole vectors also checks the number of errors, so one bad value must be
        // logged exactly once.
        EXPECT_EQ(*c.error ? std::vector<std::string>{c.error} : std::vector<std::string>(), errors);
    }
}

TEST_F(ApplicationSettingsTest, FromJson) {
    const struct {
        const char* json;
        // Expected combined result of both reads when a problem counts as failure; tolerantOk is
        // the same when it does not.
        bool strictOk;
        bool tolerantOk;
        const char* http;  // after the tolerant read
        const char* name;
        const char* version;
        const char* warning;  // part of the one warning, "" for none
    } cases[] = {
        {"{}", true, true, kDefaults, "ZUBMorviaOverlay", "0.0.0.0", ""},
        {R"({"name": "Other", "http_client": {"timeout": "250 ms"}})", true, true,
         "(threadCount=8, timeout=250 ms, retryTimeoutFactor=1.500000)", "Other", "0.0.0.0", ""},
        {R"({"http_client": {}})", false, true, kDefaults, "ZUBMorviaOverlay", "0.0.0.0",
         "'http_client' object was provided, yet it's empty"},
        {R"({"http_client": 5})", false, true, kDefaults, "ZUBMorviaOverlay", "0.0.0.0", "http_client"},
        {R"({"http_client": {"thread_count": "x", "retry_timeout_factor": 3}})", false, true,
         "(threadCount=8, timeout=15000 ms, retryTimeoutFactor=3.000000)", "ZUBMorviaOverlay", "0.0.0.0",
         "thread_count"},
        {R"({"http_client": {"thread_count": 4294967296}})", false, true, kDefaults, "ZUBMorviaOverlay",
         "0.0.0.0", "thread_count"},
        {R"({"name": 5, "version": "2.0"})", false, true, kDefaults, "ZUBMorviaOverlay", "2.0", "name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Both modes must log the same warning; only the result differs.
        for (const bool tolerant : {false, true}) {
            root->Clear();
            const zub::ContextLogger logger("ConfigurationBase", root);
            zub::JsonObject content;
            // Parsing succeeds for every row: a wrong type or range, such as 4294967296 (2^32, one
            // more than 32 unsigned bits hold), is noticed only when the values are read.
            ASSERT_TRUE(zub::JsonObject::Parse(c.json, content));
            HttpClientConfiguration http;
            ApplicationInfo info("ZUBMorviaOverlay", "0.0.0.0", {});
            // Both read, whatever the first gives.
            const bool httpOk = http.ReadFromJson(content, logger, tolerant);
            const bool infoOk = info.ReadFromJson(content, logger, tolerant);
            // Joined only here, because && around the calls themselves would skip the second read
            // after a failed first.
            const bool ok = httpOk && infoOk;
            EXPECT_EQ(tolerant ? c.tolerantOk : c.strictOk, ok) << tolerant;
            const std::vector<std::string> warnings = root->GetTexts(zub::LogLevel::WARNING);
            if (*c.warning) {
                // Fatal, since warnings[0] is read next. Only a part of the text is compared,
                // which leaves the rest of the wording free.
                ASSERT_EQ(1u, warnings.size());
                EXPECT_NE(std::string::npos, warnings[0].find(c.warning)) << warnings[0];
            } else {
                EXPECT_TRUE(warnings.empty());
            }
            // Values are compared for the tolerant read only; what a failed strict read leaves
            // behind is not pinned down. A bad thread_count must not keep retry_timeout_factor
            // from becoming 3.
            if (tolerant) {
                EXPECT_EQ(c.http, http.ToString());
                // Unlike in the ini file, name and version are independent here: with name 5 and
                // version "2.0" the name keeps its default and the version is taken.
                EXPECT_EQ(c.name, info.GetName());
                EXPECT_EQ(c.version, info.GetVersion());
            }
        }
    }
}

}  // namespace
