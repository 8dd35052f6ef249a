/*
 * Checks ConfigParser by writing INI files to a temporary folder, parsing them and comparing both
 * the lookups and the recorded log lines. The main file usually goes through the fixture's Parse,
 * and lookups through Value, which turns a missing key into a fixed text; bases have to be on disk
 * before the parse that follows them. One log recorder serves a whole test, so the table loops
 * clear it before each case, or a line from an earlier case could satisfy a later one. Tables
 * cover the grammar and the limits, and small file trees cover the order in which bases answer,
 * repeated bases, cycles and refused files.
 */
#include "ZubUtils/config/ConfigParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ZubUtils/error/Error.h"
#include "ZubUtils/filesystem/ConfigFile.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::RecordingLoggerRoot;
using zub::ConfigParser;

// The folder of path must exist already, as opening a stream creates none. The stream closes on
// return, so the content is on disk before a parser opens the file.
void WriteFile(const std::string& path, const std::string& content) {
    // Binary mode keeps "\r\n" and the exact byte counts that the size tests rely on; trunc lets a
    // case replace a file left by the one before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class ConfigParserTest : public ::testing::Test {
protected:
    // Gives null when the parser refuses the file. The name becomes part of the path, and so of
    // the log lines, which is why expected lines are built with folder.Join of the case name.
    std::shared_ptr<ConfigParser> Parse(const std::string& name, const std::string& content) {
        const std::string path = folder.Join(name);
        WriteFile(path, content);
        return ConfigParser::Create(root, path, ConfigParser::DEFAULT_SECTION);
    }

    // Get leaves its output alone when it finds no key, so the preset text comes back and differs
    // from a key that is present but empty. An unknown section is not turned into "<missing>": Get
    // throws InvalidArgumentError and it passes through here.
    static std::string Value(const ConfigParser& parser, const std::string& section, const std::string& key) {
        std::string value = "<missing>";
        parser.Get(section, key, value);
        return value;
    }

    // gtest builds a new fixture for each test, so neither log lines nor files carry over from one
    // test to the next, only between the cases within a test.
    std::shared_ptr<RecordingLoggerRoot> root = std::make_shared<RecordingLoggerRoot>();
    testsupport::TempFolder folder;
};

struct Entry {
    const char* section;
    const char* key;
    const char* value;  // "<missing>" when the key is not there
};

// An Entry keeps bare pointers, so a generated value such as longestValue has to be a local that
// outlives the table; text and logLine own their characters and may be built in place.
struct GrammarCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<Entry> entries;
    std::string logLine;  // a line that must be logged, "" for none
};

// A value of exactly length characters: lines of 2000 joined by line feeds.
std::string ValueOfLength(size_t length) {
    std::string value;
    // Each further round adds a line feed and up to 2000 characters. For 65536, 32 full lines take
    // 32 * 2000 + 31 = 64031 characters, the next line feed makes 64032, and a 33rd line of 1504
    // fills up. The line feed is added only while the value is still short, so the subtraction
    // below cannot wrap.
    while (value.size() < length) {
        if (!value.empty()) {
            value += '\n';
        }
        value += std::string(std::min<size_t>(2000, length - value.size()), 'v');
    }
    return value;
}

// The value as key k of section s, its lines after the first continuing it.
std::string ContinuedValue(const std::string& value) {
    // Lines stay at 2004 characters at most here, under the line limit of 2047, so only the length
    // of the whole value can get a file refused. The value must not be empty, or "next = 1" would
    // end up on the line of k.
    std::string text = "[s]\nk = ";
    for (size_t at = 0; at < value.size();) {
        // On the last line find gives npos, which min turns into the end of the value; at then
        // moves past the end and the loop stops.
        const size_t end = std::min(value.find('\n', at), value.size());
        // The two spaces mark a continuation line. The parser trims them and puts the line feed
        // back, so the value read equals the one passed in.
        text += (at == 0 ? "" : "  ") + value.substr(at, end - at) + "\n";
        at = end + 1;
    }
    // An unindented key after the long value shows that the continuation ends there.
    return text + "next = 1\n";
}

TEST_F(ConfigParserTest, Grammar) {
    // The 4 stands for "k = ", so the line is exactly 2047 characters without its line feed; the
    // refused case adds one "x".
    const std::string longValue(2047 - 4, 'x');
    const std::string longestValue = ValueOfLength(ConfigParser::MAX_VALUE_LENGTH);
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
        {"value of 65536 characters",
         ContinuedValue(longestValue),
         true,
         {{"s", "k", longestValue.c_str()}, {"s", "next", "1"}},
         ""},
        {"value of 65537 characters",
         ContinuedValue(ValueOfLength(ConfigParser::MAX_VALUE_LENGTH + 1)),
         false,
         {},
         "Value of \"k\" in section \"s\" of " + folder.Join("value of 65537 characters") +
             " is longer than 65536 characters at line 34"},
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
        // Fatal, because the entries below dereference the parser; refused cases list no entries,
        // so a null parser is never used.
        ASSERT_EQ(c.ok, parser != nullptr);
        for (const Entry& e : c.entries) {
            EXPECT_EQ(e.value, Value(*parser, e.section, e.key)) << e.section << "." << e.key;
        }
        if (!c.logLine.empty()) {
            EXPECT_TRUE(root->Contains(c.logLine)) << c.logLine;
        }
        // A refusal must leave a trace, whether as an error or a warning, even if the case names
        // no particular line.
        if (!c.ok) {
            EXPECT_FALSE(root->GetTexts(zub::LogLevel::ERROR).empty() &&
                         root->GetTexts(zub::LogLevel::WARNING).empty());
        }
    }
}

// Separates the two ways a lookup fails: an unknown section throws, a missing key returns false.
// Section names are matched by letter case, unlike keys, so "sec" does not find "Sec".
TEST_F(ConfigParserTest, LookupFailures) {
    const std::shared_ptr<ConfigParser> parser = Parse("a.ini", "[Sec]\nk = 1\n");
    ASSERT_TRUE(parser);
    std::string value = "kept";
    EXPECT_THROW(parser->Get("sec", "k", value), zub::InvalidArgumentError);
    EXPECT_THROW(parser->Get("nowhere", "k", value), zub::InvalidArgumentError);
    EXPECT_FALSE(parser->Get("Sec", "other", value));
    // The file has no [DEFAULT], yet asking for that section is an ordinary miss and does not
    // throw.
    EXPECT_FALSE(parser->Get(ConfigParser::DEFAULT_SECTION, "other", value));
    // Neither the throwing lookups nor the misses touched the output, so callers can preset a
    // default.
    EXPECT_EQ("kept", value);
    EXPECT_TRUE(root->Contains("Failed to retrieve entry from \"Sec\": key=other"));

    EXPECT_FALSE(ConfigParser::Create(root, folder.Join("absent.ini"), ConfigParser::DEFAULT_SECTION));
    EXPECT_TRUE(root->Contains("Failed to open input file: " + folder.Join("absent.ini")));
}

// main inherits Common (absolute name) and Extra (in a sub-folder), which
// inherits Deep through a relative name with "..".
TEST_F(ConfigParserTest, InheritanceAndPrecedence) {
    // The sub-folder has to be there before extra.ini is written into it.
    ASSERT_EQ(0, ::mkdir(folder.Join("sub").c_str(), 0700));
    WriteFile(folder.Join("common.ini"), "[s]\nown = common\nshared = common\nx = common\n");
    // A relative base name starts from the folder of the file that names it: "./../deep.ini" in
    // sub/extra.ini is deep.ini next to main.ini, not one level above it.
    WriteFile(folder.Join("sub/extra.ini"),
              "[INHERIT]\nconfig.bases = Deep\nconfig.base.deep.filename = ./../deep.ini\n"
              "[s]\nshared = extra\nonlyExtra = extra\n");
    WriteFile(folder.Join("deep.ini"), "[t]\nonly = deep\n[DEFAULT]\nd = deep\nx = deep\n");
    // The blank item between the commas is skipped, and the mixed-case key for Extra is still
    // found, since keys ignore letter case.
    const std::shared_ptr<ConfigParser> parser =
        Parse("main.ini", "[INHERIT]\nconfig.bases = Common, ,Extra\nconfig.base.common.filename = " +
                              folder.Join("common.ini") +
                              "\nConfig.Base.Extra.Filename = sub/extra.ini\n"
                              "[s]\nown = main\n[DEFAULT]\nx = main\n");
    ASSERT_TRUE(parser);

    // A lookup tries the asked section in the file and all its bases first, and only then the
    // default sections in the same order. So "x" in "s" gives "common" although main sets it in
    // its own [DEFAULT], while "x" in "DEFAULT" gives "main" ahead of "deep".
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
    // The log names the section that answered as well as the one asked, which tells a default from
    // a direct hit.
    EXPECT_TRUE(root->Contains("Retrieved entry from \"DEFAULT\" (not in \"s\"): key=d, value=deep"));
}

// Six files, each naming the next one ten times: each is parsed once (not
// 10^5 times for the last), and lookups keep the depth-first order in which
// a file met again adds nothing.
TEST_F(ConfigParserTest, EachFileParsedOnceHoweverOftenNamed) {
    // main.ini counts as one of the levels, so the loop writes l1.ini to l5.ini.
    constexpr int LEVELS = 6;
    for (int level = 1; level < LEVELS; ++level) {
        std::string text = "[INHERIT]\nconfig.bases = ";
        for (int i = 0; i < 10; ++i) {
            // The std::string in the middle makes this a string concatenation; two character
            // pointers cannot be added.
            text += (i > 0 ? "," : "") + std::string("B") + std::to_string(i);
        }
        text += "\n";
        for (int i = 0; i < 10; ++i) {
            text +=
                "config.base.b" + std::to_string(i) + ".filename = l" + std::to_string(level + 1) + ".ini\n";
        }
        // The last file drops its [INHERIT] text, as it would name l6.ini, which is never written,
        // and a base that cannot be read fails the whole parse.
        if (level == LEVELS - 1) {
            text = "";
        }
        // The key "k" plus level is unique to one file and serves to count its parses; "x" is in
        // each level file and shows which one answers first.
        text += "[s]\nk" + std::to_string(level) + " = " + std::to_string(level) +
                "\nx = " + std::to_string(level) + "\n";
        WriteFile(folder.Join("l" + std::to_string(level) + ".ini"), text);
    }
    const std::shared_ptr<ConfigParser> parser =
        Parse("main.ini", "[INHERIT]\nconfig.bases = Top\nconfig.base.top.filename = l1.ini\n");
    ASSERT_TRUE(parser);
    for (int level = 1; level < LEVELS; ++level) {
        const std::string key = "k" + std::to_string(level);
        size_t parses = 0;
        for (const std::string& text : root->GetTexts(zub::LogLevel::DEBUG)) {
            // Parsing a file logs one line with "-> " for each key it sets, so the lines for this
            // key count how often its file was parsed. The closing quote in the pattern keeps it
            // to the whole key.
            parses += text.find("\"" + key + "\" -> ") != std::string::npos;
        }
        EXPECT_EQ(1u, parses) << key;
        EXPECT_EQ(std::to_string(level), Value(*parser, "s", key));
    }
    // l1.ini is nearest to main.ini, so its "x" wins over those of the deeper levels.
    EXPECT_EQ("1", Value(*parser, "s", "x"));

    // main names A then B; A names D; B names D then E. D, met first through
    // A, comes before B and E.
    WriteFile(folder.Join("a.ini"), "[INHERIT]\nconfig.bases = D\nconfig.base.d.filename = d.ini\n");
    // The search order is main, A, D, B, E. B would win inBAndD if bases were searched level by
    // level, or if D were placed where it is met last; depth-first order with the first meeting
    // kept gives "d".
    WriteFile(
        folder.Join("b.ini"),
        "[INHERIT]\nconfig.bases = D, E\nconfig.base.d.filename = d.ini\nconfig.base.e.filename = e.ini\n"
        "[s]\ninBAndD = b\n");
    WriteFile(folder.Join("d.ini"), "[s]\ninBAndD = d\ninDAndE = d\n");
    WriteFile(folder.Join("e.ini"), "[s]\ninDAndE = e\nonlyE = e\n");
    const std::shared_ptr<ConfigParser> diamond =
        Parse("diamond.ini",
              "[INHERIT]\nconfig.bases = A, B\nconfig.base.a.filename = a.ini\n"
              "config.base.b.filename = b.ini\n");
    ASSERT_TRUE(diamond);
    EXPECT_EQ("d", Value(*diamond, "s", "inBAndD"));
    EXPECT_EQ("d", Value(*diamond, "s", "inDAndE"));
    EXPECT_EQ("e", Value(*diamond, "s", "onlyE"));
}

// A file of ordinary shape, exactly size bytes: head, then a section of
// 100-character values, the last one filling up.
std::string IniOfSize(size_t size, const std::string& head = "") {
    // Size must leave room for head, the section line and the first key, or the subtraction below
    // wraps around.
    std::string text = head + "[s]\n";
    for (int i = 0;; ++i) {
        const std::string key = "key" + std::to_string(i) + " = ";
        // What is left for the value after the key and the closing line feed. Up to 200 characters
        // go into a last value; otherwise a line of 100 is written. With keys of at most 10
        // characters, as at the sizes used here, a room of 201 leaves at least 201 - 101 - 10 = 90
        // for the next round, so it never wraps.
        const size_t room = size - text.size() - key.size() - 1;
        if (room <= 200) {
            text += key + std::string(room, 'v') + "\n";
            break;
        }
        text += key + std::string(100, 'v') + "\n";
    }
    EXPECT_EQ(size, text.size());
    return text;
}

// The largest file and the largest read taken, and one byte past each.
TEST_F(ConfigParserTest, FileAndReadSizeBounds) {
    constexpr size_t FILE = zub::ConfigFile::MAX_BYTES;
    // The cases below reach the total with a.ini, b.ini, c.ini and the main file, each full. An
    // empty d.ini then stays exactly at the limit, and a single line feed in it is one byte too
    // many.
    static_assert(zub::ConfigFile::MAX_READ_BYTES == 4 * FILE, "four full files make a full read");
    const std::string bases =
        "[INHERIT]\nconfig.bases = A, B, C, D\n"
        "config.base.a.filename = a.ini\nconfig.base.b.filename = b.ini\n"
        "config.base.c.filename = c.ini\nconfig.base.d.filename = d.ini\n";
    for (const char* name : {"a.ini", "b.ini", "c.ini"}) {
        WriteFile(folder.Join(name), IniOfSize(FILE));
    }
    const struct {
        const char* name;
        std::string text;
        std::string d;        // the last base
        const char* refusal;  // null: read
        uint64_t sparseSize;  // not 0: the file is a hole of this size, not text
    } cases[] = {
        {"largest file", IniOfSize(FILE), "", nullptr, 0},
        {"file one byte larger", IniOfSize(FILE + 1), "", "file one byte larger: larger than 1048576 bytes", 0},
        // Refused before any of it is read: its size is not reserved.
        {"sparse file of 1 TiB", "", "", "sparse file of 1 TiB: larger than 1048576 bytes", uint64_t{1} << 40},
        {"largest read", IniOfSize(FILE, bases), "", nullptr, 0},
        {"read one byte larger", IniOfSize(FILE, bases), "\n",
         "d.ini: the files of this read hold more than 4194304 bytes", 0},
    };
    // Cases the file system cannot set up are collected rather than skipped at once, because
    // GTEST_SKIP returns from the test and would drop the cases after them.
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root->Clear();
        // Rewritten for each case, so that the extra byte is there only for the case that wants
        // it.
        WriteFile(folder.Join("d.ini"), c.d);
        std::shared_ptr<ConfigParser> parser;
        if (c.sparseSize != 0) {
            const std::string path = folder.Join(c.name);
            // truncate needs an existing file; it then grows the empty one to 2^40 bytes without
            // writing them.
            WriteFile(path, "");
            if (::truncate(path.c_str(), static_cast<off_t>(c.sparseSize)) != 0) {
                skipped += std::string(c.name) + ": " + std::strerror(errno) + "; ";
                continue;
            }
            // Reserving memory for the claimed size would throw, and that has to show as a failure
            // of this case rather than end the test.
            EXPECT_NO_THROW(parser = ConfigParser::Create(root, path, ConfigParser::DEFAULT_SECTION));
            ::unlink(path.c_str());
        } else {
            parser = Parse(c.name, c.text);
        }
        if (c.refusal == nullptr) {
            ASSERT_TRUE(parser);
            // key0 is written with the ordinary 100 characters, since only the last key takes the
            // remaining room.
            EXPECT_EQ(std::string(100, 'v'), Value(*parser, "s", "key0"));
            continue;
        }
        EXPECT_FALSE(parser);
        const std::vector<std::string> warnings = root->GetTexts(zub::LogLevel::WARNING);
        ASSERT_FALSE(warnings.empty());
        // Position 0 means the line starts with this text. The refused file may be a base: for the
        // oversized read it is d.ini that is named, not the main file.
        EXPECT_EQ(0u, warnings.front().find("Refusing config file " + folder.GetPath() + "/"))
            << warnings.front();
        EXPECT_NE(std::string::npos, warnings.front().find(c.refusal)) << warnings.front();
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the file system makes no such file: " << skipped;
}

TEST_F(ConfigParserTest, BrokenInheritanceFails) {
    WriteFile(folder.Join("plain.ini"), "[s]\nk = v\n");
    // b.ini and a.ini name each other, so a file that inherits from either one runs into a cycle.
    WriteFile(folder.Join("b.ini"), "[INHERIT]\nconfig.bases = A\nconfig.base.a.filename = a.ini\n");
    WriteFile(folder.Join("a.ini"), "[INHERIT]\nconfig.bases = B\nconfig.base.b.filename = b.ini\n");
    // The target does not exist yet, which symlink allows; the case "through a link" writes it.
    // Its base then is the same file under another name, so comparing path texts would not reveal
    // the cycle.
    ASSERT_EQ(0, ::symlink(folder.Join("link-target.ini").c_str(), folder.Join("link.ini").c_str()));
    // A FIFO would block the read for ever, a device never ends, a huge
    // file exhausts memory: each is refused at once.
    ASSERT_EQ(0, ::mkfifo(folder.Join("pipe.ini").c_str(), 0600));
    WriteFile(folder.Join("big.ini"), "");
    ASSERT_EQ(0,
              ::truncate(folder.Join("big.ini").c_str(), static_cast<off_t>(zub::ConfigFile::MAX_BYTES + 1)));
    // long1.ini to long66.ini each name the next. The limit of 64 files is passed before the chain
    // reaches long67.ini, which is not written, so the refusal comes from the count and not from a
    // missing base.
    for (size_t i = 1; i <= ConfigParser::MAX_FILES + 2; ++i) {
        WriteFile(
            folder.Join("long" + std::to_string(i) + ".ini"),
            "[INHERIT]\nconfig.bases = N\nconfig.base.n.filename = long" + std::to_string(i + 1) + ".ini\n");
    }
    // Each text fails for one reason, and the logged line tells which. In "no file key" the first
    // base is readable, so that only Extra can fail.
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
        {"fifo", "[INHERIT]\nconfig.bases = P\nconfig.base.p.filename = pipe.ini\n",
         "pipe.ini: not a regular file"},
        {"device", "[INHERIT]\nconfig.bases = Z\nconfig.base.z.filename = /dev/zero\n",
         "Refusing config file /dev/zero: not a regular file"},
        {"folder", "[INHERIT]\nconfig.bases = F\nconfig.base.f.filename = .\n", "not a regular file"},
        {"oversized", "[INHERIT]\nconfig.bases = B\nconfig.base.b.filename = big.ini\n",
         "big.ini: larger than 1048576 bytes"},
        {"too many files", "[INHERIT]\nconfig.bases = L\nconfig.base.l.filename = long1.ini\n",
         "More than 64 config files to read at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root->Clear();
        // The file is normally named after the case, and "itself" depends on it, as its base is
        // the file called itself. The link case must instead write the file that link.ini points
        // to.
        const std::string name = std::string(c.name) == "through a link" ? "link-target.ini" : c.name;
        EXPECT_FALSE(Parse(name, c.text));
        EXPECT_TRUE(root->Contains(c.line)) << c.line;
    }
}

}  // namespace
