#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ZubUtils/text/RegexMatcher.h"
#include "ZubUtils/text/Utf8.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"

namespace {

using zub::RegexMatcher;
using zub::Utf8;

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Test, RepairTable) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"multi-byte", "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z", true,
         "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {"empty", "", true, ""},
        {"lone lead at end", "ab\xC3", false, "ab" + R},
        {"stray continuation bytes", "a\x80\x80z", false, "a" + R + R + "z"},
        {"overlong", "a\xC0\xAFz", false, "a" + R + "z"},
        {"surrogate", "a\xED\xA0\x80z", false, "a" + R + "z"},
        {"above U+10FFFF", "a\xF4\x90\x80\x80z", false, "a" + R + "z"},
        {"invalid lead F8", "a\xF8z", false, "a" + R + "z"},
        {"broken sequence", "a\xE2\x82z", false, "a" + R + "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.valid, Utf8::IsValid(c.text));
        const std::string repaired = Utf8::ReplaceInvalid(c.text);
        EXPECT_EQ(c.repaired, repaired);
        EXPECT_TRUE(Utf8::IsValid(repaired));
    }
}

TEST(RegexMatcherTest, WholeTextTable) {
    struct Case {
        std::string pattern;
        std::string text;
        bool match;
    };
    const Case cases[] = {
        {"", "", true},         {"", "x", true},          {"abc", "abc", true},
        {"abc", "xabc", false}, {"abc", "abcd", false},   {".*abc.*", "xabcd", true},
        {"a|b", "b", true},     {"[0-9]+", "12a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.pattern + "' on '" + c.text + "'");
        RegexMatcher matcher(c.pattern);
        EXPECT_EQ(c.match, matcher.Match(c.text));
        EXPECT_EQ(c.pattern.empty(), matcher.MatchAnything());
        EXPECT_EQ(c.pattern, matcher.ToString());
    }
}

TEST(RegexMatcherTest, RejectedPattern) {
    std::string error;
    EXPECT_EQ(nullptr, RegexMatcher::TryCreate("(", error));
    EXPECT_FALSE(error.empty());
    EXPECT_THROW(RegexMatcher("("), std::regex_error);

    error.clear();
    std::shared_ptr<RegexMatcher> matcher = RegexMatcher::TryCreate("a.c", error);
    ASSERT_NE(nullptr, matcher);
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(matcher->Match("abc"));
}

TEST(RegexMatcherTest, LongestMessageOnSpawnedThread) {
    const std::string text = std::string(4094, 'a') + "x";
    const std::string miss(4095, 'a');
    bool matched = false;
    bool missed = true;
    zub::threading::DefaultThreadFactory factory;
    factory
        .SpawnThread([&] {
            RegexMatcher matcher(".*x.*");
            matched = matcher.Match(text);
            missed = matcher.Match(miss);
        })
        ->Join();
    EXPECT_TRUE(matched);
    EXPECT_FALSE(missed);
}

}  // namespace
