/*
 * Checks how ConfigReader turns the texts of a ConfigParser into typed values, lists and prefix
 * lookups. SetUp writes one file of sample keys, parses it and puts a reader without a prefix on
 * its default section; tests build further readers from the parser or from another reader. The
 * reads share one contract: a failed or absent read leaves the output as it was, an absent key is
 * an error only when required, and a value that does not parse fails in either case.
 */
#include "ZubUtils/config/ConfigReader.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "ZubUtils/config/ConfigParser.h"
#include "ZubUtils/error/Error.h"
#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/time/TimeInterval.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::RecordingLoggerRoot;
using zub::ConfigReader;

// Holds pairs around the limits, such as 65535 and 65536 for 16 bits, and values whose blanks
// matter: outer blanks of "text" are dropped and inner ones kept. The mixed-case key
// "Logging.ThreadCount" is there for reads through a prefix.
const char kConfig[] =
    "[DEFAULT]\n"
    "flag.yes = YES\n"
    "flag.off = off\n"
    "flag.bad = maybe\n"
    "u16.max = 65535\n"
    "u16.over = 65536\n"
    "u16.neg = -1\n"
    "u16.plus = +5\n"
    "u8.ten = 10\n"
    "u8.over = 256\n"
    "u8.neg = -1\n"
    "u32.max = 4294967295\n"
    "u32.neg = -1\n"
    "ratio = 0.25\n"
    "interval = 90 s\n"
    "interval.bad = 5 parsecs\n"
    "text =  spaced  value \n"
    "list = a, ,b ,\n"
    "path = /tmp/x\n"
    "Logging.ThreadCount = 3\n"
    "a.b.c = joined\n";

class ConfigReaderTest : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so tests may use parser and
    // reader without checking them.
    void SetUp() override {
        const std::string path = folder.Join("config.ini");
        // The temporary stream is closed at the end of this statement, so the parser sees the
        // whole file.
        std::ofstream(path) << kConfig;
        parser = zub::ConfigParser::Create(root, path, zub::ConfigParser::DEFAULT_SECTION);
        ASSERT_TRUE(parser);
        reader = std::make_unique<ConfigReader>(root, parser, "DEFAULT", "", ".");
        // Drops the lines logged while parsing, so that tests see only what the reader logs.
        root->Clear();
    }

    // One read from the root reader: its result, the output, the one error line.
    template <class T>
    void Expect(const std::string& key, bool required, T out, bool ok, const T& expected,
                const std::string& errorLine) {
        // The output starts with the value passed as out, so a failing read is shown to leave it
        // alone by expecting that same value, as with 7 in the 16-bit cases.
        SCOPED_TRACE(key);
        root->Clear();
        EXPECT_EQ(ok, reader->Get(key, out, required));
        EXPECT_EQ(expected, out);
        // The whole list is compared: a failure logs exactly one error, and a success, or the
        // absence of an optional key, logs none.
        const std::vector<std::string> errors = root->GetTexts(zub::LogLevel::ERROR);
        EXPECT_EQ(errorLine.empty() ? std::vector<std::string>() : std::vector<std::string>{errorLine},
                  errors);
    }

    std::shared_ptr<RecordingLoggerRoot> root = std::make_shared<RecordingLoggerRoot>();
    testsupport::TempFolder folder;
    std::shared_ptr<const zub::ConfigParser> parser;
    std::unique_ptr<ConfigReader> reader;
};

TEST_F(ConfigReaderTest, TypedReads) {
    const std::string none;
    // The type is spelled out because literals such as 0 and 65535 would otherwise make T an int.
    Expect<bool>("flag.yes", true, false, true, true, none);
    Expect<bool>("flag.off", true, true, true, false, none);
    Expect<bool>("flag.bad", true, true, false, true, "Failed to parse value: maybe");
    Expect<bool>("flag.missing", true, true, false, true, "Failed to read key: flag.missing");
    // An absent optional key counts as success and keeps the preset value, which is how callers
    // supply a default.
    Expect<bool>("flag.missing", false, true, true, true, none);
    Expect<uint16_t>("u16.max", true, 0, true, 65535, none);
    Expect<uint16_t>("u16.over", true, 7, false, 7, "Failed to parse value: 65536");
    // A minus sign is refused rather than wrapped round to 65535, whereas a plus sign is accepted.
    Expect<uint16_t>("u16.neg", true, 7, false, 7, "Failed to parse value: -1");
    Expect<uint16_t>("u16.plus", true, 7, true, 5, none);
    // uint8_t is a character type, and reading it as a character would give '1', that is 49; the
    // number 10 is wanted.
    Expect<uint8_t>("u8.ten", true, 0, true, 10, none);
    Expect<uint8_t>("u8.over", true, 1, false, 1, "Failed to parse value: 256");
    Expect<uint8_t>("u8.neg", true, 1, false, 1, "Failed to parse value: -1");
    Expect<uint32_t>("u32.max", true, 0, true, 4294967295u, none);
    Expect<uint32_t>("u32.neg", true, 0, false, 0, "Failed to parse value: -1");
    Expect<float>("ratio", true, 0, true, 0.25f, none);
    Expect<std::string>("text", true, "", true, "spaced  value", none);
    Expect<boost::optional<uint16_t>>("u16.plus", true, boost::none, true, uint16_t(5), none);
    Expect<boost::optional<bool>>("flag.missing", false, true, true, true, none);
    Expect<boost::optional<bool>>("flag.missing", true, boost::none, false, boost::none,
                                  "Failed to read key: flag.missing");
    // Being optional excuses only absence: a value that is present but unreadable still fails.
    Expect<boost::optional<bool>>("flag.bad", false, false, false, false, "Failed to parse value: maybe");

    // Types with a parser of their own.
    zub::TimeInterval interval(1);
    EXPECT_TRUE(reader->Get("interval", interval, true));
    // 90 s is 90 * 1000000 microseconds. The failed read that follows must leave this result in
    // place.
    EXPECT_EQ(90000000u, interval.GetMicroseconds());
    EXPECT_FALSE(reader->Get("interval.bad", interval, true));
    EXPECT_EQ(90000000u, interval.GetMicroseconds());
    EXPECT_TRUE(root->Contains("Failed to parse value: 5 parsecs"));
    boost::optional<zub::Path> path;
    EXPECT_TRUE(reader->Get("path", path, true));
    ASSERT_TRUE(path);
    EXPECT_EQ("/tmp/x", path->ToString());
}

TEST_F(ConfigReaderTest, PrefixesListsAndParseFunctions) {
    // The prefix and the key are joined with the separator, so this looks up
    // "Logging.threadcount", and the error line for a missing key shows the full name.
    const ConfigReader logging(root, parser, "DEFAULT", "Logging", ".");
    uint32_t threads = 0;
    EXPECT_TRUE(logging.Get("threadcount", threads, true));
    EXPECT_EQ(3u, threads);
    EXPECT_FALSE(logging.Get("absent", threads, true));
    EXPECT_TRUE(root->Contains("Failed to read key: Logging.absent"));

    const ConfigReader a(*reader, "a");
    // Prefixes add up from reader to reader: "a", then "b", then the key "c" give "a.b.c".
    const ConfigReader ab(a, "b");
    std::string joined;
    EXPECT_TRUE(ab.Get("c", joined, true));
    EXPECT_EQ("joined", joined);

    // The old item shows that a successful read replaces the list instead of appending to it. From
    // "a, ,b ,", items are trimmed and empty ones dropped, leaving two.
    std::vector<std::string> list{"old"};
    EXPECT_TRUE(reader->GetList("list", list, true, ','));
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), list);
    EXPECT_TRUE(reader->GetList("absent", list, false, ','));
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), list);
    EXPECT_FALSE(reader->GetList("absent", list, true, ','));

    // Accepts a single text and leaves out alone on refusal, so the reads below show that the
    // given function decides and that its refusal is logged as a parse failure.
    const zub::Parsable<int>::Parse threeOnly = [](const std::string& text, int& out) {
        if (text != "3") {
            return false;
        }
        out = 3;
        return true;
    };
    int level = 0;
    EXPECT_TRUE(logging.Get("ThreadCount", level, threeOnly, true));
    EXPECT_EQ(3, level);
    level = 9;
    EXPECT_FALSE(reader->Get("flag.yes", level, threeOnly, true));
    EXPECT_EQ(9, level);
    EXPECT_TRUE(root->Contains("Failed to parse value: YES"));

    const ConfigReader elsewhere(root, parser, "nowhere", "", ".");
    bool flag = false;
    // Making a reader for an unknown section succeeds; the first read throws, even though the key
    // is optional here and the default section has it.
    EXPECT_THROW(elsewhere.Get("flag.yes", flag, false), zub::InvalidArgumentError);
}

TEST_F(ConfigReaderTest, KeyPrefixLookups) {
    const std::string path = folder.Join("prefixes.ini");
    std::ofstream(path) << "[DEFAULT]\nShared.Key = 1\n[app]\nLoggingLevel = 2\nGroup.Inner.x = 3\n";
    const auto prefixes = zub::ConfigParser::Create(root, path, zub::ConfigParser::DEFAULT_SECTION);
    ASSERT_TRUE(prefixes);
    const ConfigReader app(root, prefixes, "app", "", ".");
    root->Clear();
    // The reader's own prefix ends with the separator, so "LoggingLevel" is
    // not under "Logging."; letter case does not matter; the default
    // section is searched as Get searches it.
    const struct {
        const char* group;
        const char* prefix;
        bool expected;
    } cases[] = {
        {"Logging", "", false}, {"group", "", true},  {"Group", "inner.", true}, {"Group", "outer", false},
        {"", "logging", true},  {"shared", "", true}, {"", "SHARED.KEY", true},  {"", "shared.key.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " / " + c.prefix);
        // An empty group asks the reader without a prefix, so "logging" may match the start of
        // "LoggingLevel". With the group "shared" the search text is "shared.", which finds
        // Shared.Key in [DEFAULT]. A whole key counts as its own prefix, but "shared.key." is
        // longer than the key and finds nothing.
        if (*c.group == '\0') {
            EXPECT_EQ(c.expected, app.HasKeysWithPrefix(c.prefix));
        } else {
            EXPECT_EQ(c.expected, ConfigReader(app, c.group).HasKeysWithPrefix(c.prefix));
        }
    }
    // These lookups log nothing, whether they find a key or not.
    EXPECT_TRUE(root->GetTexts().empty());
    const ConfigReader elsewhere(root, prefixes, "nowhere", "", ".");
    EXPECT_THROW(elsewhere.HasKeysWithPrefix(""), zub::InvalidArgumentError);
}

}  // namespace
