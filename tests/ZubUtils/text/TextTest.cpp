#include <pthread.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/text/PatternWalk.h"
#include "ZubUtils/text/RegexMatcher.h"
#include "ZubUtils/text/Utf8.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/PatternShapes.h"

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
        ".",         ".*",           "a.c",           "a|b",      "(Net|Http).*", "[a-z]+",    "[^0-9]*",
        "[.]",       "[[:alpha:]]+", "[[:alpha:].]+", "^abc$",    "^a",           "a$",        "a$\n",
        "a\n^b",     ".*Error.*",    "^Net\\..*",     "\\d{2,3}", "\\s*",         "\\S+",      "\\w+-\\W",
        "\\bfoo\\b", "(a)\\1",       "(?:ab)+",       "(?=a).",   "(?!b).",       "a*?b",      "[a\\]]+",
        "(.|\n)*x",  "\\x41\\t",     "[\\s\\d]+",     "\\<a\\>",  "\\`.*\\'",     "[\\<\\>]+", "\\B",
        "\\B.",      ".\\B",         "a\\Bb",         "\\B-\\B",  "\\B.*\\B",
        // Read apart by the engines and spelled out for them.
        "\\s",        "[\\s]",         "[^\\s]",         "\\S",      "[\\S]",        "[a\\S]",    "[\\b]",
        "[[.a.]]",   "[[=a=]]+",     "\\q\\y",   "[\\q]",        "\\_",       "[[:s:]]",
        "[[:ALPHA:]]", "[[:w:]-]+",  "[[:d:]]",       "\\xe9.",  "\xe9+",        "[\xe0-\xff]", ".{2,3}",
        "(?:a|\\B)+", "(a|b)\\1",     "[\\w\\xe9]+",
    };
    // Loops followed by counts, anchors and word edges.
    const char* const afterLoops[] = {
        ".*a",          "[ab]*a[ab]{2}", "(?:a|b)*a(?:a|b)", "^(?:a|b)*a",".*\\bfoo",    ".*a$",
        "(?:x|^a)*b",   ".*(?:ab|c)",    ".*\\B-",           ".*\\x41\\t", ".*(a|b\\n)", "\\s*\\S",
        "(?:a\\b|-)*b", ".*[^a-c]a",     ".*a{2}$",
    };
    const std::string texts[] = {
        "",     "a",         "b",     "abc", "aac", "a\n",  "\na",   "a\nb",    "a\rb",       "a\fb",
        "\f",   "\r",        "\n",    "x",   "\nx", "yyyx", "foo",   "a foo b", "ab",         "aab",
        "12",   "123",       "1234",  " \t", "A\t", ".",    "a-b",   "w- ",     "Error here", "Net.x",
        "Netx", "NetSocket", "Http2", "a]",  "ab.", "abab", "a\n\n", "a\r\n",   "aa",         "\x85",
        "<a>",  "`x'",       "<>",    "-",   "a-",  "-a-",  "\v",   "\b",   "q",   "qy",
        "_",    "\xe9",      "\xe9\xe9", "\xe9" "a", "\xff", "\x80", "a-a",
        // Longer than a word of eight bytes, and not a multiple of it.
        "abba abbaab foo-a", "ba\nfoo\x41\tab-c\rcd",
    };
    const auto same = [&texts](const char* pattern) {
        const std::regex standard(pattern, std::regex::ECMAScript);
        const RegexMatcher matcher(pattern);
        for (const std::string& text : texts) {
            EXPECT_EQ(std::regex_match(text, standard), matcher.Match(text))
                << "pattern '" << pattern << "' on '" << text << "'";
        }
    };
    for (const char* pattern : patterns) {
        same(pattern);
    }
    for (const char* pattern : afterLoops) {
        same(pattern);
    }
}

// Where the standard engine is no reference (see the matcher's header): a
// word edge inside a look-ahead as ECMAScript reads it, and the backtracking
// engine's answer (not ECMAScript's) on an empty iteration through a
// look-ahead.
TEST(RegexMatcherTest, WhereTheStandardEngineIsNoReference) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"x(?=\\b)", "x", true},
        {"x(?=\\B)", "x", false},
        {"x(?!\\b)", "x", false},
        {"x(?=\\b)-", "x-", true},
        {"x(?=\\B)y", "xy", true},
        {"(?:(?=\\s)|\\s){2}", " ", false},
        {"(?:(?=(a*))\\1)*b", "ab", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.pattern + "' on '" + c.text + "'");
        EXPECT_EQ(c.match, RegexMatcher(c.pattern).Match(c.text));
    }
}

// Escapes the engine reads otherwise keep the meaning the standard engine
// gives them: the characters themselves, "\B" also at the ends of the text,
// a back-reference of every digit, "\0" as the null character.
TEST(RegexMatcherTest, EscapesKeepTheirMeaning) {
    struct Case {
        std::string pattern;
        std::string text;
        bool match;
    };
    const Case cases[] = {
        {"\\<a\\>", "<a>", true},
        {"\\`x\\'", "`x'", true},
        {"[\\<\\>`']+", "<>`'", true},
        {"\\<", "", false},
        {"\\B", "", true},
        {"\\B-", "-", true},
        {"-\\B", "-", true},
        {"\\Ba", "a", false},
        {"a\\B", "a", false},
        {"a\\Bb", "ab", true},
        {"a\\B-", "a-", false},
        {"()()()()()()()()()()\\10", "", true},
        {"(a)()()()()()()()()()\\10", "a", true},
        {"(a)()()()()()()()()()\\10", "a0", false},
        {"(a)\\1", "aa", true},
        {"(a)\\0", std::string("a\0", 2), true},
        {"(a)\\00", "a" + std::string(1, '\0') + "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.pattern + "'");
        std::string error;
        const std::shared_ptr<RegexMatcher> matcher = RegexMatcher::TryCreate(c.pattern, error);
        ASSERT_NE(nullptr, matcher) << error;
        EXPECT_EQ(c.match, matcher->Match(c.text));
        EXPECT_EQ(std::regex_match(c.text, std::regex(c.pattern)), c.match);
    }
}

// Refused: what the standard engine refuses, what the Perl syntax reads
// otherwise (possessive quantifiers, escapes with a meaning of their own)
// and what it alone accepts (look-behind, inline modifiers, named groups).
TEST(RegexMatcherTest, RefusedConstructs) {
    for (const char* pattern :
         {"(",     "[z-a]",  "a**",      "(?<=a)b",    "(?<!a)b",  "(?i)abc",     "(?<n>a)",
          "(?>a)", "a++",    "a*+",      "a?+",        "a{2}+",    "a+?+",        "\\v",
          "\\e",   "\\h",    "\\Qa\\E",  "\\z",        "\\cJ",     "\\u0041",     "[]a]",
          "[^]a]", "\\p{L}", "[\\D\\S]", "[^a\\S\\W]", "(^a*){2}", "((^a)?b){1,}", "a(?",
          "[[.space.]]", "x(?=^a?)", "(?!(?:^))a"}) {
        SCOPED_TRACE(pattern);
        std::string error;
        EXPECT_EQ(nullptr, RegexMatcher::TryCreate(pattern, error));
        EXPECT_FALSE(error.empty());
        EXPECT_THROW(RegexMatcher{pattern}, std::regex_error);
    }
    std::string error;
    EXPECT_NE(nullptr, RegexMatcher::TryCreate("a+?b*?c??d{1,2}?", error)) << error;
}

// Malformed patterns are refused by the matcher's own reading, each with
// its own reason; the other engines would take several as something else
// (a count without its number as text that never matches).
TEST(RegexMatcherTest, MalformedPatternsTable) {
    struct Case {
        const char* pattern;
        const char* refusal;
    };
    const Case cases[] = {
        {"a{2,1}", "a reversed count (\"{2,1}\")"},
        {"a{,3}", "a count without its number (\"{,\")"},
        {"a{", "a count without its number"},
        {"a{1", "a count without its end (\"{1\")"},
        {"a{1,", "a count without its end"},
        {"a{1,2x}", "a count without its end (\"{1,2x\")"},
        {"{1}", "a quantifier after nothing (\"{\")"},
        {"a|*", "a quantifier after nothing"},
        {"(*)", "a quantifier after nothing"},
        {"^*", "a quantifier after \"^\""},
        {"$*", "a quantifier after \"$\""},
        {"\\b*", "a quantifier after \"\\b\""},
        {"\\B+", "a quantifier after \"\\B\""},
        {"(?=a)*", "a quantifier after a look-ahead"},
        {"(?!a){2}", "a quantifier after a look-ahead"},
        {"[b-a]", "a reversed range in a bracket expression (\"[b-a\")"},
        {"[a--]", "a reversed range"},
        {"[a-\\]]", "a reversed range"},
        {"[a-\xff]", "from a byte below \\x80 to one above or back"},
        {"[\\d-z]", "a class as the start of a range"},
        {"[\\w-a]", "a class as the start of a range"},
        {"[[:alpha:]-z]", "a class as the start of a range"},
        {"[a-\\d]", "a class as the end of a range"},
        {"[a-[:digit:]]", "a class as the end of a range"},
        {"[a-[.z.]]", "a class as the end of a range"},
        {"[x-[=a=]]", "a class as the end of a range"},
        {"[[:foo:]]", "the class name \"foo\" is not known"},
        {"[[:alpha]", "an unfinished \"[:\""},
        {"[[:alpha:]", "an unfinished bracket expression (\"[[:alpha:]\")"},
        {"[a", "an unfinished bracket expression"},
        {"[[.-.]]", "the collating element or equivalence class \"-\""},
        {"[\\1]", "a back-reference in a bracket expression"},
        {"[\\B]", "\\B in a bracket expression"},
        {"(a)\\2", "a back-reference to group 2, which does not exist before it"},
        {"\\1(a)", "a back-reference to group 1, which does not exist before it"},
        {"\\8", "a back-reference to group 8, which does not exist"},
        {"(a\\1)", "a back-reference to group 1 inside that group"},
        {"\\x4", "\\x without two hexadecimal digits (\"\\x4\")"},
        {"\\x", "\\x without two hexadecimal digits"},
        {"[\\x4g]", "\\x without two hexadecimal digits"},
        {"a\\", "a pattern ending in a backslash"},
        {"(a", "a \"(\" without its \")\""},
        {"a)", "a \")\" without its \"(\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string error;
        EXPECT_EQ(nullptr, RegexMatcher::TryCreate(c.pattern, error));
        EXPECT_NE(std::string::npos, error.find(c.refusal)) << error;
        EXPECT_THROW(RegexMatcher{c.pattern}, std::regex_error);
        EXPECT_THROW(std::regex{c.pattern}, std::regex_error);
    }
    // Their well-formed neighbours are taken and read as the standard
    // engine reads them.
    for (const char* pattern : {"a{1,1}", "a{1,}", "[a-a]", "[a-]", "[-a]", "[--a]", "[!--]", "[\\w-]",
                                "[a-b-c]", "[\\n-a]", "[\\]-a]", "[[.a.]-z]", "[[:Alpha:]]", "(a)(\\1)",
                                "(?=(a))\\1", "(a)|\\1", "(?:)*", "a}", "]", "\\x41", "[\\0-\\x00]"}) {
        SCOPED_TRACE(pattern);
        std::string error;
        const std::shared_ptr<RegexMatcher> matcher = RegexMatcher::TryCreate(pattern, error);
        ASSERT_NE(nullptr, matcher) << error;
        const std::regex standard(pattern);
        const std::vector<std::string> texts = {"", "a", "aa", "-", "b", "]", "}", "a}", "A", "\n", std::string(1, '\0')};
        for (const std::string& text : texts) {
            EXPECT_EQ(std::regex_match(text, standard), matcher->Match(text)) << "on '" << text << "'";
        }
    }
}

// Patterns are bounded before any engine sees them: the largest accepted
// and one past each bound, and the sizes that once ended the process or
// took seconds to compile.
TEST(RegexMatcherTest, BoundsTable) {
    const auto nested = [](size_t depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); };
    const auto times = [](const std::string& part, size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            out += part;
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string pattern;
        const char* refusal;  // null: taken, and matches text
        std::string text;
    };
    const Case cases[] = {
        {"longest", std::string(1024, 'a'), nullptr, std::string(1024, 'a')},
        {"one too long", std::string(1025, 'a'), "more than 1024 characters", ""},
        {"150 000 letters", std::string(150000, 'a'), "more than 1024 characters", ""},
        {"deepest groups", nested(32), nullptr, "a"},
        {"deepest groups of both kinds", "(?:(?:" + nested(30) + "))", nullptr, "a"},
        {"groups one too deep", nested(33), "nested more than 32 deep", ""},
        {"20 000 nested groups", std::string(20000, '('), "more than 1024 characters", ""},
        {"200 groups side by side", times("(a)", 200), nullptr, std::string(200, 'a')},
        {"nine-digit count", "a{000000003}", nullptr, "aaa"},
        {"nine-digit range", "a{000000001,000000003}", nullptr, "aa"},
        {"ten-digit count", "a{0000000003}", "0000000003 has more than 9 digits", ""},
        {"ten-digit upper bound", "a{1,0000000003}", "0000000003 has more than 9 digits", ""},
        {"twenty-digit count", "a{99999999999999999999}", "has more than 9 digits", ""},
        {"nine digits after a backslash", "(a)\\000000001", nullptr, "a" + std::string(1, '\0') + "00000001"},
        {"ten-digit back-reference", "(a)\\0000000001", "0000000001 has more than 9 digits", ""},
        {"back-reference past 2^64", "(a)\\18446744073709551616", "has more than 9 digits", ""},
        {"long literal digits", "x12345678901234567890", nullptr, "x12345678901234567890"},
        // Counts: each at most 1000, and so is their product over one atom.
        {"largest count", "a{1000}", nullptr, std::string(1000, 'a')},
        {"count one too large", "a{1001}", "a count above 1000 (\"{1001}\")", ""},
        {"largest upper bound", "a{0,1000}", nullptr, std::string(999, 'a')},
        {"upper bound one too large", "a{0,1001}", "a count above 1000", ""},
        {"lower bound one too large", "a{1001,}", "a count above 1000", ""},
        {"count once accepted", "a{30000}", "a count above 1000", ""},
        {"nested product at the bound", "(?:(?:a{10}){10}){10}", nullptr, std::string(1000, 'a')},
        {"nested product one past", "(?:(?:a{10}){10}){10}a{2}(?:a{1001}|b)", "a count above 1000", ""},
        {"nested product 1001", "(?:a{7}){143}", "1001 times (more than 1000)", ""},
        {"product through an open range", "(?:a{10,}){100}", nullptr, std::string(1000, 'a')},
        {"product through an open range one past", "(?:a{11,}){91}", "1001 times", ""},
        {"inner product counts, not the sum", "(?:a{1000}|b{1000}){1}c{1000}", nullptr,
         std::string(1000, 'b') + std::string(1000, 'c')},
        // What the counts expand the pattern to.
        {"largest expansion", "(?:abcde){1000}", nullptr, times("abcde", 1000)},
        {"expansion one past", "(?:abcde){1000}f", "expand it to more than 5000", ""},
        {"largest expansion of classes", "\\w{1000}.{250}", nullptr, std::string(1250, 'a')},
        {"expansion of classes one past", "\\w{1000}.{250}a", "expand it to more than 5000", ""},
        {"bracket by its length", "[a-z]{1000}", nullptr, std::string(1000, 'q')},
        {"bracket by its length one past", "[a-z]{1000}a", "expand it to more than 5000", ""},
        // A copy of what matches only the empty text costs the standard
        // compiler far more, and a run of them more again.
        {"most empty copies", "(?:(?:){1}){78}a", nullptr, "a"},
        {"one empty copy more", "(?:(?:){1}){79}a", "expand it to more than 5000", ""},
        {"1 000 empty copies", "(?:(?:){1}){1000}a", "expand it to more than 5000", ""},
        {"1 000 copies of a count of zero", "(?:a{0}){1000}", "expand it to more than 5000", ""},
        {"most copies of a count of zero", "(?:a{0}){78}", nullptr, ""},
        // Places live at once: after a loop, or where counts let an atom
        // start at many offsets (paid for from a read's budget).
        {"many live places", ".*" + std::string(300, 'a') + ".*", nullptr, "x" + std::string(300, 'a')},
        {"a count after a loop", "[ab]*a[ab]{999}", nullptr, "a" + std::string(999, 'b')},
        {"varying counts", "(?:a{1,2}){400}", nullptr, std::string(600, 'a')},
        {"a long run of characters counts only where it overlaps itself",
         ".*" + times("Connection reset by peer; ", 3) + ".*", nullptr, times("Connection reset by peer; ", 3)},
        // The standard engine builds a table per class written.
        {"most classes", times("\\w", 145), nullptr, std::string(145, 'a')},
        {"one class too many", times("\\w", 146), "compile cost 10056", ""},
        // The backtracking engine's patterns: bounded by their work instead.
        {"long pattern with a back-reference", "(a)\\1" + std::string(1000, 'b'), nullptr,
         "aa" + std::string(1000, 'b')},
        {"look-ahead with many dots", "(?=a)" + std::string(1000, '.'), nullptr, std::string(1000, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::shared_ptr<RegexMatcher> matcher = RegexMatcher::TryCreate(c.pattern, error);
        if (c.refusal == nullptr) {
            ASSERT_NE(nullptr, matcher) << error;
            EXPECT_TRUE(matcher->Match(c.text));
            // The standard engine backtracks, exponentially on some counts.
            if (c.text.size() <= 64) {
                EXPECT_EQ(std::regex_match(c.text, std::regex(c.pattern)), matcher->Match(c.text));
            }
            EXPECT_LE(matcher->GetCompileCost() - matcher->GetMatchCost(), RegexMatcher::MAX_COMPILE_COST);
        } else {
            EXPECT_EQ(nullptr, matcher);
            EXPECT_NE(std::string::npos, error.find(c.refusal)) << error;
            EXPECT_THROW(RegexMatcher{c.pattern}, std::regex_error);
        }
    }
    // A number within the bound reaches the engines, which refuse it for
    // their own reasons.
    std::string error;
    EXPECT_EQ(nullptr, RegexMatcher::TryCreate("(a)\\999999999", error));
    EXPECT_EQ(std::string::npos, error.find("digits")) << error;

    // The other grammars are bounded too, as the backtracking engine's.
    namespace rc = std::regex_constants;
    EXPECT_NO_THROW(RegexMatcher(std::string(64, 'a'), rc::extended));
    EXPECT_THROW(RegexMatcher(std::string(65, 'a'), rc::extended), std::regex_error);
    EXPECT_NO_THROW(RegexMatcher("a\\{000000002\\}", rc::basic));
    EXPECT_THROW(RegexMatcher("a\\{0000000002\\}", rc::basic), std::regex_error);
    EXPECT_NO_THROW(RegexMatcher("(a{10}){100}", rc::extended));
    EXPECT_THROW(RegexMatcher("(a{10}){101}", rc::extended), std::regex_error);
}

// Back-references and look-ahead need the backtracking engine; everything
// else is matched in linear time.
TEST(RegexMatcherTest, EachPatternOnItsEngine) {
    for (const char* pattern : {".*Error.*", "(Net|Http).*", "(\\w+ ?)+: .*", "(a*)*b", "\\B", "(?:ab)+", "",
                                "[ab]*a[ab]{999}"}) {
        EXPECT_TRUE(RegexMatcher(pattern).IsLinear()) << pattern;
    }
    for (const char* pattern : {"(a)\\1", "(?=a).", "(?!b).", "x|(?:(?=y))"}) {
        EXPECT_FALSE(RegexMatcher(pattern).IsLinear()) << pattern;
    }
    namespace rc = std::regex_constants;
    EXPECT_FALSE(RegexMatcher("a+", rc::ECMAScript | rc::icase).IsLinear());
    EXPECT_TRUE(RegexMatcher("a+", rc::ECMAScript).IsLinear());
}

// Each pattern is paid for from the budget before anything is compiled; one
// the budget cannot pay for is refused and takes nothing.
TEST(RegexMatcherTest, CompileBudgetPaysForEachPattern) {
    const std::string pattern = "\\w{1000}";  // 4000 + 64 + 128
    const size_t cost = RegexMatcher(pattern).GetCompileCost();
    EXPECT_EQ(4192u, cost);
    zub::RegexCompileBudget budget(2 * cost);
    std::string error;
    EXPECT_NE(nullptr, RegexMatcher::TryCreate(pattern, error, &budget)) << error;
    EXPECT_EQ(cost, budget.GetRemaining());
    EXPECT_NE(nullptr, RegexMatcher::TryCreate(pattern, error, &budget)) << error;
    EXPECT_EQ(0u, budget.GetRemaining());
    EXPECT_EQ(nullptr, RegexMatcher::TryCreate("a", error, &budget));
    EXPECT_NE(std::string::npos, error.find("budget of this configuration is spent (0 left")) << error;
    // The empty pattern compiles nothing.
    EXPECT_NE(nullptr, RegexMatcher::TryCreate("", error, &budget));
}

using patternshapes::Counting;
using patternshapes::WordList;

// Reads patterns with one read's budget: how many it took before the first
// refusal, and that refusal.
size_t ReadAll(const std::vector<std::string>& patterns, std::string& error) {
    zub::RegexCompileBudget budget;
    size_t read = 0;
    for (const std::string& pattern : patterns) {
        if (!RegexMatcher::TryCreate(pattern, error, &budget)) {
            break;
        }
        ++read;
    }
    return read;
}

// The configurations users write fit one read's budget, whatever their
// width; live places that record much of the text pay by the place.
TEST(RegexMatcherTest, OrdinaryConfigurationsFitOneRead) {
    std::vector<std::string> ordinary;
    for (size_t i = 0; i < 6; ++i) {
        const std::string tag = std::to_string(i);
        for (const std::string& pattern :
             {".*timeout" + tag + ".*", "(\\w+ ?)+: .*" + tag, ".*\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b.*" + tag,
              ".*id=[0-9a-f]{8}.*" + tag, ".*(?:error|warning|fatal|failed|timeout|refused|denied|lost|closed|reset)" +
                                              tag + ".*"}) {
            ordinary.push_back(pattern);
        }
    }
    std::vector<std::string> wordLists;
    for (size_t i = 0; i < 20; ++i) {
        wordLists.push_back(WordList(10) + std::to_string(i));
    }
    std::string dots;
    for (int i = 0; i < 20; ++i) {
        dots += ".*x";
    }
    const std::vector<std::vector<std::string>> configurations = {
        ordinary, wordLists, {WordList(36)}, {WordList(100)}, {dots + ".*"},
    };
    for (const auto& patterns : configurations) {
        SCOPED_TRACE(patterns.front() + " and " + std::to_string(patterns.size() - 1) + " more");
        std::string error;
        EXPECT_EQ(patterns.size(), ReadAll(patterns, error)) << error;
    }
    // Word lists after a loop are wide, but their live places stay few
    // subsets; a count after a loop keeps as many atoms of history as it
    // counts, unless a key it cannot match comes before it.
    EXPECT_GE(RegexMatcher(WordList(100)).GetWidth(), 200u);
    EXPECT_LT(RegexMatcher(WordList(100)).GetHistory(), RegexMatcher::HISTORY_ATOMS);
    EXPECT_EQ(16u, RegexMatcher(Counting(16)).GetHistory());
    EXPECT_LT(RegexMatcher(".*id=[0-9a-f]{8}.*").GetHistory(), RegexMatcher::HISTORY_ATOMS);
    EXPECT_EQ(8u, RegexMatcher(".*d[0-9a-f]{8}.*").GetHistory());
    const RegexMatcher matcher(WordList(100));
    EXPECT_TRUE(matcher.Match("x w1099 y"));
    EXPECT_FALSE(matcher.Match("x w1100 y"));
}

// How many criteria of one shape one read's budget takes, as numbers: the
// wide shapes up to the widest one taken, a shape on each side of each
// threshold of the match charge (its history, its width, a key the count
// cannot match), a backtracking one, and the masks of ids, tokens and
// secrets that negative criteria hold. One more is refused, saying what is
// left.
TEST(RegexMatcherTest, OneReadTakesAsManyAsTheChargeAllows) {
    std::string dots;
    for (int i = 0; i < 20; ++i) {
        dots += ".*x";
    }
    const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
    struct Case {
        const char* name;
        std::string pattern;
        size_t most;
        bool matchWork;  // the refusal names a match charge
    };
    const Case cases[] = {
        {"count after a loop k=16", Counting(16), 13, true},
        {"k=40", Counting(40), 5, true},
        {"k=80", Counting(80), 2, true},
        {"the widest count taken", Counting(246), 1, true},
        {"one wider", Counting(247), 0, true},
        {"36 words", WordList(36), 47, true},
        {"100 words", WordList(100), 18, true},
        {".*x x20", dots, 47, true},
        {"narrow count of most engine memory", "[a-b]*a[a-b]{12}c", 31, true},
        {"history 7", "[a-b]*a[a-b]{7}c", 671, false},
        {"history 8", "[a-b]*a[a-b]{8}c", 42, true},
        {"width 15", ".*a{9}.*", 1379, false},
        {"width 16", ".*a{10}.*", 211, true},
        {"a key outside the count", ".*g[0-9a-f]{8}.*", 754, false},
        {"a key inside the count", ".*f[0-9a-f]{8}.*", 21, true},
        {"a class key inside the count", ".*[a-z][0-9a-f]{8}.*", 20, true},
        {"the key in the count's class", ".*=[=0-9a-f]{8}.*", 15, true},
        {"an optional key", ".*=?[0-9a-f]{8}.*", 21, true},
        {"a key repeated no times", ".*[=]{0}[0-9a-f]{8}.*", 21, true},
        {"a class key outside the count", ".*[=:][0-9a-f]{8}.*", 602, false},
        {"alternative keys outside the count", ".*(?:=|:)[0-9a-f]{8}.*", 751, false},
        {"an id mask", ".*id=[0-9a-f]{8}.*", 749, false},
        {"a user number", ".*user=[0-9]{17}.*", 689, false},
        {"a session id", ".*session [0-9a-f]{16}.*", 595, false},
        {"a UUID", ".*request " + uuid + ".*", 276, false},
        {"a 64-hex secret", ".*k=[0-9a-f]{64}.*", 280, false},
        {"a 64-hex count after a hex key", ".*d[0-9a-f]{64}.*", 3, true},
        {"a back-reference", "(a)\\1x", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(c.most, ReadAll(std::vector<std::string>(c.most + 1, c.pattern), error));
        EXPECT_NE(std::string::npos, error.find("left, the pattern costs")) << error;
        EXPECT_EQ(c.matchWork, error.find("of it for its match work") != std::string::npos) << error;
    }
    // The sixteen hex digits as keys of a 64-hex count in one read.
    std::vector<std::string> keyed;
    for (const char key : std::string("0123456789abcdef")) {
        keyed.push_back(std::string(".*") + key + "[0-9a-f]{64}.*");
    }
    std::string error;
    EXPECT_EQ(3u, ReadAll(keyed, error));
    EXPECT_NE(std::string::npos, error.find("(35861 left, the pattern costs 54713")) << error;

    // A pattern that ignores case compares its keys after folding.
    zub::pattern::WalkedPattern exact;
    zub::pattern::WalkedPattern folded;
    ASSERT_EQ("", zub::pattern::WalkPattern(".*A[0-9a-f]{8}.*", exact));
    ASSERT_EQ("", zub::pattern::WalkPattern(".*A[0-9a-f]{8}.*", folded, true));
    EXPECT_LT(exact.history, RegexMatcher::HISTORY_ATOMS);
    EXPECT_EQ(8u, folded.history);
}

// Ordinary patterns on the linear engine are simply matched: one long line
// of words changes nothing for the next texts.
TEST(RegexMatcherTest, LinearPatternsMatchEveryTextOnItsOwn) {
    std::string words;
    while (words.size() < 4000) {
        words += "word ";
    }
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"(\\w+ ?)+: .*", "Zub Pb: done"},
        {"(\\w+\\s?)*!", "hello world!"},
        {"(.*,)*z", "a,z"},
        {"(a*)*b", "aab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const RegexMatcher matcher(c.pattern);
        for (int i = 0; i < 2; ++i) {
            bool limitHit = false;
            EXPECT_FALSE(matcher.Match(words + std::string(4000, 'a'), &limitHit));
            EXPECT_FALSE(limitHit);
            EXPECT_TRUE(matcher.Match(c.text, &limitHit));
            EXPECT_FALSE(limitHit);
        }
        EXPECT_EQ(4u, matcher.GetEngineRuns());
    }
}

// The backtracking engine's slowest shapes on the longest line: each match
// stops at the bound on its steps, whatever the text's length.
TEST(RegexMatcherTest, BacktrackingWorkIsBoundedPerMatch) {
    std::string words;
    while (words.size() + 5 <= 4095) {
        words += "word ";
    }
    words.resize(4095, 'w');
    struct Case {
        const char* pattern;
        std::string text;
    };
    const Case cases[] = {
        {"(.*)(.*)(.*)\\3\\2\\1x", std::string(4095, 'a')},
        {"(.*) (.*) \\2 \\1", words},
        {"(a|aa)*\\1b", std::string(4095, 'a')},
        {"(a+)+\\1b", std::string(4095, 'a')},
        {"(a*)*\\1b", std::string(4095, 'a')},
        {"(?=a*)(a*)*b", std::string(4095, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const RegexMatcher matcher(c.pattern);
        ASSERT_FALSE(matcher.IsLinear());
        bool limitHit = false;
        EXPECT_FALSE(matcher.Match(c.text, &limitHit));
        EXPECT_LE(matcher.GetEngineSteps(), RegexMatcher::MAX_BACKTRACKING_STEPS + 1);
        // The same text again is not run.
        EXPECT_FALSE(matcher.Match(c.text, &limitHit));
        EXPECT_TRUE(limitHit);
        EXPECT_EQ(1u, matcher.GetEngineRuns());
    }
}

// After a give-up, texts at least half as long are given up without
// running; shorter ones still run, and each give-up halves the length
// again: 300 lines from 4 095 characters down by one cost one match's
// bound, and every length down to a single character a few more.
TEST(RegexMatcherTest, BacktrackingGivesUpFromHalfTheLengthGivenUp) {
    const RegexMatcher matcher("(a|aa)*\\1b");
    size_t givenUp = 0;
    for (size_t length = 4095; length > 4095 - 300; --length) {
        bool limitHit = false;
        EXPECT_FALSE(matcher.Match(std::string(length, 'a'), &limitHit));
        givenUp += limitHit ? 1 : 0;
    }
    EXPECT_EQ(300u, givenUp);
    EXPECT_EQ(1u, matcher.GetEngineRuns());
    EXPECT_LE(matcher.GetEngineSteps(), RegexMatcher::MAX_BACKTRACKING_STEPS + 1);

    for (size_t length = 4095 - 300; length > 0; --length) {
        matcher.Match(std::string(length, 'a'));
    }
    // At most one give-up per halving of the length.
    EXPECT_LE(matcher.GetEngineSteps(), 13 * (RegexMatcher::MAX_BACKTRACKING_STEPS + 1));
    // A text short enough still runs, and matches.
    const RegexMatcher fresh("(a|aa)*\\1b");
    EXPECT_FALSE(fresh.Match(std::string(4000, 'a')));
    EXPECT_TRUE(fresh.Match("aab"));
    EXPECT_FALSE(fresh.Match(std::string(2000, 'a') + "b"));
    EXPECT_EQ(2u, fresh.GetEngineRuns());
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
// quickly on a small stack (the dispatch thread's may be 512 KiB): on the
// backtracking engine no match, reported through limitHit.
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
        {"(a*)*b", std::string(4095, 'a'), false, false},
        {"(?=a)(a*)*b", std::string(30, 'a'), false, true},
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
    ASSERT_EQ(8u, run.results.size());
    for (size_t i = 0; i < run.count; ++i) {
        SCOPED_TRACE(cases[i].pattern);
        EXPECT_EQ(cases[i].match ? 'M' : '-', run.results[2 * i]);
        EXPECT_EQ(cases[i].limitHit ? 'L' : '-', run.results[2 * i + 1]);
        EXPECT_LT(cases[i].seconds, LIMIT_SECONDS);
    }
}

}  // namespace
