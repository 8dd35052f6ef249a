#include "ZubUtils/config/ConfigParser.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ZubUtils/error/Error.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::RecordingLoggerRoot;
using zub::ConfigParser;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class ConfigParserTest : public ::testing::Test {
protected:
    std::shared_ptr<ConfigParser> Parse(const std::string& name, const std::string& content) {
        const std::string path = folder.Join(name);
        WriteFile(path, content);
        return ConfigParser::Create(root, path, ConfigParser::DEFAULT_SECTION);
    }

    static std::string Value(const ConfigParser& parser, const std::string& section, const std::string& key) {
        std::string value = "<missing>";
        parser.Get(section, key, value);
        return value;
    }

    std::shared_ptr<RecordingLoggerRoot> root = std::make_shared<RecordingLoggerRoot>();
    testsupport::TempFolder folder;
};

struct Entry {
    const char* section;
    const char* key;
    const char* value;  // "<missing>" when the key is not there
};

struct GrammarCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<Entry> entries;
    std::string logLine;  // a line that must be logged, "" for none
};

TEST_F(ConfigParserTest, Grammar) {
    const std::string longValue(2047 - 4, 'x');
    const GrammarCase cases[] = {
        {"comments and blank lines only", "# a\n  ; b\n\n \t \n", true, {{"DEFAULT", "a", "<missing>"}}, ""},
        {"separators, letter case, inline marks",
         "[s]\nKey = Value\na:b=c\nname = x # note\nThreadCount=4\nq = \"quoted\"\nempty =\n",
         true,
         {{"s", "key", "Value"},
          {"s", "KEY", "Value"},
          {"s", "a", "b=c"},
          {"s", "name", "x # note"},
          {"s", "threadcount", "4"},
          {"s", "q", "\"quoted\""},
          {"s", "empty", ""}},
         "Setting entry in \"s\": \"threadcount\" -> \"4\""},
        {"continuation across a blank line",
         "[s]\nKey = Value\n  second  \n\n  third\nnext = 1\n",
         true,
         {{"s", "key", "Value\nsecond\nthird"}, {"s", "next", "1"}},
         "Editing entry in \"s\": \"key\" -> \"Value second third\""},
        {"indented key is a continuation",
         "[s]\nkey = a\n  sub = x\n",
         true,
         {{"s", "key", "a\nsub = x"}, {"s", "sub", "<missing>"}},
         ""},
        {"smaller indentation is a key line",
         "  [s]\n  a = 1\n b = 2\n",
         true,
         {{"s", "a", "1"}, {"s", "b", "2"}},
         ""},
        {"indented line after a section line", "[s]\n  lead\n", true, {{"s", "", "lead"}}, ""},
        {"bare word after a key", "[s]\na = 1\nflag\n", true, {{"s", "flag", ""}}, ""},
        {"carriage returns trimmed", "[s]\r\nk = v\r\n", true, {{"s", "k", "v"}}, ""},
        {"default section answers", "[DEFAULT]\nd = 1\n[s]\n", true, {{"s", "d", "1"}}, ""},
        {"redefinition merges",
         "[s]\na = 1\nb = 1\n[t]\n[s]\na = 2\n",
         true,
         {{"s", "a", "2"}, {"s", "b", "1"}},
         "Redefinition of section \"s\""},
        {"line of 2047 characters",
         "[s]\nk = " + longValue + "\n",
         true,
         {{"s", "k", longValue.c_str()}},
         ""},
        {"line of 2048 characters",
         "[s]\nk = " + longValue + "x\nlast = 1\n",
         false,
         {},
         "Line 2 of " + folder.Join("line of 2048 characters") + " is longer than 2047 characters"},
        {"bare word after a section line", "[s]\nflag\n", false, {}, "Unexpected data: flag"},
        {"empty key", "[s]\na = 1\n: v\n", false, {}, "Empty key: : v"},
        {"empty section name", "[ \t]\n", false, {}, "Section name empty"},
        {"section without bracket", "[s\n", false, {}, "Invalid section line: [s"},
        {"comment after a section",
         "[s] # c\n",
         false,
         {},
         "Unexpected data at the end of section line: # c"},
        {"key before any section", "a = 1\n[s]\n", false, {}, "No section specified for key \"a\""},
        {"indentation first", "  a = 1\n[s]\n", false, {}, "Indented line before any section"},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.name);
        root->Clear();
        const std::shared_ptr<ConfigParser> parser = Parse(c.name, c.text);
        ASSERT_EQ(c.ok, parser != nullptr);
        for (const Entry& e : c.entries) {
            EXPECT_EQ(e.value, Value(*parser, e.section, e.key)) << e.section << "." << e.key;
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(root->Contains(c.logLine)) << c.logLine;
        }
        if (!c.ok) {
            EXPECT_FALSE(root->GetTexts(zub::LogLevel::ERROR).empty() &&
                         root->GetTexts(zub::LogLevel::WARNING).empty());
        }
    }
}

TEST_F(ConfigParserTest, LookupFailures) {
    const std::shared_ptr<ConfigParser> parser = Parse("a.ini", "[Sec]\nk = 1\n");
    ASSERT_TRUE(parser);
    std::string value = "kept";
    EXPECT_THROW(parser->Get("sec", "k", value), zub::InvalidArgumentError);
    EXPECT_THROW(parser->Get("nowhere", "k", value), zub::InvalidArgumentError);
    EXPECT_FALSE(parser->Get("Sec", "other", value));
    EXPECT_FALSE(parser->Get(ConfigParser::DEFAULT_SECTION, "other", value));
    EXPECT_EQ("kept", value);
    EXPECT_TRUE(root->Contains("Failed to retrieve entry from \"Sec\": key=other"));

    EXPECT_FALSE(ConfigParser::Create(root, folder.Join("absent.ini"), ConfigParser::DEFAULT_SECTION));
    EXPECT_TRUE(root->Contains("Failed to open input file: " + folder.Join("absent.ini")));
}

// main inherits Common (absolute name) and Extra (in a sub-folder), which
// inherits Deep through a relative name with "..".
TEST_F(ConfigParserTest, InheritanceAndPrecedence) {
    ASSERT_EQ(0, ::mkdir(folder.Join("sub").c_str(), 0700));
    WriteFile(folder.Join("common.ini"), "[s]\nown = common\nshared = common\nx = common\n");
    WriteFile(folder.Join("sub/extra.ini"),
              "[INHERIT]\nconfig.bases = Deep\nconfig.base.deep.filename = ./../deep.ini\n"
              "[s]\nshared = extra\nonlyExtra = extra\n");
    WriteFile(folder.Join("deep.ini"), "[t]\nonly = deep\n[DEFAULT]\nd = deep\nx = deep\n");
    const std::shared_ptr<ConfigParser> parser =
        Parse("main.ini", "[INHERIT]\nconfig.bases = Common, ,Extra\nconfig.base.common.filename = " +
                              folder.Join("common.ini") +
                              "\nConfig.Base.Extra.Filename = sub/extra.ini\n"
                              "[s]\nown = main\n[DEFAULT]\nx = main\n");
    ASSERT_TRUE(parser);

    const Entry entries[] = {
        {"s", "own", "main"},         // the file over its bases
        {"s", "shared", "common"},    // an earlier base over a later one
        {"s", "onlyextra", "extra"},  //
        {"t", "only", "deep"},        // a section only a base of a base has
        {"s", "d", "deep"},           // default sections through the chain
        {"s", "x", "common"},         // a base's section over the file's default
        {"DEFAULT", "x", "main"},     //
        {"INHERIT", "config.bases", "Common, ,Extra"},
    };
    for (const Entry& e : entries) {
        EXPECT_EQ(e.value, Value(*parser, e.section, e.key)) << e.section << "." << e.key;
    }
    EXPECT_TRUE(root->Contains("Retrieved entry from \"DEFAULT\" (not in \"s\"): key=d, value=deep"));
}

TEST_F(ConfigParserTest, BrokenInheritanceFails) {
    WriteFile(folder.Join("plain.ini"), "[s]\nk = v\n");
    WriteFile(folder.Join("b.ini"), "[INHERIT]\nconfig.bases = A\nconfig.base.a.filename = a.ini\n");
    WriteFile(folder.Join("a.ini"), "[INHERIT]\nconfig.bases = B\nconfig.base.b.filename = b.ini\n");
    ASSERT_EQ(0, ::symlink(folder.Join("link-target.ini").c_str(), folder.Join("link.ini").c_str()));
    const struct {
        const char* name;
        const char* text;
        const char* line;
    } cases[] = {
        {"no list", "[INHERIT]\nx = 1\n", "Missing definition of bases in the INHERIT section"},
        {"no file key", "[INHERIT]\nconfig.bases = Common, Extra\nconfig.base.common.filename = plain.ini\n",
         "No filename specified for base: Extra"},
        {"missing base", "[INHERIT]\nconfig.bases = Gone\nconfig.base.gone.filename = gone.ini\n",
         "Failed to read base: Gone"},
        {"itself", "[INHERIT]\nconfig.bases = Me\nconfig.base.me.filename = itself\n",
         "inherits from itself"},
        {"two files", "[INHERIT]\nconfig.bases = A\nconfig.base.a.filename = a.ini\n",
         "inherits from itself"},
        {"through a link", "[INHERIT]\nconfig.bases = L\nconfig.base.l.filename = link.ini\n",
         "inherits from itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root->Clear();
        const std::string name = std::string(c.name) == "through a link" ? "link-target.ini" : c.name;
        EXPECT_FALSE(Parse(name, c.text));
        EXPECT_TRUE(root->Contains(c.line)) << c.line;
    }
}

}  // namespace
