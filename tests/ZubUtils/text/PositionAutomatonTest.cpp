#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "ZubUtils/text/PositionAutomaton.h"

namespace {

using zub::PositionAutomaton;

constexpr size_t kPlenty = size_t{1} << 24;

std::unique_ptr<re2::RE2> LinearEngine(const std::string& pattern) {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_never_capture(true);
    options.set_log_errors(false);
    return std::make_unique<re2::RE2>(pattern, options);
}

// Every text up to length over the alphabet: word characters, others, a
// line feed and a byte above 0x7F among them.
std::vector<std::string> AllTexts(const std::string& alphabet, size_t length) {
    std::vector<std::string> texts = {""};
    for (size_t start = 0, end = 1; length > 0; --length) {
        for (size_t i = start; i < end; ++i) {
            for (const char c : alphabet) {
                texts.push_back(texts[i] + c);
            }
        }
        start = end;
        end = texts.size();
    }
    return texts;
}

// The spellings the matcher's walk writes for the linear engine, read as
// that engine reads them, on every short text: classes and escapes, merged
// and unmerged alternatives, counts, nullable loops, and assertions
// anywhere, repeated or contradictory.
TEST(PositionAutomatonTest, SameAnswersAsTheLinearEngineOnEveryShortText) {
    const char* const patterns[] = {
        "a",
        "ab|ba",
        "(?:a|b)*a(?:a|b){2}",
        "[^\\n\\r]*a[^\\n\\r]*",
        "(?:a|-|\\xe9)+",
        "[a-b\\x2d]{1,3}",
        "[^a]{2,}",
        "a{0}b?",
        "a{2,}?",
        "(?:a*)*b*",
        "(?:)*|a",
        "(?:a|)(?:|b)",
        "\\w+\\W\\d*\\D?",
        "[\\w-]+",
        "[\\d-z]",
        "[[:alpha:][:space:]]*",
        "[[:punct:]]|[[:xdigit:]]{2}",
        "\\x09-\\x0d\\x20|[\\x00-\\x08\\x0e-\\x1f\\x21-\\xff]",
        "\\bab\\b",
        "[^\\n\\r]*\\ba\\b[^\\n\\r]*",
        "a\\Bb|\\B-\\B",
        "\\B",
        "\\b",
        "(?:\\b|a)+",
        "(?:a\\b|-)*b",
        "a\\b\\Bb",
        "\\b\\B",
        "^a|b$",
        "a^b",
        "a$b",
        "(?:^a|b)*",
        "(?:x|^a)*b",
        "^*a$*",
        "(?:\\b^a)+",
        "$^",
        "^$",
        "(?:a{2}\\b){1,2}[^a]?",
        "a{1}\\x7b",
        "\\x7b2",
        "a{,2}",
        "a{02}",
        "^{00}",
        "a{2}b]",
    };
    const std::vector<std::string> texts = AllTexts("ab -\n\xe9", 5);
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        const std::unique_ptr<re2::RE2> linear = LinearEngine(pattern);
        ASSERT_TRUE(linear->ok()) << linear->error();
        const std::unique_ptr<PositionAutomaton> automaton = PositionAutomaton::Build(pattern, kPlenty);
        ASSERT_NE(nullptr, automaton);
        for (const std::string& text : texts) {
            ASSERT_EQ(re2::RE2::FullMatch(text, *linear), automaton->Match(text)) << "on '" << text << "'";
        }
    }
}

// What it does not read the way the linear engine does is left to it.
TEST(PositionAutomatonTest, LeavesWhatItDoesNotReadToTheLinearEngine) {
    for (const char* pattern :
         {"(?=a)", "(a)\\1", "\\s", "[\\s]", "[\\q]", "\\q", "a**", "a{2}{3}", "*a", "(?i)a", "(?P<n>a)", "\\pL",
          ".", "[[:nothing:]]", "[[:^alpha:]]", "a{2,1}", "[b-a]", "(a", "a)", "[a", "\\x4", "a{1001}",
          "\\z", "\\A", "\\1", "[\\1]", "\\Q*\\E"}) {
        EXPECT_EQ(nullptr, PositionAutomaton::Build(pattern, kPlenty)) << pattern;
    }
}

std::string Times(const std::string& part, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += part;
    }
    return out;
}

// Its bounds at their own scale: positions, work per byte and memory, each
// at its largest and one past it. The widest shapes do a few words a byte:
// a loop by a mask, a run by a shift, a position split at a word edge by a
// second shift, the end of a list of words by one test.
TEST(PositionAutomatonTest, BoundsTable) {
    struct Case {
        const char* name;
        std::string pattern;
        bool built;
    };
    // 1 023 positions and the start, read by shifts alone.
    const auto run = [](size_t count) {
        return Times("[ab]{1000}", count / 1000) + "[ab]{" + std::to_string(count % 1000) + "}";
    };
    const size_t most = PositionAutomaton::MAX_POSITIONS - 1;
    // Loops that each need a table (eight words of positions): 30 fill the
    // work bound, 31 pass it.
    const auto loops = [](size_t count) { return Times("(?:ab)*c{14}", count); };
    static_assert(PositionAutomaton::MAX_WORK == 256, "loops(30) does 8 x (30 + 2) words");
    // Words that each end where the list does: one test for them all.
    std::string words;
    for (size_t i = 0; i < 37; ++i) {
        words += std::string(i == 0 ? "" : "|") + "w" + std::to_string(1000 + i);
    }
    const Case cases[] = {
        {"most positions", run(most), true},
        {"one position more", run(most + 1), false},
        {"most work", loops(30), true},
        {"one table of work more", loops(31), false},
        {"empty groups, 10 000 copies", "(?:(?:){100}){100}a", true},
        {"empty groups, 40 000 copies", "(?:(?:){200}){200}a", false},
        {"history both ways", "(?:a|b)*a(?:a|b){19}b(?:a|b)*", true},
        {"37 words", "[^\\n\\r]*(?:" + words + ")[^\\n\\r]*", true},
        {"a split at each word edge", "(?:x\\b[^a]{12}){20}", true},
        {"nested optional copies", "(?:x{26}){2,30}a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<PositionAutomaton> automaton = PositionAutomaton::Build(c.pattern, kPlenty);
        ASSERT_EQ(c.built, automaton != nullptr);
        if (automaton) {
            EXPECT_LE(automaton->GetPositions(), PositionAutomaton::MAX_POSITIONS);
            EXPECT_LE(automaton->GetWork(), PositionAutomaton::MAX_WORK);
        }
    }
    EXPECT_EQ(PositionAutomaton::MAX_WORK, PositionAutomaton::Build(loops(30), kPlenty)->GetWork());
    EXPECT_LE(PositionAutomaton::Build("(?:x\\b[^a]{12}){20}", kPlenty)->GetWork(), 3 * 5u);
    // Each optional copy is entered only from the one before it; the ends
    // of all lead on through one test.
    EXPECT_LE(PositionAutomaton::Build("(?:x{26}){2,30}a", kPlenty)->GetWork(), 4 * 13u);
    EXPECT_LE(PositionAutomaton::Build("(?:a|b)*a(?:a|b){19}b(?:a|b)*", kPlenty)->GetWork(), 4u);
    EXPECT_LE(PositionAutomaton::Build("[^\\n\\r]*(?:" + words + ")[^\\n\\r]*", kPlenty)->GetWork(), 20u);

    const std::string pattern = "[^\\n\\r]*(?:error|warning|fatal)[^\\n\\r]*";
    const size_t memory = PositionAutomaton::Build(pattern, kPlenty)->GetMemory();
    EXPECT_NE(nullptr, PositionAutomaton::Build(pattern, memory));
    EXPECT_EQ(nullptr, PositionAutomaton::Build(pattern, memory - 1));
}

}  // namespace
