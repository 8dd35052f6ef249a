/*
 * Pins the text form of an interval held in microseconds, in both directions. Printing picks the
 * largest unit that divides the value exactly, and parsing takes a whole number with a lower-case
 * unit. The last test uses the type through the generic parse pointer and the printable base.
 */
#include "ZubUtils/time/TimeInterval.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>


namespace {

using zub::TimeInterval;

// The units written out, so that a wrong constant in the code fails the
// tables below.
const uint64_t MS = 1000;
const uint64_t S = 1000000;
const uint64_t M = 60000000;

TEST(TimeIntervalTest, ToString) {
    // No value is rounded: 90 s stays "90 s" because it is not a whole number of minutes, while
    // 120 s becomes "2 m". Zero prints without a unit.
    const std::pair<uint64_t, std::string> cases[] = {
        {0, "0"},
        {1, "1 us"},
        {1500, "1500 us"},
        {2000, "2 ms"},
        {90 * S, "90 s"},
        {120 * S, "2 m"},
        {M, "1 m"},
        {61 * S, "61 s"},
        {S + MS, "1001 ms"},
        {UINT64_MAX, "18446744073709551615 us"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, TimeInterval(c.first).ToString()) << c.first;
    }
}

TEST(TimeIntervalTest, Parse) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t micros;
    };
    // White space may stand between number and unit, but not before or after them. A plus sign is
    // accepted, a minus is refused even for zero. 4294967295 is the largest 32-bit count, and as
    // minutes it gives 257698037700000000 us, which fits 64 bits.
    const Case cases[] = {
        {"30s", true, 30 * S},
        {"30 s", true, 30 * S},
        {"30\t\n s", true, 30 * S},
        {"500ms", true, 500 * MS},
        {"2m", true, 2 * M},
        {"1500us", true, 1500},
        {"+7s", true, 7 * S},
        {"-0s", false, 0},
        {"0us", true, 0},
        {"5000000000000ms", true, 5000000000000ull * MS},
        {"4294967295m", true, 4294967295ull * M},
        {"18446744073709551615us", true, UINT64_MAX},
        {"30", false, 0},
        {"0", false, 0},
        {"30S", false, 0},
        {"30MS", false, 0},
        {"1.5s", false, 0},
        {"s", false, 0},
        {"ms", false, 0},
        {"us", false, 0},
        {" 30s", false, 0},
        {"10 ms ", false, 0},
        {"x5s", false, 0},
        {"5 5s", false, 0},
        {"", false, 0},
        {"5000000000s", false, 0},             // beyond 32 bits in seconds
        {"18446744073709551616us", false, 0},  // beyond 64 bits
        {"18446744073709551615ms", false, 0},  // overflows as microseconds
        {"-1ms", false, 0},
        {std::string("5\0s", 3), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The 99 shows that a failed parse leaves its output untouched.
        TimeInterval interval(99);
        EXPECT_EQ(c.ok, TimeInterval::Parse(c.text, interval));
        EXPECT_EQ(c.ok ? c.micros : 99u, interval.GetMicroseconds());
    }
}

TEST(TimeIntervalTest, PrintedFormsParseBack) {
    // Zero is left out because it prints as "0", which Parse refuses for want of a unit.
    for (const uint64_t micros :
         std::vector<uint64_t>{1, 999, 2000, 1001 * MS, 59 * S, 2 * M, 4294967295ull * M}) {
        TimeInterval parsed;
        ASSERT_TRUE(TimeInterval::Parse(TimeInterval(micros).ToString(), parsed)) << micros;
        EXPECT_EQ(micros, parsed.GetMicroseconds());
    }
}

TEST(TimeIntervalTest, UsableAsParsable) {
    // Compiles only while Parse keeps the signature that Parsable expects.
    zub::Parsable<TimeInterval>::Parse parse = &TimeInterval::Parse;
    TimeInterval interval;
    EXPECT_TRUE(parse("3 s", interval));
    EXPECT_EQ(3 * S, interval.GetMicroseconds());
    const zub::IPrintable& printable = interval;
    EXPECT_EQ("3 s", printable.ToString());
}

}  // namespace
