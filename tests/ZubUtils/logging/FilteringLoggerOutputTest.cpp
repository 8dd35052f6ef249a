/*
 * Checks how a FilteringLoggerOutput decides which entries reach the output it wraps. An entry
 * that matches a negative criterion is stopped; otherwise one that matches a positive criterion
 * passes whatever its level, and the rest pass if they meet the inner output's level. The tests
 * also cover the level the wrapper reports to its callers and the signature text it builds around
 * the signature of its inner output.
 */
#include "ZubUtils/logging/outputs/FilteringLoggerOutput.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"
#include "ZubUtils/logging/outputs/ThrottlingLoggerOutput.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/CaptureLoggerOutput.h"

namespace {

using testsupport::CaptureLoggerOutput;
using zub::FilteringLoggerOutput;
using zub::LogLevel;

TEST(FilteringLoggerOutputTest, CriteriaDecideWhatPasses) {
    auto filter = std::make_shared<zub::LoggingFilter>();
    // An empty message pattern stands for any message, so this criterion covers the whole class
    // "Net". Patterns must match the full text: "NetSocket" is not covered.
    ASSERT_TRUE(filter->AddPositiveCriteria("Net", ""));
    ASSERT_TRUE(filter->AddNegativeCriteria("Noisy\\..*", ""));
    // "Db" is given both a positive and a negative criterion, so the cases can show which one wins
    // when an entry matches both.
    ASSERT_TRUE(filter->AddPositiveCriteria("Db", ".*"));
    ASSERT_TRUE(filter->AddNegativeCriteria("Db", "secret .*"));
    // The inner level of INFO is what decides for entries that no criterion matches.
    auto inner = std::make_shared<CaptureLoggerOutput>(LogLevel::INFO, "Capture");
    FilteringLoggerOutput output(inner, filter);
    zub::LoggingCoreDefinition definition("app", "1.0", "host", "id");

    struct Case {
        const char* className;
        const char* message;
        LogLevel level;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"Other", "hello", LogLevel::INFO, true},    // at the inner level, no criterion
        {"Other", "hello", LogLevel::DEBUG, false},  // below it, no positive criterion
        {"Net", "x", LogLevel::TRACE, true},         // positive, whole class name
        {"NetSocket", "x", LogLevel::DEBUG, false},  // "Net" does not match a longer name
        {"Net", "x", LogLevel::ERROR, true},
        {"Noisy.Sub", "x", LogLevel::FATAL, false},  // negative with any message
        {"Noisy.Sub.Deep", "", LogLevel::INFO, false},
        {"NoisyOther", "x", LogLevel::INFO, true},     // the prefix needs its dot
        {"Db", "secret key", LogLevel::ERROR, false},  // negative beats positive
        {"Db", "secret key", LogLevel::DEBUG, false},
        {"Db", "a secret key", LogLevel::DEBUG, true},  // negative message matches whole texts only
        {"Db", "plain", LogLevel::INFO, true},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        auto entry = std::make_shared<const zub::LogEntry>(c.level, zub::Time(1), "root", c.className,
                                                           c.message, false);
        // Match and Log are checked separately for each case: Match gives the verdict, and the
        // comparison after the loop shows that Log forwarded exactly the same entries in the same
        // order.
        EXPECT_EQ(c.passes, output.Match(*entry)) << c.className << " / " << c.message;
        output.Log(entry, definition);
        if (c.passes) {
            expected.push_back(std::string(c.className) + ":" + c.message);
        }
    }
    std::vector<std::string> received;
    for (const auto& entry : inner->GetEntries()) {
        received.push_back(entry->GetClassName() + ":" + entry->GetMessage());
    }
    EXPECT_EQ(expected, received);
    // The inner output is at INFO, but a positive criterion can let a TRACE entry through. The
    // wrapper therefore has to report TRACE, or a caller that checks the level first would hold
    // such entries back.
    EXPECT_EQ(LogLevel::TRACE, output.GetLevel());
    EXPECT_EQ(filter, output.GetLoggingFilter());
    EXPECT_EQ(inner, output.GetInnerOutput());
}

TEST(FilteringLoggerOutputTest, LevelWithoutPositiveCriteria) {
    auto inner = std::make_shared<CaptureLoggerOutput>(LogLevel::WARNING, "Capture");
    auto negativeOnly = std::make_shared<zub::LoggingFilter>();
    // A negative criterion can only take entries away, so the inner level still holds and WARNING
    // is reported.
    ASSERT_TRUE(negativeOnly->AddNegativeCriteria("X", ""));
    EXPECT_EQ(LogLevel::WARNING, FilteringLoggerOutput(inner, negativeOnly).GetLevel());

    // A null filter is allowed and acts like one without criteria: the inner level alone decides.
    FilteringLoggerOutput unfiltered(inner, nullptr);
    EXPECT_EQ(LogLevel::WARNING, unfiltered.GetLevel());
    EXPECT_TRUE(unfiltered.Match(zub::LogEntry(LogLevel::ERROR, zub::Time(1), "r", "Any", "m", false)));
    EXPECT_FALSE(unfiltered.Match(zub::LogEntry(LogLevel::INFO, zub::Time(1), "r", "Any", "m", false)));
}

TEST(FilteringLoggerOutputTest, NestedSignatures) {
    zub::threading::DefaultThreadFactory factory;
    auto filter = std::make_shared<zub::LoggingFilter>();
    ASSERT_TRUE(filter->AddPositiveCriteria("Net", ""));
    ASSERT_TRUE(filter->AddNegativeCriteria("Db", "x.*"));
    auto leaf = std::make_shared<CaptureLoggerOutput>(LogLevel::INFO, "Leaf");
    auto throttling = std::make_shared<zub::ThrottlingLoggerOutput>(leaf, nullptr);
    auto filtering = std::make_shared<FilteringLoggerOutput>(throttling, filter);
    // The three arguments after the inner output show up in the signature as "1,10000,0". Each
    // wrapper embeds the signature of the one inside it, so the expected text reads from the
    // outermost output to the leaf.
    zub::CachingLoggerOutput caching(factory, filtering, true, 10000, 0);
    EXPECT_EQ(
        "CachingLoggerOutput:(1,10000,0,(FilteringLoggerOutput:(positive:(classNameMatcher:(Net),"
        "messageContentMatcher:()),negative:(classNameMatcher:(Db),messageContentMatcher:(x.*)),"
        "(ThrottlingLoggerOutput:(dryRun:(),checkers:(),(Leaf))))))",
        caching.GetSignature());
    // A null filter gives the same text as empty lists would, with both lists present and nothing
    // in them.
    EXPECT_EQ("FilteringLoggerOutput:(positive:(),negative:(),(Leaf))",
              FilteringLoggerOutput(leaf, nullptr).GetSignature());
}

}  // namespace
