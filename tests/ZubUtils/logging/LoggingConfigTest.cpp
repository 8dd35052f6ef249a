/*
 * Reads logging configurations from JSON and INI text and checks the output chains, warnings and
 * refusals they lead to. A test writes its text, reads it into a LoggingConfig through the
 * fixture, calls PrepareLoggerOutputs and compares a short description of each chain, while the
 * recording root collects the warnings. Several reads into one configuration act like a default
 * file followed by a main file, and a refused read must leave the earlier settings in place.
 * Further tests cover the cost budget for filter patterns, the reuse of outputs from an earlier
 * set, and the default appenders. The remote host variable must be set before a configuration with
 * the default appenders is made, since it decides where their syslog output points.
 */
#include "ZubUtils/logging/config/LoggingConfig.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/config/ConfigParser.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/logging/config/DefaultAppendersProviders.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"
#include "ZubUtils/logging/outputs/FilteringLoggerOutput.h"
#include "ZubUtils/logging/outputs/RotatingFileLoggerOutput.h"
#include "ZubUtils/logging/outputs/SyslogLoggerOutput.h"
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"
#include "ZubUtils/logging/outputs/ThrottlingLoggerOutput.h"
#include "ZubUtils/text/RegexMatcher.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::RecordingLoggerRoot;
using zub::ILoggerOutput;
using zub::LoggingConfig;
using OutputSet = LoggingConfig::OutputSet;

// The default appender with the collector the tests name.
const char kDefault[] = "throttle3(cache0(RudpSyslogLoggerOutput:(INFO,127.0.0.1,514)))";

// Goes on searching behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, as an empty one is found at
// every position.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// An output chain in short: "filter+<positive>-<negative>(throttle<checkers>(
// cache<flush>(<leaf signature>)))"; leaves without a signature by their class.
std::string Describe(const std::shared_ptr<ILoggerOutput>& output) {
    const std::string& signature = output->GetSignature();
    // An output without an inner one is the end of the chain. Its signature describes it best; the
    // two kinds told apart by class below are those the tests meet without a signature.
    const auto inner = output->GetInnerOutput();
    if (!inner) {
        if (!signature.empty()) {
            return signature;
        }
        if (std::dynamic_pointer_cast<zub::RotatingFileLoggerOutput>(output)) {
            return "RotatingFile";
        }
        if (std::dynamic_pointer_cast<zub::SyslogLoggerOutput>(output)) {
            return "SyslogTls";
        }
        return "?";
    }
    // The inner chain is described first, so the recursion yields the nesting from the outside in,
    // as in "throttle3(cache0(...))".
    const std::string nested = "(" + Describe(inner) + ")";
    if (std::dynamic_pointer_cast<zub::CachingLoggerOutput>(output)) {
        // The limit of 10000 and the 0 after it are the same for the caches built here, so they
        // are checked once in this place and left out of the short form.
        EXPECT_NE(std::string::npos, signature.find(",10000,0,")) << signature;
        // Takes the single character behind the opening bracket, which is the flush flag:
        // "CachingLoggerOutput:(1,10000,0,..." gives "cache1".
        return std::string("cache") + signature.at(std::string("CachingLoggerOutput:(").size()) + nested;
    }
    if (std::dynamic_pointer_cast<zub::ThrottlingLoggerOutput>(output)) {
        // The signature contains that of the inner output, so checkers further inside would be
        // counted as well. Subtracting the inner count leaves those that belong to this wrapper.
        return "throttle" +
               std::to_string(Count(signature, "windowSize=") - Count(inner->GetSignature(), "windowSize=")) +
               nested;
    }
    if (std::dynamic_pointer_cast<zub::FilteringLoggerOutput>(output)) {
        // Shows the sizes of the two criteria lists and not their texts, so equal criteria that
        // were merged can be seen: three given and two kept read as "-2".
        const auto& filter = *output->GetLoggingFilter();
        return "filter+" + std::to_string(filter.GetPositiveFilteringCriteriaList().GetSize()) + "-" +
               std::to_string(filter.GetNegativeFilteringCriteriaList().GetSize()) + nested;
    }
    return "?" + nested;
}

// A multiset ignores the order of the outputs but keeps equal descriptions apart, which the case
// with two identical rotating files needs.
std::multiset<std::string> Describe(const OutputSet& outputs) {
    std::multiset<std::string> result;
    for (const auto& output : outputs) {
        result.insert(Describe(output));
    }
    return result;
}

// Holds what a LoggingConfig is built from, together with helpers that read text into one.
// Configurations made in one test share the recording root, so Warnings() returns the lines of all
// reads since the last Clear().
class LoggingConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before MakeConfig, because the default appenders take their collector from
        // this variable and kDefault expects the loopback address.
        setenv(zub::DefaultAppendersProviders::REMOTE_LOG_HOST_VARIABLE, "127.0.0.1", 1);
        // Makes "{dir}" a token the configuration expands itself. It differs from "$DIR", which
        // Fill puts in before the configuration sees the text.
        expander.AddToken("{dir}", folder.GetPath());
    }

    // Each call gives a configuration that still has its default appenders, so a test can compare
    // a failed read with an untouched state.
    std::unique_ptr<LoggingConfig> MakeConfig() {
        return std::make_unique<LoggingConfig>(root, threads, expander,
                                               zub::DefaultAppendersProviders::DefaultWithSyslog);
    }

    // "$DIR" in text is the test's folder, "$PID" the process id.
    std::string Fill(std::string text) const {
        Replace(text, "$DIR", folder.GetPath());
        Replace(text, "$PID", std::to_string(getpid()));
        return text;
    }

    // The text has to be valid JSON; a syntax error is a mistake in the test and is reported here.
    // The returned value is the verdict of the configuration on well-formed input.
    bool ReadJson(LoggingConfig& config, const std::string& text, bool tolerant) {
        zub::JsonObject json;
        EXPECT_TRUE(zub::JsonObject::Parse(Fill(text), json)) << text;
        const zub::ContextLogger logger("Configuration", root);
        return config.ReadFromJson(json, logger, tolerant);
    }

    bool ReadIni(LoggingConfig& config, const std::string& text) {
        const std::string path = folder.Join("config.ini");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the parser opens it. Each call overwrites the file of the one before.
        std::ofstream(path) << Fill(text);
        const auto parser = zub::ConfigParser::Create(root, path, zub::ConfigParser::DEFAULT_SECTION);
        EXPECT_TRUE(parser);
        return config.ReadFromConfig(zub::ConfigReader(root, parser, "DEFAULT", "", "."));
    }

    // The texts of the lines at WARNING and above.
    std::vector<std::string> Warnings() const {
        std::vector<std::string> texts;
        for (const auto& line : root->GetLines()) {
            if (line.level >= zub::LogLevel::WARNING) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    testsupport::TempFolder folder;
    // Given both to the configurations and to the logger used for JSON reads, so that warnings
    // from either end up in one list.
    std::shared_ptr<RecordingLoggerRoot> root = std::make_shared<RecordingLoggerRoot>();
    zub::threading::DefaultThreadFactory threads;
    zub::SpecialTokenExpander expander;
};

// Described as "ConsoleLoggerOutput:(INFO,1,0,0)": the level, then flags for colors, for stderr
// and for raw data. As "cache" is not given, the appender is cached.
const char kConsole[] = R"({"level": "info", "type": "console", "colors": true})";
const char kCheckerOf10[] =
    R"({"checking_window": "1 s", "start_blocking_level": 10, "stop_blocking_level": 5})";

// Adds the outer braces, so that a case has to spell out its members only.
std::string Json(const std::string& members) {
    return "{" + members + "}";
}

// One configuration text with the results expected of it. The texts may use "$DIR" and "$PID",
// which are filled in when the case runs, since the folder is not known while the table is
// written.
struct Case {
    const char* name;
    bool ini;
    std::string text;
    // The strict read; a failed one must leave the defaults.
    bool ok;
    // JSON only: the tolerant read.
    bool tolerantOk;
    // The short descriptions of the prepared outputs. For a text that is refused these are the
    // defaults, which shows that nothing of the failed read was kept.
    std::multiset<std::string> outputs;
    // Substrings of the lines at WARNING and above of the strict read, in order.
    std::vector<std::string> warnings;
};

// Runs each JSON text through a strict and a tolerant read and each INI text through one read.
// Syntactically valid but unusable settings fail a strict read, whereas a file or collector that
// cannot be opened is left out with a warning and the read still succeeds.
TEST_F(LoggingConfigTest, ConfigurationsGiveTheirOutputsAndWarnings) {
    const std::string console = kConsole;
    const std::string checker = kCheckerOf10;
    // Here "cache1" means flushed at the stop. The default syslog appender shows "cache0" instead.
    const std::string consoleOut = "cache1(ConsoleLoggerOutput:(INFO,1,0,0))";
    const std::multiset<std::string> defaults{kDefault};
    // clang-format off
    const std::vector<Case> cases = {
        // JSON.
        {"no keys", false, "{}", true, true, defaults, {}},
        {"null keys", false, Json(R"("logging_appenders": null, "logging_filters": null)"), true, true, defaults,
         {}},
        {"appenders emptied", false, Json(R"("logging_appenders": [])"), true, true, {}, {}},
        {"addition keeps the defaults", false, Json(R"("logging_appenders_addition": [)" + console + "]"), true,
         true, {kDefault, consoleOut}, {}},
        {"console and stdout share one output", false,
         Json(R"("logging_appenders": [)" + console +
              R"(, {"level": "info", "type": "stdout", "colors": true, "allow_raw_data": false}])"),
         true, true, {consoleOut}, {}},
        {"stderr, raw, not cached", false,
         Json(R"("logging_appenders": [{"level": "trace", "type": "stderr", "colors": false,
              "allow_raw_data": true, "cache": false}])"),
         true, true, {"ConsoleLoggerOutput:(TRACE,0,1,1)"}, {}},
        {"file name expanded", false,
         Json(R"("logging_appenders": [{"level": "debug", "type": "file", "filename": "{dir}/f-{pid}.log",
              "truncate": true, "cache": false}])"),
         true, true, {"FileLoggerOutput:(DEBUG,$DIR/f-$PID.log,1)"}, {}},
        {"rotating files are never shared", false,
         Json(R"("logging_appenders": [
              {"level": "info", "type": "rotating_file", "filename": "$DIR/r.log", "size_threshold": 100,
               "max_count": 3},
              {"level": "info", "type": "rotating_file", "filename": "$DIR/r.log", "size_threshold": 100,
               "max_count": 3}])"),
         true, true, {"cache1(RotatingFile)", "cache1(RotatingFile)"}, {}},
        {"udp syslog", false,
         Json(R"("logging_appenders": [{"level": "warning", "type": "syslog", "address": "127.0.0.1",
              "port": 5514, "cache": false}])"),
         true, true, {"RudpSyslogLoggerOutput:(WARNING,127.0.0.1,5514)"}, {}},
        {"a file that cannot be opened is dropped", false,
         Json(R"("logging_appenders": [)" + console +
              R"(, {"level": "info", "type": "file", "filename": "$DIR/missing/x.log", "truncate": false}])"),
         true, true, {consoleOut}, {"left out: file $DIR/missing/x.log"}},
        {"a refused folder is named with its reason", false,
         Json(R"("logging_appenders": [)" + console +
              R"(, {"level": "info", "type": "file", "filename": "/dev/null/x.log", "truncate": false},
              {"level": "info", "type": "rotating_file", "filename": "/dev/null/r.log", "size_threshold": 100,
               "max_count": 3}])"),
         true, true, {consoleOut},
         {"left out: file /dev/null/x.log. Refusing log path /dev/null: not a folder",
          "left out: rotating_file /dev/null/r.log. Refusing log path /dev/null: not a folder"}},
        {"tls collector unreachable", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "syslog_tls", "address": "127.0.0.1",
              "port": 1}])"),
         true, true, {}, {"left out: syslog_tls 127.0.0.1:1"}},
        {"syslog_local", false,
         Json(R"("logging_appenders": [)" + console + R"(, {"level": "info", "type": "syslog_local"}])"), false,
         true, defaults, {"\"syslog_local\" is not supported"}},
        {"unknown type", false, Json(R"("logging_appenders": [{"level": "info", "type": "pigeon"}])"), false,
         true, defaults, {"Unknown appender type: pigeon"}},
        {"upper-case level", false,
         Json(R"("logging_appenders": [{"level": "INFO", "type": "stdout", "colors": true}])"), false, true,
         defaults, {"field \"level\""}},
        {"colors missing", false, Json(R"("logging_appenders": [{"level": "info", "type": "stdout"}])"), false,
         true, defaults, {"field called \"colors\""}},
        {"port out of range", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "syslog", "address": "h", "port": 70000}])"),
         false, true, defaults, {"field \"port\""}},
        {"max_count out of range", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "rotating_file", "filename": "$DIR/r.log",
              "size_threshold": 1, "max_count": 300}])"),
         false, true, defaults, {"field \"max_count\""}},
        {"negative size_threshold", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "rotating_file", "filename": "$DIR/r.log",
              "size_threshold": -1, "max_count": 3}])"),
         false, true, defaults, {"field \"size_threshold\""}},
        {"appender no object", false, Json(R"("logging_appenders": [3])"), false, true, defaults,
         {"item at index 0"}},
        {"appenders no array", false, Json(R"("logging_appenders": {})"), false, true, defaults,
         {"logging_appenders"}},
        {"global checkers skip appenders with their own", false,
         Json(R"("logging_throttling": [)" + checker + R"(], "logging_appenders_addition": [)" + console +
              R"(, {"level": "info", "type": "stderr", "colors": true, "throttling": []}])"),
         true, true, {kDefault, "throttle1(" + consoleOut + ")", "cache1(ConsoleLoggerOutput:(INFO,1,1,0))"}, {}},
        {"checker lists joined", false,
         Json(R"("logging_throttling": [)" + checker + R"(], "logging_throttling_addition": [)" + checker +
              R"(], "logging_appenders": [)" + console + "]"),
         true, true, {"throttle2(" + consoleOut + ")"}, {}},
        {"global checkers and filter turned off", false,
         Json(R"("logging_throttling": [], "logging_filters": {}, "logging_appenders_addition": [)" + console +
              "]"),
         true, true, {kDefault, consoleOut}, {}},
        {"global filter skips appenders with their own", false,
         Json(R"("logging_filters": {"positive": [{"context": "Net.*"}]},
              "logging_filters_addition": {"positive": [{"context": "Net.*"}], "negative": [{"message": "x"}]},
              "logging_appenders_addition": [{"level": "info", "type": "stdout", "colors": true,
              "filters": {}}])"),
         true, true, {std::string("filter+1-1(") + kDefault + ")", consoleOut}, {}},
        {"appender filter", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "stdout", "colors": true, "filters":
              {"negative": [{"context": "A"}, {"context": "A", "message": ""}, {"message": "b"}]}}])"),
         true, true, {"filter+0-2(" + consoleOut + ")"}, {}},
        {"window of 256 us", false,
         Json(R"("logging_throttling": [{"checking_window": "256 us", "start_blocking_level": 2,
              "stop_blocking_level": 1, "dry_run": true}], "logging_appenders": [)" + console + "]"),
         true, true, {"throttle1(" + consoleOut + ")"}, {}},
        {"window under 256 us", false,
         Json(R"("logging_throttling": [{"checking_window": "255 us", "start_blocking_level": 2,
              "stop_blocking_level": 1}])"),
         false, true, defaults, {"256"}},
        {"equal checker levels", false,
         Json(R"("logging_throttling_addition": [{"checking_window": "1 s", "start_blocking_level": 5,
              "stop_blocking_level": 5}])"),
         false, true, defaults, {"start_blocking_level"}},
        {"checker missing a level", false,
         Json(R"("logging_throttling": [{"checking_window": "1 s", "start_blocking_level": 5}])"), false, true,
         defaults, {"stop_blocking_level"}},
        {"checker no object", false, Json(R"("logging_throttling": ["1 s"])"), false, true, defaults, {""}},
        {"appender checker invalid", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "stdout", "colors": true,
              "throttling": [{"checking_window": "1 s"}]}])"),
         false, true, defaults, {"start_blocking_level"}},
        {"criterion without texts", false, Json(R"("logging_filters": {"positive": [{}]})"), false, true,
         defaults, {"\"context\" or \"message\""}},
        {"criteria no array", false, Json(R"("logging_filters_addition": {"negative": {"context": "a"}})"),
         false, true, defaults, {"negative"}},
        {"global pattern refused", false, Json(R"("logging_filters": {"negative": [{"context": "(a"}]})"), false,
         true, defaults, {"context \"(a\""}},
        {"longest global pattern", false,
         Json(R"("logging_filters": {"positive": [{"context": ")" + std::string(1024, 'a') + R"("}]})"), true,
         true, {std::string("filter+1-0(") + kDefault + ")"}, {}},
        {"global pattern one character too long", false,
         Json(R"("logging_filters": {"positive": [{"context": ")" + std::string(1025, 'a') + R"("}]})"), false,
         true, defaults, {"more than 1024 characters"}},
        {"global pattern of 150 000 letters", false,
         Json(R"("logging_filters": {"positive": [{"message": ")" + std::string(150000, 'a') + R"("}]})"), false,
         true, defaults, {"Invalid logging filter pattern (context \"\", message \"aaa"}},
        {"global count accepted before, refused now", false,
         Json(R"("logging_filters": {"positive": [{"context": "a{000200002}"}]})"), false, true, defaults,
         {"a count above 1000"}},
        {"appender pattern nested too deep", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "stdout", "colors": true,
              "filters": {"negative": [{"message": ")" + std::string(33, '(') + std::string(33, ')') + R"("}]}}])"),
         false, true, defaults, {"nested more than 32 deep"}},
        {"appender pattern refused", false,
         Json(R"("logging_appenders": [{"level": "info", "type": "stdout", "colors": true,
              "filters": {"positive": [{"message": "[z-a]"}]}}])"),
         false, true, defaults,
         {"message \"[z-a]\"): a reversed range in a bracket expression (\"[z-a\") is not supported; the logging "
          "configuration is refused, and start-up stops"}},
        // INI.
        {"ini without a Logging group", true, "[DEFAULT]\nHttpClient.threadCount = 2\n", true, false, defaults, {}},
        {"ini appenders", true,
         "[DEFAULT]\nLogging.appenders = a , , b,\n"
         "Logging.Appender.a.level = INFO\nLogging.Appender.a.type = console\nLogging.Appender.a.colors = TRUE\n"
         "Logging.Appender.a.allowRawData = Yes\nLogging.Appender.a.cache = Off\n"
         "Logging.Appender.b.level = ERROR\nLogging.Appender.b.type = file\n"
         "Logging.Appender.b.filename = {dir}/b.log\nLogging.Appender.b.truncate = 0\n",
         true, false, {"ConsoleLoggerOutput:(INFO,1,0,1)", "cache1(FileLoggerOutput:(ERROR,$DIR/b.log,0))"}, {}},
        {"ini rotating file and syslog", true,
         "[DEFAULT]\nLogging.appenders = r, s\n"
         "Logging.Appender.r.level = DEBUG\nLogging.Appender.r.type = rotating_file\n"
         "Logging.Appender.r.filename = $DIR/r.log\nLogging.Appender.r.sizeThreshold = 4096\n"
         "Logging.Appender.r.maxCount = 10\n"
         "Logging.Appender.s.level = FATAL\nLogging.Appender.s.type = syslog\n"
         "Logging.Appender.s.address = 127.0.0.1\nLogging.Appender.s.port = 6514\n",
         true, false, {"cache1(RotatingFile)", "cache1(RudpSyslogLoggerOutput:(FATAL,127.0.0.1,6514))"}, {}},
        {"ini tls collector unreachable", true,
         "[DEFAULT]\nLogging.appenders = t, c\n"
         "Logging.Appender.t.level = INFO\nLogging.Appender.t.type = syslog_tls\n"
         "Logging.Appender.t.address = 127.0.0.1\nLogging.Appender.t.port = 1\n"
         "Logging.Appender.c.level = INFO\nLogging.Appender.c.type = console\nLogging.Appender.c.colors = 1\n",
         true, false, {"cache1(ConsoleLoggerOutput:(INFO,1,0,0))"}, {"left out: syslog_tls 127.0.0.1:1"}},
        {"ini empty list", true, "[DEFAULT]\nLogging.appenders = ,\n", true, false, {}, {}},
        {"ini list missing", true, "[DEFAULT]\nLogging.Appender.a.type = console\n", false, false, defaults,
         {"Failed to read key: Logging.appenders"}},
        {"ini appender key missing", true, "[DEFAULT]\nLogging.appenders = a\nLogging.Appender.a.level = INFO\n",
         false, false, defaults, {"Failed to read key: Logging.Appender.a.type"}},
        {"ini maxCount 300", true,
         "[DEFAULT]\nLogging.appenders = r\nLogging.Appender.r.level = INFO\n"
         "Logging.Appender.r.type = rotating_file\nLogging.Appender.r.filename = $DIR/r.log\n"
         "Logging.Appender.r.sizeThreshold = 1\nLogging.Appender.r.maxCount = 300\n",
         false, false, defaults, {"Failed to parse value: 300"}},
        {"ini lower-case level", true,
         "[DEFAULT]\nLogging.appenders = a\nLogging.Appender.a.level = info\nLogging.Appender.a.type = stdout\n",
         false, false, defaults, {"Failed to parse value: info"}},
        {"ini bad bool", true,
         "[DEFAULT]\nLogging.appenders = a\nLogging.Appender.a.level = INFO\nLogging.Appender.a.type = stdout\n"
         "Logging.Appender.a.colors = maybe\n",
         false, false, defaults, {"Failed to parse value: maybe"}},
        {"ini syslog_local", true,
         "[DEFAULT]\nLogging.appenders = a\nLogging.Appender.a.level = INFO\n"
         "Logging.Appender.a.type = syslog_local\n",
         false, false, defaults, {"syslog_local"}},
        {"ini unknown type", true,
         "[DEFAULT]\nLogging.appenders = a\nLogging.Appender.a.level = INFO\nLogging.Appender.a.type = pigeon\n",
         false, false, defaults, {"Unknown appender type: pigeon"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool tolerant : {false, true}) {
            // The tolerant mode exists for JSON reads alone, so an INI text is run once.
            if (c.ini && tolerant) {
                continue;
            }
            // Removes the lines of the previous read; otherwise its warnings would be counted for
            // this one.
            root->Clear();
            // A new configuration for each read, so that the strict read cannot influence the
            // tolerant one.
            const auto config = MakeConfig();
            const bool ok = c.ini ? ReadIni(*config, c.text) : ReadJson(*config, c.text, tolerant);
            EXPECT_EQ(tolerant ? c.tolerantOk : c.ok, ok) << (tolerant ? "tolerant" : "strict");
            // For the tolerant read the return value is all that is checked; the outputs and
            // warnings in the table belong to the strict read.
            if (tolerant) {
                continue;
            }
            // Prepared after a failed read as well, because that is how the defaults are seen to
            // be still in force. The empty argument means there is no earlier set to take outputs
            // from.
            const OutputSet outputs = config->PrepareLoggerOutputs({});
            std::multiset<std::string> expected;
            for (const auto& text : c.outputs) {
                expected.insert(Fill(text));
            }
            EXPECT_EQ(expected, Describe(outputs));
            // Taken after the outputs were prepared, so that warnings from reading and from
            // preparing are both in the list.
            const std::vector<std::string> warnings = Warnings();
            EXPECT_EQ(c.warnings.size(), warnings.size()) << ::testing::PrintToString(warnings);
            // The loop below uses one index for both lists, so a different count has to end the
            // case here.
            if (c.warnings.size() != warnings.size()) {
                continue;
            }
            for (size_t i = 0; i < warnings.size(); ++i) {
                // A substring is enough. The empty text of the "checker no object" case matches
                // any line, so that case checks that there is exactly one warning and not what it
                // says.
                EXPECT_NE(std::string::npos, warnings[i].find(Fill(c.warnings[i]))) << warnings[i];
            }
        }
    }
}

// The filter patterns of one read, across its keys and appenders, compile
// from one budget: criteria that spend it exactly are read, one more is
// refused with the Warning naming it; the next read has a budget of its own.
TEST_F(LoggingConfigTest, FilterPatternsOfOneReadShareACompileBudget) {
    // Each costs 10 000: 145 classes and 12 letters.
    std::vector<std::string> patterns;
    // Gives 21 different patterns, with 'a' to 'u' as the last letter. Twenty of them spend the
    // budget and the last is the one too many.
    for (char letter = 'a'; letter < 'a' + 21; ++letter) {
        std::string pattern = std::string(11, 'q') + letter;
        for (int i = 0; i < 145; ++i) {
            pattern += "\\w";
        }
        // The sums below rely on this cost. If the cost model changes, the test stops here and
        // does not fail later with a misleading count.
        ASSERT_EQ(10000u, zub::RegexMatcher(pattern).GetCompileCost());
        patterns.push_back(pattern);
    }
    // 20 patterns of 10000 each make 200000, the whole budget of one configuration.
    ASSERT_EQ(20 * 10000u, zub::RegexCompileBudget::PER_CONFIGURATION);
    // Joins the patterns from position "from" up to but not including "to" as criterion objects,
    // without the array brackets.
    const auto criteria = [&](size_t from, size_t to) {
        std::string out;
        for (size_t i = from; i < to; ++i) {
            std::string escaped;
            for (const char c : patterns[i]) {
                // A backslash has to be doubled inside a JSON string, so the pattern's \w is
                // written as \\w and is \w again after parsing.
                escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
            }
            out += std::string(out.empty() ? "" : ", ") + R"({"message": ")" + escaped + R"("})";
        }
        return out;
    };
    // 15 patterns in the global filter and 5 in the filter of an appender, 20 in all: the budget
    // is used up exactly, across two places of one text.
    const std::string spent = Json(R"("logging_filters": {"negative": [)" + criteria(0, 15) +
                                   R"(]}, "logging_appenders": [{"level": "info", "type": "stdout",
                                   "colors": true, "filters": {"negative": [)" + criteria(15, 20) + "]}}]");
    // The first key already spends the whole budget, so the single pattern of the second key finds
    // 0 left.
    const std::string onePast = Json(R"("logging_filters": {"negative": [)" + criteria(0, 20) +
                                     R"(]}, "logging_filters_addition": {"positive": [)" + criteria(20, 21) + "]}");
    const auto config = MakeConfig();
    // The same text is read twice. If the second read went on with the budget the first one used
    // up, its first pattern would already be refused.
    for (int read = 0; read < 2; ++read) {
        EXPECT_TRUE(ReadJson(*config, spent, false)) << ::testing::PrintToString(Warnings());
        EXPECT_TRUE(Warnings().empty()) << ::testing::PrintToString(Warnings());
    }
    // The lists hold 15 and 5 criteria and not twice as many, so the second read replaced the
    // first one's criteria and did not add to them.
    EXPECT_EQ(15u, config->GetFilter()->GetNegativeFilteringCriteriaList().GetSize());
    EXPECT_EQ(5u, (*config->GetAppenders())[0].filter->GetNegativeFilteringCriteriaList().GetSize());

    EXPECT_FALSE(ReadJson(*config, onePast, false));
    const std::vector<std::string> warnings = Warnings();
    // The two reads before left no warnings and the list was not cleared, so the one line found
    // here comes from the refused read.
    ASSERT_EQ(1u, warnings.size()) << ::testing::PrintToString(warnings);
    EXPECT_NE(std::string::npos, warnings[0].find("message \"" + patterns[20] + "\"")) << warnings[0];
    EXPECT_NE(std::string::npos,
              warnings[0].find("the pattern budget of this configuration is spent (0 left, the pattern costs 10000)"))
        << warnings[0];
    // A negative criterion may keep lines from a remote collector: the
    // read fails, and says what follows.
    EXPECT_NE(std::string::npos, warnings[0].find("the logging configuration is refused, and start-up stops"))
        << warnings[0];
    // The refused pattern stood under the addition key, and nothing of that key is stored.
    EXPECT_EQ(nullptr, config->GetAdditionalFilter());
}

// Criterion objects with these message patterns.
std::string CriteriaJson(const std::vector<std::string>& patterns) {
    // Returns a complete JSON array, ready to be used as the value of "negative".
    std::string out;
    for (const std::string& pattern : patterns) {
        std::string escaped;
        for (const char c : pattern) {
            // Doubles backslashes so that the pattern arrives unchanged after the JSON is parsed.
            // Quotes are not escaped, so the patterns must not contain any.
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        out += std::string(out.empty() ? "" : ", ") + R"({"message": ")" + escaped + R"("})";
    }
    return "[" + out + "]";
}

// count masks of one shape, each after its own key.
std::vector<std::string> Masks(const std::string& shape, size_t count, size_t first = 0) {
    // The number in the key makes the masks different from one another. A call with first = 171
    // and count = 1 starts its single mask with ".*key171".
    std::vector<std::string> out;
    for (size_t i = first; i < first + count; ++i) {
        out.push_back(".*key" + std::to_string(i) + shape + ".*");
    }
    return out;
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// count file appenders, each with filters when given.
std::string FileAppenders(size_t count, const std::string& filters = "") {
    // The file names f0.log, f1.log and so on differ, so the appenders are distinct. Without
    // filters of their own they take the global ones, which is what multiplies the match charge in
    // the rows below.
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += std::string(i == 0 ? "" : ", ") + R"({"level": "info", "type": "file", "filename": "$DIR/f)" +
               std::to_string(i) + R"(.log", "truncate": true, "cache": false)" +
               (filters.empty() ? "" : R"(, "filters": {"negative": )" + filters + "}") + "}";
    }
    return "[" + out + "]";
}

// The criteria in force once the default file and the main file are read
// share one budget: each criterion's compile charge once, its match charge
// once per appender that runs it, nothing for a criterion a later key
// replaced. Refused where it runs out, whichever file holds that criterion.
TEST_F(LoggingConfigTest, FilterCriteriaInForceShareOneBudgetAcrossBothFiles) {
    // The two shapes stand for masks a configuration could plausibly hold; a fair number of them
    // has to fit into the budget.
    const std::string uuidShape = "_id=[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
    const std::string hexShape = "=[0-9a-f]{64}";
    const auto uuids = [&](size_t count, size_t first = 0) { return Masks(uuidShape, count, first); };
    // The keys start at 100, so that a list joined with UUID masks, whose keys start at 0, never
    // holds the same key twice.
    const auto hexes = [&](size_t count) { return Masks(hexShape, count, 100); };
    // 10 000 each, so that 20 spend the budget.
    std::vector<std::string> costly;
    // Built like the patterns of the test before: 12 letters and 145 classes, with the last letter
    // making each one different.
    for (char letter = 'a'; letter < 'a' + 21; ++letter) {
        costly.push_back(std::string(11, 'q') + letter);
        for (int i = 0; i < 145; ++i) {
            costly.back() += "\\w";
        }
    }
    // Ten patterns with a back reference. Each costs 35131, of which 35000 is match work. Five
    // take 5 * 35131 = 175655 of the 200000 and leave 24345, so the sixth, backtracking[5], is
    // refused. Three of them come to 105393 and fit.
    std::vector<std::string> backtracking;
    for (char letter = 'a'; letter < 'a' + 10; ++letter) {
        backtracking.push_back(std::string("(") + letter + ")\\1x");
    }
    // Cheap to compile but expensive to run. Over eight appenders the match work is 275200, which
    // is 34400 for each, and the other 1110 of the 276310 are charged besides it. One appender
    // stays within the budget; eight go past it with the very first criterion.
    const std::vector<std::string> thrashing = {"(?:a|b)*a(?:a|b){40}b(?:a|b)*"};
    const auto range = [](const std::vector<std::string>& from, size_t begin, size_t end) {
        return std::vector<std::string>(from.begin() + begin, from.begin() + end);
    };
    // Makes one member of the configuration, such as "logging_filters", with the patterns as its
    // negative criteria. The key can be chosen because main and addition keys are charged
    // together.
    const auto filters = [](const char* key, const std::vector<std::string>& patterns) {
        return "\"" + std::string(key) + R"(": {"negative": )" + CriteriaJson(patterns) + "}";
    };
    // Two texts read one after the other into the same configuration, with the verdict on the
    // pair. The last two members are used only when the pair is refused.
    struct Row {
        const char* name;
        // Read first. Its criteria still count when the main file is read, unless the main file
        // gives the same key again.
        std::string defaultFile;
        std::string mainFile;
        bool ok;
        // The criterion named by the refusal, and the rest of its text.
        std::string refused;
        std::string left;
    };
    // For the 200 id masks over eight appenders, a mask with a three-digit key costs 1167 and each
    // digit less costs 1 less. Ten at 1165, ninety at 1166 and 71 at 1167 make 199447, which
    // leaves 553, so the mask with key171 is the first that no longer fits. When the two costly
    // files change places the same pattern is refused, because the criteria of "logging_filters"
    // are charged before those of the addition key.
    const Row rows[] = {
        {"20 UUID masks, 10 in each file", Json(filters("logging_filters", uuids(10))),
         Json(filters("logging_filters_addition", uuids(10, 10))), true, "", ""},
        {"20 UUID masks in one file", "{}", Json(filters("logging_filters", uuids(20))), true, "", ""},
        {"6 masks of a 64-hex secret", "{}", Json(filters("logging_filters", hexes(6))), true, "", ""},
        {"20 user numbers", "{}", Json(filters("logging_filters", Masks("=[0-9]{17}", 20))), true, "", ""},
        {"three appenders each with a UUID and a 64-hex mask", "{}",
         Json(R"("logging_appenders": )" + FileAppenders(3, CriteriaJson(Join(uuids(1), hexes(1))))), true,
         "", ""},
        {"20 UUID and 6 64-hex masks over eight appenders",
         Json(filters("logging_filters", Join(uuids(20), hexes(6)))),
         Json(R"("logging_appenders": )" + FileAppenders(8)), true, "", ""},
        {"both files past the budget, run out in the main file",
         Json(filters("logging_filters", range(costly, 0, 15))),
         Json(filters("logging_filters_addition", range(costly, 15, 21))), false, costly[20],
         "(0 left, the criterion costs 10000 run by 1 appenders, 0 of it for its match work)"},
        {"both files past the budget, run out in the default file",
         Json(filters("logging_filters_addition", range(costly, 15, 21))),
         Json(filters("logging_filters", range(costly, 0, 15))), false, costly[20], "(0 left"},
        {"five and five backtracking criteria", Json(filters("logging_filters", range(backtracking, 0, 5))),
         Json(filters("logging_filters_addition", range(backtracking, 5, 10))), false, backtracking[5],
         "(24345 left, the criterion costs 35131 run by 1 appenders, 35000 of it for its match work)"},
        {"three backtracking criteria replaced by three others",
         Json(filters("logging_filters", range(backtracking, 0, 3))),
         Json(filters("logging_filters", range(backtracking, 3, 6))), true, "", ""},
        {"a thrashing global criterion over one appender", Json(filters("logging_filters", thrashing)),
         Json(R"("logging_appenders": )" + FileAppenders(1)), true, "", ""},
        {"the same over eight appenders", Json(filters("logging_filters", thrashing)),
         Json(R"("logging_appenders": )" + FileAppenders(8)), false, thrashing[0],
         "(200000 left, the criterion costs 276310 run by 8 appenders, 275200 of it for its match work)"},
        {"200 id masks over one appender", "{}",
         Json(filters("logging_filters", Masks("=[0-9a-f]{8}", 200)) + R"(, "logging_appenders": )" +
              FileAppenders(1)),
         true, "", ""},
        // Each run costs at least the base of a match.
        {"200 id masks over eight appenders", "{}",
         Json(filters("logging_filters", Masks("=[0-9a-f]{8}", 200)) + R"(, "logging_appenders": )" +
              FileAppenders(8)),
         false, Masks("=[0-9a-f]{8}", 1, 171)[0],
         "(553 left, the criterion costs 1167 run by 8 appenders, 0 of it for its match work)"},
        {"a default file past the budget on its own, though the main file would not be",
         Json(filters("logging_filters", thrashing) + R"(, "logging_appenders": )" + FileAppenders(8)),
         Json(R"("logging_appenders": )" + FileAppenders(1)), false, thrashing[0], "run by 8 appenders"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        root->Clear();
        const auto config = MakeConfig();
        // The main file is not read once the default file was refused. The last row depends on
        // this: its main file would bring the appenders down to one, but the default file has
        // already failed by itself.
        const bool ok = ReadJson(*config, row.defaultFile, false) && ReadJson(*config, row.mainFile, false);
        EXPECT_EQ(row.ok, ok);
        const std::vector<std::string> warnings = Warnings();
        if (row.ok) {
            // An accepted pair must not leave a warning either, such as a notice of a budget
            // nearly used up.
            EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
            continue;
        }
        // A refusal is reported once, for the criterion at which the budget ran out, and not again
        // for the ones behind it.
        EXPECT_EQ(1u, warnings.size()) << ::testing::PrintToString(warnings);
        if (warnings.size() != 1) {
            continue;
        }
        EXPECT_NE(std::string::npos, warnings[0].find("message \"" + row.refused + "\"): the pattern budget"))
            << warnings[0];
        // The amount left, the cost and the number of appenders are part of the message, so the
        // sums of the budget are checked here and not just the refusal.
        EXPECT_NE(std::string::npos, warnings[0].find(row.left)) << warnings[0];
        EXPECT_NE(std::string::npos,
                  warnings[0].find("the logging configuration is refused, and start-up stops"))
            << warnings[0];
    }
    // INI appenders take the global filter too: eight of them under the
    // thrashing criterion are refused, and the list stays as it was.
    root->Clear();
    const auto config = MakeConfig();
    // Accepted, because at this point the criterion is run by the one default appender.
    ASSERT_TRUE(ReadJson(*config, Json(filters("logging_filters", thrashing)), false));
    // Eight names, each with a file of its own. They have no filters, so the global criterion runs
    // once for each of them.
    std::string ini = "[DEFAULT]\nLogging.appenders = a0, a1, a2, a3, a4, a5, a6, a7\n";
    for (int i = 0; i < 8; ++i) {
        const std::string key = "Logging.Appender.a" + std::to_string(i) + ".";
        ini += key + "level = INFO\n" + key + "type = file\n" + key + "filename = $DIR/i" +
               std::to_string(i) + ".log\n" + key + "truncate = 1\n";
    }
    EXPECT_FALSE(ReadIni(*config, ini));
    // This is the default appender from before: the eight from the INI text were not stored.
    EXPECT_EQ(1u, config->GetAppenders()->size());
    const std::vector<std::string> warnings = Warnings();
    ASSERT_EQ(1u, warnings.size()) << ::testing::PrintToString(warnings);
    EXPECT_NE(std::string::npos, warnings[0].find("run by 8 appenders")) << warnings[0];
}

// The list holds an unsupported type, a console, a bare number and a stderr appender. A strict
// read would refuse it as a whole; the tolerant one keeps the second and the fourth item.
TEST_F(LoggingConfigTest, TolerantReadsLeaveOutOnlyTheBadAppender) {
    const auto config = MakeConfig();
    ASSERT_TRUE(ReadJson(
        *config,
        Json(R"("logging_appenders": [{"level": "info", "type": "syslog_local"}, )" + std::string(kConsole) +
             R"(, 7, {"level": "debug", "type": "stderr", "colors": false}])"),
        true));
    // The default appender is missing from the result because "logging_appenders" was given, and a
    // tolerant read replaces the list just as a strict one does.
    EXPECT_EQ(std::multiset<std::string>(
                  {"cache1(ConsoleLoggerOutput:(INFO,1,0,0))", "cache1(ConsoleLoggerOutput:(DEBUG,0,1,0))"}),
              Describe(config->PrepareLoggerOutputs({})));
}

// The settings are kept by key. A later read replaces the keys it names and leaves the others
// alone, so the console from the first text survives while its addition gives way to the second
// text's.
TEST_F(LoggingConfigTest, MainFileAdditionsReplaceTheDefaultFilesAdditions) {
    const auto config = MakeConfig();
    ASSERT_TRUE(ReadJson(*config,
                         Json(R"("logging_appenders": [)" + std::string(kConsole) +
                              R"(], "logging_appenders_addition": [{"level": "error", "type": "stderr",
                              "colors": true}])"),
                         false));
    ASSERT_TRUE(ReadJson(*config, Json(R"("logging_appenders_addition": [{"level": "fatal", "type": "stderr",
                              "colors": true}])"),
                         false));
    // The ERROR output of the first addition is gone. Were additions collected across files, there
    // would be three outputs here.
    EXPECT_EQ(std::multiset<std::string>(
                  {"cache1(ConsoleLoggerOutput:(INFO,1,0,0))", "cache1(ConsoleLoggerOutput:(FATAL,1,1,0))"}),
              Describe(config->PrepareLoggerOutputs({})));
    // A failed read changes nothing, also the keys read before the failure.
    ASSERT_FALSE(ReadJson(*config, Json(R"("logging_throttling": [], "logging_appenders": [{"level": "info",
                               "type": "pigeon"}])"),
                          false));
    EXPECT_FALSE(config->GetThrottling());
    // The one appender is the console from the first read; the addition list is kept apart and not
    // counted here.
    EXPECT_EQ(1u, config->GetAppenders()->size());
}

// Tokens are expanded in the name of a "file" appender, but a "rotating_file" name is taken as
// written. Its path therefore uses "$DIR", which Fill replaces beforehand, and "{pid}" stays in
// the name on disk.
TEST_F(LoggingConfigTest, TokensExpandInFileNamesOnly) {
    const auto config = MakeConfig();
    ASSERT_TRUE(ReadJson(*config, Json(R"("logging_appenders": [
                              {"level": "info", "type": "file", "filename": "{dir}/plain{pid}.log", "truncate": false},
                              {"level": "info", "type": "rotating_file", "filename": "$DIR/rotating{pid}.log",
                               "size_threshold": 100, "max_count": 1}])"),
                         false));
    EXPECT_EQ(2u, config->PrepareLoggerOutputs({}).size());
    // Here "{pid}" has become the process id, the same number Fill puts in for "$PID".
    EXPECT_TRUE(zub::Filesystem::FileExists(zub::Path(Fill("$DIR/plain$PID.log"))));
    EXPECT_TRUE(zub::Filesystem::FileExists(zub::Path(Fill("$DIR/rotating{pid}.log"))));
}

// The flag tells whether a cache around the appender is flushed at the stop. It is set for the
// console and the plain syslog type and cleared for syslog over TLS.
TEST_F(LoggingConfigTest, ReadSpecificAppenderSetsFlushOnStop) {
    const auto config = MakeConfig();
    const struct {
        const char* json;
        bool flushOnStop;
    } cases[] = {
        {kConsole, true},
        {R"({"level": "info", "type": "syslog", "address": "127.0.0.1", "port": 9})", true},
        {R"({"level": "info", "type": "syslog_tls", "address": "127.0.0.1", "port": 9})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        zub::JsonObject json;
        ASSERT_TRUE(zub::JsonObject::Parse(c.json, json));
        // Starts from the opposite of the expected value, so the check can pass only if the call
        // really wrote the flag.
        bool flushOnStop = !c.flushOnStop;
        // The read must succeed for the TLS type even though the test has set up no collector; it
        // is the settings that are read here.
        EXPECT_TRUE(config->ReadSpecificAppender(json, flushOnStop));
        EXPECT_EQ(c.flushOnStop, flushOnStop);
    }
    zub::JsonObject unknown;
    ASSERT_TRUE(zub::JsonObject::Parse(R"({"level": "info", "type": "pigeon"})", unknown));
    bool flushOnStop = false;
    EXPECT_FALSE(config->ReadSpecificAppender(unknown, flushOnStop));
    // The reason is left in the JSON object that was passed in, and the caller gets it from there.
    EXPECT_EQ("Unknown appender type: pigeon", unknown.GetErrorMessage());
}

// Outputs are compared by what they are configured to do, so a new configuration can take over the
// running outputs of an earlier one. Whatever is reused is the same object, which is why the
// checks look the pointers up in the earlier set.
TEST_F(LoggingConfigTest, ReconfigurationReusesUnchangedOutputs) {
    const std::string text = Json(R"("logging_appenders_addition": [)" + std::string(kConsole) + R"(,
        {"level": "info", "type": "file", "filename": "$DIR/a.log", "truncate": false},
        {"level": "info", "type": "rotating_file", "filename": "$DIR/r.log", "size_threshold": 100,
         "max_count": 2}])");
    const auto first = MakeConfig();
    ASSERT_TRUE(ReadJson(*first, text, false));
    const OutputSet before = first->PrepareLoggerOutputs({});
    // The default appender and the three additions: console, file and rotating file.
    ASSERT_EQ(4u, before.size());

    // A fresh configuration of the same text, its file appender at another level.
    std::string changed = text;
    // The type is part of the searched text, so the console and the rotating file, which are also
    // at "info", keep their level.
    Replace(changed, R"("level": "info", "type": "file")", R"("level": "error", "type": "file")");
    const auto second = MakeConfig();
    ASSERT_TRUE(ReadJson(*second, changed, false));
    const OutputSet after = second->PrepareLoggerOutputs(before);
    ASSERT_EQ(4u, after.size());
    std::set<std::string> kept;
    for (const auto& output : after) {
        // Looks for the same object, not for an equal description: a rebuilt rotating file output
        // would be described the same way and still be a new one.
        if (before.count(output) != 0) {
            kept.insert(Describe(output));
        }
    }
    // The file output is new because its level changed, and the rotating file output is new
    // although nothing about it changed, since such outputs are never shared.
    EXPECT_EQ(std::set<std::string>({kDefault, "cache1(ConsoleLoggerOutput:(INFO,1,0,0))"}), kept);

    // The unchanged file output is found inside the wrapper of the earlier set.
    const auto third = MakeConfig();
    ASSERT_TRUE(ReadJson(*third, text, false));
    const OutputSet again = third->PrepareLoggerOutputs(before);
    size_t reused = 0;
    for (const auto& output : again) {
        reused += before.count(output);
    }
    // The default, the console and the file output come back; the rotating file is the fourth and
    // is made anew.
    EXPECT_EQ(3u, reused);
    // The configuration itself is unchanged: preparing again from nothing gives new objects.
    for (const auto& output : third->PrepareLoggerOutputs({})) {
        EXPECT_EQ(0u, before.count(output));
    }
}

TEST_F(LoggingConfigTest, ReuseLooksInsideExistingWrappers) {
    const auto config = MakeConfig();
    ASSERT_TRUE(ReadJson(*config, Json(R"("logging_appenders": [)" + std::string(kConsole) + "]"), false));
    const OutputSet cached = config->PrepareLoggerOutputs({});
    ASSERT_EQ(1u, cached.size());
    // The cache is the outer output of this chain, and the console it writes to is the object the
    // second configuration is expected to find.
    const auto leaf = (*cached.begin())->GetInnerOutput();

    // The same console without the cache: the leaf of the cached chain.
    const auto plain = MakeConfig();
    ASSERT_TRUE(ReadJson(*plain, Json(R"("logging_appenders": [{"level": "info", "type": "console",
                                      "colors": true, "cache": false}])"),
                         false));
    // The new chain has no cache, so the earlier set has no equal outer output. The match is found
    // one level further in, and the console is taken over without its wrapper.
    EXPECT_EQ(OutputSet{leaf}, plain->PrepareLoggerOutputs(cached));
}

// Sends entries through a real core into a file whose chain has a filter, a throttle and a cache,
// and reads the file once all of it is gone. The order shows in the content: if throttling came
// before filtering, the dropped entries would use up its limit of 3 and no kept entry would get
// through.
TEST_F(LoggingConfigTest, PreparedOutputsFilterThrottleAndCacheInThatOrder) {
    const auto config = MakeConfig();
    ASSERT_TRUE(ReadJson(*config, Json(R"("logging_throttling": [{"checking_window": "1 m",
                                      "start_blocking_level": 3, "stop_blocking_level": 1}],
                                      "logging_filters": {"negative": [{"message": "dropped.*"}]},
                                      "logging_appenders": [{"level": "info", "type": "file",
                                      "filename": "$DIR/out.log", "truncate": true}])"),
                         false));
    {
        // The block ends the core, the root and the logger before the file is read. What is still
        // queued or cached would otherwise not be in the file yet.
        auto core = std::make_shared<zub::LoggingCore>(threads, "app", "1.0", nullptr, "host", "00000001");
        // The core keeps the only references: the cache must go before the
        // core's definition, which its entries point to.
        core->ConfigureOutputs(config->PrepareLoggerOutputs({}));
        const auto loggerRoot = std::make_shared<zub::LoggerRoot>(core, "root");
        const zub::ContextLogger logger("Component", loggerRoot);
        // Filtered entries do not count towards throttling.
        for (int i = 0; i < 5; ++i) {
            // Five entries, more than the start level of 3, so they would start the throttling if
            // they were counted.
            logger.Info("dropped %d", i);
        }
        for (int i = 0; i < 5; ++i) {
            // Entries 0 to 2 reach the limit of 3 and are written; the ones from 3 on are held
            // back.
            logger.Info("kept %d", i);
        }
        // The core hands out what it queued; the cache then writes what it holds.
        core.reset();
    }
    std::string content;
    ASSERT_TRUE(zub::Filesystem::ReadFileContent(zub::Path(Fill("$DIR/out.log")), content));
    EXPECT_EQ(std::string::npos, content.find("dropped"));
    EXPECT_NE(std::string::npos, content.find("kept 2"));
    EXPECT_EQ(std::string::npos, content.find("kept 3"));
    // The throttle puts a message of its own into the output when it starts to block, so the gap
    // in the file is explained to its reader.
    EXPECT_NE(std::string::npos,
              content.find(zub::ThrottlingLoggerOutput::INJECTED_LOG_MESSAGE_START_THROTTLING));
}

// Looks at the default appender twice: first as the provider hands it over, in separate parts, and
// then as the chain a configuration builds from those parts.
TEST(DefaultAppendersProvidersTest, DefaultAppender) {
    zub::threading::DefaultThreadFactory threads;
    // The provider reads the variable when it is called, so it has to be set first. This test does
    // not use the fixture and does it on its own.
    setenv(zub::DefaultAppendersProviders::REMOTE_LOG_HOST_VARIABLE, "127.0.0.1", 1);
    const auto list = zub::DefaultAppendersProviders::DefaultWithSyslog(threads);
    ASSERT_TRUE(list);
    ASSERT_EQ(1u, list->size());
    const zub::AppenderInfo& info = list->front();
    EXPECT_TRUE(info.cache);
    // Appears in the prepared signature further down as the 0 behind "CachingLoggerOutput:(".
    EXPECT_FALSE(info.flushOnStop);
    EXPECT_FALSE(info.filter);
    EXPECT_EQ("RudpSyslogLoggerOutput:(INFO,127.0.0.1,514)", info.output->GetSignature());
    ASSERT_TRUE(info.throttlingCheckers);
    // The windows are in microseconds: 1 second, 10 seconds and 1 minute. Each stop level lies
    // below its start level, as a configured checker needs too: one with equal levels is refused.
    const struct {
        uint64_t window;
        uint64_t start;
        uint64_t stop;
    } expected[] = {{1000000, 50, 45}, {10000000, 200, 185}, {60000000, 270, 245}};
    // The loop below reads three checkers by index, so a different number has to end the test
    // here.
    ASSERT_EQ(3u, info.throttlingCheckers->size());
    for (size_t i = 0; i < 3; ++i) {
        const zub::ThrottlingCheckerConfig& checker = (*info.throttlingCheckers)[i];
        EXPECT_EQ(expected[i].window, checker.GetCheckingWindow().GetMicroseconds());
        EXPECT_EQ(expected[i].start, checker.GetStartBlockingLevel());
        EXPECT_EQ(expected[i].stop, checker.GetStopBlockingLevel());
        EXPECT_FALSE(checker.IsDryRun());
    }

    // As prepared, in full.
    const auto root = std::make_shared<RecordingLoggerRoot>();
    zub::SpecialTokenExpander expander;
    const LoggingConfig config(root, threads, expander, zub::DefaultAppendersProviders::DefaultWithSyslog);
    const OutputSet outputs = config.PrepareLoggerOutputs({});
    ASSERT_EQ(1u, outputs.size());
    // The throttle is outside the cache, so held back entries take no room in it. There is no
    // filter layer, because the default appender has no filter and none was configured.
    EXPECT_EQ(
        "ThrottlingLoggerOutput:(dryRun:(),checkers:("
        "[windowSize=1 s, startThrottlingLevel=50, stopThrottlingLevel=45, blocking=0],"
        "[windowSize=10 s, startThrottlingLevel=200, stopThrottlingLevel=185, blocking=0],"
        "[windowSize=1 m, startThrottlingLevel=270, stopThrottlingLevel=245, blocking=0]),"
        "(CachingLoggerOutput:(0,10000,0,(RudpSyslogLoggerOutput:(INFO,127.0.0.1,514)))))",
        (*outputs.begin())->GetSignature());

    const auto standard = zub::DefaultAppendersProviders::DefaultStandard(threads);
    // The list exists but is empty. That is a valid answer from a provider and leads to no
    // outputs.
    ASSERT_TRUE(standard);
    EXPECT_TRUE(standard->empty());
}

// The variable names the collector; if it is empty or not set, the built-in name is used. The
// three steps change the environment of the whole process.
TEST(DefaultAppendersProvidersTest, RemoteHostSetting) {
    const char* const variable = zub::DefaultAppendersProviders::REMOTE_LOG_HOST_VARIABLE;
    setenv(variable, "collector.example", 1);
    EXPECT_EQ("collector.example", zub::DefaultAppendersProviders::GetDefaultRemoteLogHost());
    // Set but empty counts as not set; otherwise the appender would be given a host without a
    // name.
    setenv(variable, "", 1);
    EXPECT_EQ(zub::DefaultAppendersProviders::DEFAULT_REMOTE_LOG_HOST,
              zub::DefaultAppendersProviders::GetDefaultRemoteLogHost());
    unsetenv(variable);
    const std::string host = zub::DefaultAppendersProviders::GetDefaultRemoteLogHost();
    EXPECT_EQ(zub::DefaultAppendersProviders::DEFAULT_REMOTE_LOG_HOST, host);
    // The ending has 8 characters. Names under this reserved top-level domain never resolve, so
    // without the variable no log lines go to a real host.
    EXPECT_EQ(".invalid", host.substr(host.size() - 8));
    // The environment outlives the test, so the loopback address is put back for tests that run
    // later in the same process.
    setenv(variable, "127.0.0.1", 1);
}

TEST(LoggingConfigConstructionTest, ProviderIsCalledOnceAndMustExist) {
    zub::threading::DefaultThreadFactory threads;
    zub::SpecialTokenExpander expander;
    const auto root = std::make_shared<RecordingLoggerRoot>();
    int calls = 0;
    // Checks by address that the provider is handed the very factory the configuration was built
    // with, and counts its calls.
    const LoggingConfig::AppendersProvider counting = [&](const zub::threading::IThreadFactory& factory) {
        EXPECT_EQ(&threads, &factory);
        ++calls;
        return zub::DefaultAppendersProviders::DefaultStandard(factory);
    };
    const LoggingConfig config(root, threads, expander, counting);
    // The provider runs in the constructor, so the defaults are fixed by the time a first read
    // starts.
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(config.PrepareLoggerOutputs({}).empty());
    // An empty std::function throws when it is called. As the provider is called in the
    // constructor, a configuration without one never comes into being.
    EXPECT_THROW(LoggingConfig(root, threads, expander, LoggingConfig::AppendersProvider()),
                 std::bad_function_call);
}

}  // namespace
