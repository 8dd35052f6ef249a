// Random and mutated INI texts: the parser either refuses a file with a log
// line or gives a parser whose lookups answer; it never crashes or hangs,
// also when the texts name each other as bases.
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ZubUtils/config/ConfigParser.h"
#include "ZubUtils/error/Error.h"
#include "tests/support/ByteMutator.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using zub::ConfigParser;

const char* const kDocuments[] = {
    "# settings\n[DEFAULT]\nLogging.appenders = console, file\n  more\n[s]\na:b=c\nflag\n",
    ("[INHERIT]\nconfig.bases = One, Two\nconfig.base.one.filename = one.ini\n"
     "config.base.two.filename = two.ini\n[s]\nk = v\n"),
    "[INHERIT]\nconfig.bases = Back\nconfig.base.back.filename = two.ini\n[t]\nx = 1\n",
};

class ConfigParserFuzzTest : public ::testing::Test {
protected:
    // Writes name and parses it; a parser must answer in its default section.
    void ParseAndCheck(const std::string& name, const std::string& text) {
        const std::string path = folder.Join(name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        root->Clear();
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::shared_ptr<ConfigParser> parser =
            ConfigParser::Create(root, path, ConfigParser::DEFAULT_SECTION);
        if (!parser) {
            ASSERT_FALSE(root->GetTexts(zub::LogLevel::ERROR).empty() &&
                         root->GetTexts(zub::LogLevel::WARNING).empty());
            return;
        }
        std::string value;
        ASSERT_NO_THROW(parser->Get(ConfigParser::DEFAULT_SECTION, "k", value));
        try {
            parser->Get("s", "k", value);
        } catch (const zub::InvalidArgumentError&) {
        }
    }

    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>(zub::LogLevel::INFO);
    testsupport::TempFolder folder;
};

TEST_F(ConfigParserFuzzTest, RandomText) {
    std::mt19937 random(20261216u);
    const std::string iniish = "[]=:#;\n\n  \t\rabkK.,";
    for (int i = 0; i < 3000; ++i) {
        const size_t length = random() % 64;
        std::string text = i % 3 == 0 ? "[s]\n" : "";
        for (size_t k = 0; k < length; ++k) {
            text += i % 2 == 0 ? static_cast<char>(random() % 256) : iniish[random() % iniish.size()];
        }
        ParseAndCheck("random.ini", text);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// The documents name one.ini and two.ini, which are rewritten with mutated
// documents too, so chains, cycles and broken bases come up.
TEST_F(ConfigParserFuzzTest, MutatedDocuments) {
    std::mt19937 random(11u);
    const char* const names[] = {"main.ini", "one.ini", "two.ini"};
    for (int i = 0; i < 3000; ++i) {
        const std::string text = testsupport::MutateBytes(kDocuments[random() % 3], random);
        ParseAndCheck(names[random() % 3], text);
        if (HasFatalFailure()) {
            return;
        }
    }
}

}  // namespace
