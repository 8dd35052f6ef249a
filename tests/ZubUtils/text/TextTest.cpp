#include <pthread.h>

#include <chrono>
#include <memory>
#include <regex>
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

// The constructs filters use today match what the standard library's
// ECMAScript engine matched, line breaks and form feeds included.
TEST(RegexMatcherTest, SameTextsAsTheStandardEngine) {
    const char* const patterns[] = {
        ".",         ".*",           "a.c",           "a|b",      "(Net|Http).*", "[a-z]+", "[^0-9]*",
        "[.]",       "[[:alpha:]]+", "[[:alpha:].]+", "^abc$",    "^a",           "a$",     "a$\n",
        "a\n^b",     ".*Error.*",    "^Net\\..*",     "\\d{2,3}", "\\s*",         "\\S+",   "\\w+-\\W",
        "\\bfoo\\b", "(a)\\1",       "(?:ab)+",       "(?=a).",   "(?!b).",       "a*?b",   "[a\\]]+",
        "(.|\n)*x",  "\\x41\\t",     "[\\s\\d]+",
    };
    const std::string texts[] = {
        "",     "a",         "b",     "abc", "aac", "a\n",  "\na",   "a\nb",    "a\rb",       "a\fb",
        "\f",   "\r",        "\n",    "x",   "\nx", "yyyx", "foo",   "a foo b", "ab",         "aab",
        "12",   "123",       "1234",  " \t", "A\t", ".",    "a-b",   "w- ",     "Error here", "Net.x",
        "Netx", "NetSocket", "Http2", "a]",  "ab.", "abab", "a\n\n", "a\r\n",   "aa",         "\x85",
    };
    for (const char* pattern : patterns) {
        const std::regex standard(pattern, std::regex::ECMAScript);
        const RegexMatcher matcher(pattern);
        for (const std::string& text : texts) {
            EXPECT_EQ(std::regex_match(text, standard), matcher.Match(text))
                << "pattern '" << pattern << "' on '" << text << "'";
        }
    }
}

// Refused: what the standard engine refuses, what the Perl syntax reads
// otherwise (possessive quantifiers, escapes with a meaning of their own)
// and what it alone accepts (look-behind, inline modifiers, named groups).
TEST(RegexMatcherTest, RefusedConstructs) {
    for (const char* pattern :
         {"(",       "[z-a]", "a**",  "(?<=a)b", "(?<!a)b", "(?i)abc", "(?<n>a)", "(?>a)",
          "a++",     "a*+",   "a?+",  "a{2}+",   "a+?+",    "\\v",     "\\e",     "\\h",
          "\\Qa\\E", "\\z",   "\\cJ", "\\u0041", "[]a]",    "[^]a]",   "\\p{L}"}) {
        SCOPED_TRACE(pattern);
        std::string error;
        EXPECT_EQ(nullptr, RegexMatcher::TryCreate(pattern, error));
        EXPECT_FALSE(error.empty());
        EXPECT_THROW(RegexMatcher{pattern}, std::regex_error);
    }
    std::string error;
    EXPECT_NE(nullptr, RegexMatcher::TryCreate("a+?b*?c??d{1,2}?", error)) << error;
}

// Each flag of the second constructor reaches the engine as its own flag: a
// row's result changes when its flag is lost. Three flags change nothing a
// match shows, so their rows only show they are accepted: nosubs (a match
// reports no groups, and back-references are refused with it), optimize (the
// engine ignores it) and collate (in the C locale the collation order is the
// character order).
TEST(RegexMatcherTest, SyntaxFlagsTable) {
    namespace rc = std::regex_constants;
    struct Case {
        const char* flag;
        zub::RegexSyntaxOptionType options;
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"ECMAScript", rc::ECMAScript, "a.c", "abc", true},
        {"icase", rc::ECMAScript | rc::icase, "abc", "ABC", true},
        {"nosubs", rc::ECMAScript | rc::nosubs, "(a)b", "ab", true},
        {"optimize", rc::ECMAScript | rc::optimize, "a+", "aaa", true},
        {"collate", rc::ECMAScript | rc::collate, "[a-c]", "b", true},
        {"multiline", rc::ECMAScript | rc::multiline, "a$\nb", "a\nb", true},
        {"basic", rc::basic, "a\\{2\\}", "aa", true},
        // A backslash in a bracket expression is itself; ECMAScript reads "[\n]" as a line feed.
        {"extended", rc::extended, "[\\n]", "n", true},
        {"extended", rc::extended, "a{2}|c", "c", true},
        // "\v" is a vertical tab; without the flag the engine reads any vertical space.
        {"awk", rc::awk, "\\v", "\n", false},
        {"awk", rc::awk, "a|\\/", "/", true},
        {"grep", rc::grep, "a\nb", "b", true},
        {"egrep", rc::egrep, "a\nb+", "bb", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const RegexMatcher matcher(c.pattern, c.options);
        EXPECT_EQ(c.match, matcher.Match(c.text));
        EXPECT_EQ(std::regex_match(c.text, std::regex(c.pattern, c.options)), matcher.Match(c.text));
    }
}

// A match whose work explodes, or that would recurse per character, ends
// quickly on a small stack (the dispatch thread's may be 512 KiB): no match,
// reported through limitHit.
TEST(RegexMatcherTest, PathologicalMatchesEndQuicklyOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr double LIMIT_SECONDS = 5;
#else
    constexpr double LIMIT_SECONDS = 1;
#endif
    struct Case {
        const char* pattern;
        std::string text;
        bool match;
        bool limitHit;
        double seconds = 0;
    };
    Case cases[] = {
        {"(.|\n)*x", std::string(4094, 'a') + "x", true, false},
        {"(.|\n)*x", std::string(4095, 'a'), false, false},
        {"(a*)*b", std::string(30, 'a'), false, true},
    };
    struct Run {
        Case* cases;
        size_t count;
        std::string results;
    } run{cases, sizeof cases / sizeof cases[0], ""};
    pthread_attr_t attributes;
    ASSERT_EQ(0, pthread_attr_init(&attributes));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 512 * 1024));
    pthread_t thread;
    ASSERT_EQ(0,
              pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      Run& r = *static_cast<Run*>(argument);
                      for (size_t i = 0; i < r.count; ++i) {
                          Case& c = r.cases[i];
                          const RegexMatcher matcher(c.pattern);
                          bool limitHit = false;
                          const auto start = std::chrono::steady_clock::now();
                          r.results += matcher.Match(c.text, &limitHit) ? 'M' : '-';
                          r.results += limitHit ? 'L' : '-';
                          c.seconds =
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                      }
                      return nullptr;
                  },
                  &run));
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(6u, run.results.size());
    for (size_t i = 0; i < run.count; ++i) {
        SCOPED_TRACE(cases[i].pattern);
        EXPECT_EQ(cases[i].match ? 'M' : '-', run.results[2 * i]);
        EXPECT_EQ(cases[i].limitHit ? 'L' : '-', run.results[2 * i + 1]);
        EXPECT_LT(cases[i].seconds, LIMIT_SECONDS);
    }
}

}  // namespace
