/*
 * Checks how a logging filter stores positive and negative criteria, matches class names and
 * messages against them, and refuses patterns that don't compile. The last test gives the filter a
 * logger on a recording root, so that the warning about a match given up can be counted.
 */
#include "ZubUtils/logging/LoggingFilter.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/ContextLogger.h"
#include "tests/support/RecordingLoggerRoot.h"

namespace {

using zub::LoggingFilter;

TEST(LoggingFilterTest, CriteriaTextsAndMatching) {
    LoggingFilter filter;
    EXPECT_TRUE(filter.IsEmpty());
    EXPECT_TRUE(filter.AddPositiveCriteria("Net.*", ""));
    EXPECT_TRUE(filter.AddPositiveCriteria("Net.*", ""));  // duplicate: kept once
    EXPECT_TRUE(filter.AddCriteria("Db", "slow .*", true));
    EXPECT_FALSE(filter.IsPositiveEmpty());
    EXPECT_TRUE(filter.AddNegativeCriteria("Noisy", ""));
    EXPECT_EQ(2u, filter.GetPositiveFilteringCriteriaList().GetSize());
    EXPECT_EQ(1u, filter.GetNegativeFilteringCriteriaList().GetSize());
    // The texts follow the order of adding, and the repeated "Net.*" shows up once.
    EXPECT_EQ(
        "positive:(classNameMatcher:(Net.*),messageContentMatcher:(),"
        "classNameMatcher:(Db),messageContentMatcher:(slow .*)),"
        "negative:(classNameMatcher:(Noisy),messageContentMatcher:())",
        filter.ToString());

    EXPECT_TRUE(filter.MatchPositive("NetSocket", "anything"));
    EXPECT_TRUE(filter.MatchPositive("Db", "slow query"));
    EXPECT_FALSE(filter.MatchPositive("Db", "a slow query"));  // whole-text match
    EXPECT_FALSE(filter.MatchPositive("DbPool", "slow query"));
    EXPECT_TRUE(filter.MatchNegative("Noisy", "x"));
    EXPECT_FALSE(filter.MatchNegative("NoisyToo", "x"));
    EXPECT_EQ("positive:(),negative:()", LoggingFilter().ToString());
}

TEST(LoggingFilterTest, RefusedPatternAddsNothing) {
    LoggingFilter filter;
    std::string error;
    EXPECT_FALSE(filter.AddCriteria("(", "", true, error));
    EXPECT_FALSE(error.empty());
    // The class name pattern is fine and the message pattern is not. The criterion is refused as a
    // whole, so the filter stays empty.
    EXPECT_FALSE(filter.AddCriteria("ok", "[", false));
    EXPECT_TRUE(filter.IsEmpty());

    // Cleared so that the check after Create proves that this call wrote a message.
    error.clear();
    EXPECT_FALSE(zub::LoggingFilterCriteria::Create("a", "(", error).has_value());
    EXPECT_FALSE(error.empty());
    auto criteria = zub::LoggingFilterCriteria::Create("a", "", error);
    ASSERT_TRUE(criteria.has_value());
    EXPECT_TRUE(criteria->MatchesAnyMessage());
    EXPECT_TRUE(criteria->Match("a", "whatever"));
}

// A match given up at the engine's limit is no match, for either list, and
// the filter says so once, not once per entry.
TEST(LoggingFilterTest, MatchPastTheLimitIsNoMatchWithOneWarning) {
    const auto root = std::make_shared<testsupport::RecordingLoggerRoot>();
    LoggingFilter filter(std::make_shared<zub::ContextLogger>("LoggingFilter", root));
    // Against thirty a's without a b, the nested stars can split the text in exponentially many
    // ways, which runs into the limit. The next pattern does the same for the positive list.
    ASSERT_TRUE(filter.AddNegativeCriteria("", "(?=a)(a*)*b"));
    ASSERT_TRUE(filter.AddPositiveCriteria("", "(?=x)(x*)*y"));
    // On the linear engine: never given up.
    ASSERT_TRUE(filter.AddNegativeCriteria("", "(\\w+ ?)+: .*"));
    const std::string line(30, 'a');
    // Three rounds over two lists give up six times, yet one warning is expected below.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(filter.MatchNegative("C", line));
        EXPECT_FALSE(filter.MatchPositive("C", std::string(30, 'x')));
    }
    // Shorter texts still run; the long line of words did not stop the
    // ordinary criterion.
    std::string words;
    // Stops at 800 repeats, 4000 characters without a colon, so the third pattern can't match.
    while (words.size() < 4000) {
        words += "word ";
    }
    EXPECT_FALSE(filter.MatchNegative("C", words));
    // The criterion that was given up on is still in use: "aab" starts with a and ends in b, so it
    // matches quickly.
    EXPECT_TRUE(filter.MatchNegative("C", "aab"));
    EXPECT_TRUE(filter.MatchNegative("C", "Zub Pb: done"));
    const std::vector<std::string> warnings = root->GetTexts(zub::LogLevel::WARNING);
    ASSERT_EQ(1u, warnings.size()) << ::testing::PrintToString(root->GetTexts());
    // The warning names the negative criterion because MatchNegative runs first in the loop.
    EXPECT_NE(std::string::npos, warnings[0].find("messageContentMatcher:((?=a)(a*)*b)")) << warnings[0];
}

}  // namespace
