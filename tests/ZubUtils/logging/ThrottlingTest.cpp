/*
 * Sends log entries with hand-picked timestamps through a throttling output and checks, in order,
 * what reaches the capturing output behind it. The output's checkers count entries in a sliding
 * window that is moved by the time each entry carries, so the tests need no waiting. Crossing a
 * level starts or ends throttling and adds a notice to the stream. The window counter and the
 * reading of checker settings from JSON are also tested on their own.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/EventWindowCounter.h"
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"
#include "ZubUtils/logging/outputs/ThrottlingLoggerOutput.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/time/Time.h"
#include "tests/support/CaptureLoggerOutput.h"

namespace {

using testsupport::CaptureLoggerOutput;
using zub::LogLevel;
using zub::ThrottlingCheckerConfig;
using zub::ThrottlingLoggerOutput;
using zub::Time;
using zub::TimeInterval;

// Times here are in microseconds. Dividing by 256 truncates, 1000000 / 256 giving 3906, so a test
// that counts by bucket has to step by WIDTH and not by a fraction of SECOND.
constexpr uint64_t SECOND = 1000000;
// The bucket width of a one-second window.
constexpr uint64_t WIDTH = SECOND / 256;

// A notice must carry its own level and class and the cause's time, root
// name and raw flag.
void ExpectNotice(const zub::LogEntry& notice, LogLevel level, uint64_t time, const std::string& root,
                  bool raw) {
    EXPECT_EQ(level, notice.GetLevel());
    EXPECT_EQ("ThrottlingLoggerOutput", notice.GetClassName());
    EXPECT_EQ(time, notice.GetTime().GetMicroseconds());
    EXPECT_EQ(root, notice.GetRootName());
    EXPECT_EQ(raw, notice.IsRaw());
}

// The framework builds a new fixture object for each test, so a capture starts empty. Outputs made
// within one test share that capture.
class ThrottlingTest : public ::testing::Test {
protected:
    std::shared_ptr<ThrottlingLoggerOutput> MakeOutput(const std::vector<ThrottlingCheckerConfig>& configs) {
        return std::make_shared<ThrottlingLoggerOutput>(
            inner, std::make_shared<std::vector<ThrottlingCheckerConfig>>(configs));
    }

    void Send(ThrottlingLoggerOutput& output, uint64_t time, const std::string& message,
              const std::string& root = "root", bool raw = false) {
        output.Log(
            std::make_shared<const zub::LogEntry>(LogLevel::INFO, Time(time), root, "Comp", message, raw),
            definition);
    }

    std::shared_ptr<CaptureLoggerOutput> inner =
        std::make_shared<CaptureLoggerOutput>(LogLevel::TRACE, "Capture");
    zub::LoggingCoreDefinition definition{"app", "1.0", "host", "id"};
};

// Throttling starts when the count exceeds the start level, here at 51, and ends once the count is
// down to the stop level, here at 45. The gap between the levels keeps a rate close to the limit
// from toggling the state.
TEST_F(ThrottlingTest, OneCheckerEpisode) {
    auto output = MakeOutput({ThrottlingCheckerConfig(TimeInterval(SECOND), 50, 45, false)});
    // One entry per bucket: entry i lies in bucket base + i.
    const uint64_t base = 1000 * WIDTH + 7;
    std::vector<std::string> expected;
    // The extra 7 us in base puts each time slightly inside its bucket instead of on its edge. The
    // fiftieth entry brings the count to exactly 50, which must still pass.
    for (int i = 0; i < 50; ++i) {
        Send(*output, base + i * WIDTH, "m" + std::to_string(i));
        expected.push_back("m" + std::to_string(i));
    }
    Send(*output, base + 50 * WIDTH, "m50", "cause-root");  // the 51st: replaced by the start notice
    expected.push_back("Start throttling logs");
    // These nine entries are dropped but still counted. If just the forwarded ones counted, bucket
    // 270 would see 15..49 plus itself, 36 in total, and the episode would end too early.
    for (int i = 51; i < 60; ++i) {
        Send(*output, base + i * WIDTH, "m" + std::to_string(i));
    }
    // Bucket 270 leaves buckets 15..59 in the window: 46 entries with this one.
    Send(*output, base + 270 * WIDTH, "m270");
    // Bucket 272 leaves 17..59, 270 and 272: 45.
    Send(*output, base + 272 * WIDTH, "m272", "", true);
    // The entry that ends the episode is not lost: the stop notice goes out first, then the entry
    // itself.
    expected.push_back("Stop throttling logs");
    expected.push_back("m272");
    // Buckets 18..59 hold 42 entries, and 270, 272 and 273 bring the count to 45 again, so no new
    // episode starts.
    Send(*output, base + 273 * WIDTH, "m273");
    expected.push_back("m273");
    EXPECT_EQ(expected, inner->GetMessages());

    // The forwarded entries take indexes 0 to 49, which puts the start notice at 50 and the stop
    // notice at 51. Each must reflect its own cause, m50 or m272.
    const auto entries = inner->GetEntries();
    ExpectNotice(*entries[50], LogLevel::WARNING, base + 50 * WIDTH, "cause-root", false);
    ExpectNotice(*entries[51], LogLevel::WARNING, base + 272 * WIDTH, "", true);
}

TEST_F(ThrottlingTest, TwoCheckersGiveOneEpisode) {
    // The short checker starts first and stops first; the long one holds the
    // episode open until it stops too.
    auto output = MakeOutput({ThrottlingCheckerConfig(TimeInterval(SECOND), 3, 1, false),
                              ThrottlingCheckerConfig(TimeInterval(4 * SECOND), 5, 1, false)});
    const uint64_t t = 100 * SECOND;
    // With one shared timestamp, e4 takes the first checker to 4, above its 3, and is replaced by
    // the notice. At e6 the second checker reaches 6, above its 5, and must not add another
    // notice.
    for (int i = 1; i <= 6; ++i) {
        Send(*output, t, "e" + std::to_string(i));
    }
    // The one-second window now holds e7 alone, which meets the stop level of 1, while the
    // four-second window still holds seven entries.
    Send(*output, t + 3 * SECOND / 2, "e7");  // the first checker stops, the second still throttles
    Send(*output, t + 6 * SECOND, "e8");      // both below their stop levels
    EXPECT_EQ(
        (std::vector<std::string>{"e1", "e2", "e3", "Start throttling logs", "Stop throttling logs", "e8"}),
        inner->GetMessages());
}

// A dry-run checker uses the same levels but lets the entries through. The order is also reversed
// compared with blocking: the entry comes first and the report about it second, at INFO instead of
// WARNING.
TEST_F(ThrottlingTest, DryRunReportsAndNeverBlocks) {
    auto output = MakeOutput({ThrottlingCheckerConfig(TimeInterval(SECOND), 3, 1, true)});
    const uint64_t t = 100 * SECOND;
    for (int i = 1; i <= 4; ++i) {
        Send(*output, t, "e" + std::to_string(i));
    }
    // The first four entries have left the window, so the count is 1 and the state falls back. The
    // new root name and raw flag show that the second report copies from e5, not from e4.
    Send(*output, t + 2 * SECOND, "e5", "later-root", true);
    const std::string prefix =
        "Dry run: change throttling logs state; checker=[windowSize=1 s, startThrottlingLevel=3, "
        "stopThrottlingLevel=1, blocking=";
    EXPECT_EQ((std::vector<std::string>{"e1", "e2", "e3", "e4", prefix + "1]", "e5", prefix + "0]"}),
              inner->GetMessages());
    const auto entries = inner->GetEntries();
    ExpectNotice(*entries[4], LogLevel::INFO, t, "root", false);
    ExpectNotice(*entries[6], LogLevel::INFO, t + 2 * SECOND, "later-root", true);
}

// Dry-run and blocking checkers are listed in separate groups, followed by the inner signature. A
// window is printed in a unit that divides it evenly: 1500 us stays in microseconds, while 120
// seconds becomes 2 m.
TEST_F(ThrottlingTest, SignatureAndNoCheckers) {
    auto output = MakeOutput({ThrottlingCheckerConfig(TimeInterval(SECOND), 3, 1, true),
                              ThrottlingCheckerConfig(TimeInterval(1500), 20, 10, false),
                              ThrottlingCheckerConfig(TimeInterval(2 * 60 * SECOND), 7, 2, false)});
    EXPECT_EQ(
        "ThrottlingLoggerOutput:(dryRun:([windowSize=1 s, startThrottlingLevel=3, stopThrottlingLevel=1, "
        "blocking=0]),checkers:([windowSize=1500 us, startThrottlingLevel=20, stopThrottlingLevel=10, "
        "blocking=0],[windowSize=2 m, startThrottlingLevel=7, stopThrottlingLevel=2, blocking=0]),(Capture))",
        output->GetSignature());
    EXPECT_EQ(inner, output->GetInnerOutput());

    // A null configuration means no checkers, so even a thousand entries at one instant pass. The
    // first output was sent nothing, so the shared capture holds exactly these.
    ThrottlingLoggerOutput bare(inner, nullptr);
    EXPECT_EQ("ThrottlingLoggerOutput:(dryRun:(),checkers:(),(Capture))", bare.GetSignature());
    for (int i = 0; i < 1000; ++i) {
        Send(bare, 5 * SECOND, "x");
    }
    EXPECT_EQ(1000u, inner->GetEntries().size());
}

TEST(EventWindowCounterTest, SlidingWindow) {
    // Window 256 us over 256 buckets: one bucket per microsecond.
    zub::EventWindowCounter counter(TimeInterval(256), 256);
    // One event and the total expected right after it. The counter is kept from row to row, so
    // adding or moving a row changes the totals that follow.
    struct Step {
        uint64_t time;
        uint64_t total;
    };
    const std::vector<Step> steps = {
        {1000, 1}, {744, 1},  // exactly a window older than the newest: no longer counted
        {745, 2},             // the oldest bucket still inside
        {900, 3},             // out of order inside the window
        {1001, 3},            // the slide drops bucket 745
        {1255, 3},            // the slide drops buckets up to 999
        {1256, 3},            // and bucket 1000
        {5000, 1},            // a gap of a whole window clears everything
        {5000, 2},
    };
    for (const Step& step : steps) {
        counter.Add(Time(step.time));
        EXPECT_EQ(step.total, counter.GetTotal()) << "after the event at " << step.time;
    }
}

TEST(EventWindowCounterTest, ExtremeWindowsAndTimes) {
    // Shorter than the bucket count: buckets of one microsecond, no division by 0.
    zub::EventWindowCounter tiny(TimeInterval(10), 256);
    EXPECT_EQ(1u, tiny.GetBucketWidth().GetMicroseconds());
    const uint64_t last = std::numeric_limits<uint64_t>::max();
    // The first event puts the newest time at the largest value. With 256 buckets of 1 us, last -
    // 255 lands in the oldest bucket and last - 256 just outside, which leaves a total of 2.
    tiny.Add(Time(last));
    tiny.Add(Time(last - 255));
    tiny.Add(Time(last - 256));  // a window old
    tiny.Add(Time(0));           // far older: must not wrap into the window
    EXPECT_EQ(2u, tiny.GetTotal());

    zub::EventWindowCounter none(TimeInterval(0), 0);
    none.Add(Time(5));
    none.Add(Time(5));
    EXPECT_EQ(2u, none.GetTotal());
}

// The rows sit on the limits: a window of 256 us is accepted and 255 us refused, the start level
// must be strictly above the stop level, and levels must fit 32 unsigned bits. An absent or null
// dry_run reads as false, although a config that was never read defaults to true.
TEST(ThrottlingCheckerConfigTest, ReadFromJson) {
    constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* json;
        bool ok;
        uint64_t window;
        uint64_t start;
        uint64_t stop;
        bool dryRun;
        const char* error;  // part of the error text on failure
    };
    const char* const levels = R"("start_blocking_level": 50, "stop_blocking_level": 45)";
    const std::vector<Case> cases = {
        {R"({"checking_window": "1 s", %s})", true, SECOND, 50, 45, false, ""},
        {R"({"checking_window": "2 m", %s, "dry_run": true})", true, 120 * SECOND, 50, 45, true, ""},
        {R"({"checking_window": "1 s", %s, "dry_run": null})", true, SECOND, 50, 45, false, ""},
        {R"({"checking_window": "256 us", %s})", true, 256, 50, 45, false, ""},
        {R"({"checking_window": "255 us", %s})", false, 0, 0, 0, false, "checking_window"},
        {R"({"checking_window": "1 s", "start_blocking_level": 4294967295, "stop_blocking_level": 0})", true,
         SECOND, 4294967295u, 0, false, ""},
        {R"({"checking_window": "1 s", "start_blocking_level": 45, "stop_blocking_level": 45})", false, 0, 0,
         0, false, "start_blocking_level"},
        {R"({"checking_window": "1 s", "start_blocking_level": 40, "stop_blocking_level": 45})", false, 0, 0,
         0, false, "start_blocking_level"},
        {R"({%s})", false, 0, 0, 0, false, "There is no field called \"checking_window\""},
        {R"({"checking_window": "1 s", "start_blocking_level": 50})", false, 0, 0, 0, false,
         "There is no field called \"stop_blocking_level\""},
        {R"({"checking_window": 1000000, %s})", false, 0, 0, 0, false, "\"checking_window\""},
        {R"({"checking_window": "soon", %s})", false, 0, 0, 0, false, "\"checking_window\""},
        {R"({"checking_window": "1 s", "start_blocking_level": "50", "stop_blocking_level": 45})", false, 0,
         0, 0, false, "Failed to read field \"start_blocking_level\""},
        {R"({"checking_window": "1 s", "start_blocking_level": 50, "stop_blocking_level": -1})", false, 0, 0,
         0, false, "Failed to read field \"stop_blocking_level\""},
        {R"({"checking_window": "1 s", "start_blocking_level": 4294967296, "stop_blocking_level": 1})", false,
         0, 0, 0, false, "Failed to read field \"start_blocking_level\""},
        {R"({"checking_window": "1 s", %s, "dry_run": "yes"})", false, 0, 0, 0, false,
         "Failed to read field \"dry_run\""},
    };
    for (const Case& c : cases) {
        const std::string text = zub::String::ReplaceAll(c.json, "%s", levels);
        SCOPED_TRACE(text);
        zub::JsonObject object;
        // Rows must be well-formed JSON, because a refusal has to come from ReadFromJson. A parse
        // failure ends the whole test, not just this row.
        ASSERT_TRUE(zub::JsonObject::Parse(text, object)) << object.GetErrorMessage();
        // A new config for each row keeps values accepted earlier from showing up in the check for
        // untouched defaults.
        ThrottlingCheckerConfig config;
        EXPECT_EQ(c.ok, config.ReadFromJson(object));
        if (c.ok) {
            EXPECT_EQ(c.window, config.GetCheckingWindow().GetMicroseconds());
            EXPECT_EQ(c.start, config.GetStartBlockingLevel());
            EXPECT_EQ(c.stop, config.GetStopBlockingLevel());
            EXPECT_EQ(c.dryRun, config.IsDryRun());
        } else {
            EXPECT_NE(std::string::npos, object.GetErrorMessage().find(c.error)) << object.GetErrorMessage();
            // A refused object leaves the defaults.
            EXPECT_EQ(SECOND, config.GetCheckingWindow().GetMicroseconds());
            EXPECT_EQ(MAX, config.GetStartBlockingLevel());
            EXPECT_EQ(MAX, config.GetStopBlockingLevel());
            EXPECT_TRUE(config.IsDryRun());
        }
    }
}

}  // namespace
