#include "ZubUtils/logging/LoggingFilter.h"

#include <string>

#include <gtest/gtest.h>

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
    EXPECT_FALSE(filter.AddCriteria("ok", "[", false));
    EXPECT_TRUE(filter.IsEmpty());

    error.clear();
    EXPECT_FALSE(zub::LoggingFilterCriteria::Create("a", "(", error).has_value());
    EXPECT_FALSE(error.empty());
    auto criteria = zub::LoggingFilterCriteria::Create("a", "", error);
    ASSERT_TRUE(criteria.has_value());
    EXPECT_TRUE(criteria->MatchesAnyMessage());
    EXPECT_TRUE(criteria->Match("a", "whatever"));
}

}  // namespace
