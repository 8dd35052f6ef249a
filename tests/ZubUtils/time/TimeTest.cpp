/*
 * Pins how a time, held as microseconds since 1970 in UTC, is written in four text forms and read
 * back from two of them. Tables give exact texts and the inputs to refuse, and the later tests
 * send printed texts back through the parsers. Each failing parse is also checked for leaving its
 * output as it was.
 */
#include "ZubUtils/time/Time.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zub::Time;

const uint64_t SECOND = 1000000;
// Whole seconds, so tests add their own microseconds: adding 250 gives the fraction .000250.
const uint64_t OCT_4_2019_13_05_09 = 1570194309ull * SECOND;

TEST(TimeTest, TextForms) {
    struct Case {
        uint64_t micros;
        const char* iso;
        const char* isoFraction;
        const char* rfc5322;
        const char* rfc3164;
    };
    // The fraction is left out when it is zero and otherwise padded to six digits. Forms without
    // it cut off rather than round, so 23:59:59.999999 still prints as 23:59:59. The last row
    // falls on a leap day.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00+00:00", "Thu, 01 Jan 1970 00:00:00 GMT",
         "Jan 01 00:00:00"},
        {1, "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00.000001+00:00", "Thu, 01 Jan 1970 00:00:00 GMT",
         "Jan 01 00:00:00"},
        {OCT_4_2019_13_05_09 + 250, "2019-10-04T13:05:09+00:00", "2019-10-04T13:05:09.000250+00:00",
         "Fri, 04 Oct 2019 13:05:09 GMT", "Oct 04 13:05:09"},
        {951868799ull * SECOND + 999999, "2000-02-29T23:59:59+00:00", "2000-02-29T23:59:59.999999+00:00",
         "Tue, 29 Feb 2000 23:59:59 GMT", "Feb 29 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.micros);
        const Time time(c.micros);
        EXPECT_EQ(c.iso, time.ToISO8601String());
        EXPECT_EQ(c.isoFraction, time.ToISO8601WithFractionString());
        EXPECT_EQ(c.rfc5322, time.ToRFC5322String());
        EXPECT_EQ(c.rfc3164, time.ToRFC3164String());
    }
}

TEST(TimeTest, LargestValuePrints) {
    // This is over 584000 years after 1970, so the year needs more than four digits. Only a
    // non-empty result is asked for, not an exact text.
    const Time time(UINT64_MAX);
    EXPECT_FALSE(time.ToISO8601WithFractionString().empty());
    EXPECT_FALSE(time.ToRFC5322String().empty());
}

TEST(TimeTest, ParseISO8601) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t micros;
    };
    // Only a zero offset is accepted, as Z or as 00, 0000 or 00:00 after either sign. A fraction
    // needs exactly six digits, so .000005 adds 5 us and .5 fails. The 1970 limit applies to the
    // resulting time, not to the written year: 1969-12-31T23:59:60 rolls over to 0 and passes. The
    // text with a zero byte is given its length, 21, because a plain literal would end after the
    // seconds.
    const Case cases[] = {
        {"1970-01-01T00:00:01Z", true, SECOND},
        {"1970-01-01T00:00:01+00", true, SECOND},
        {"1970-01-01T00:00:01-00", true, SECOND},
        {"1970-01-01T00:00:01+0000", true, SECOND},
        {"1970-01-01T00:00:01-0000", true, SECOND},
        {"1970-01-01T00:00:01+00:00", true, SECOND},
        {"1970-01-01T00:00:01.000005-00:00", true, SECOND + 5},
        {"2019-10-04T13:05:09.000250+00:00", true, OCT_4_2019_13_05_09 + 250},
        {"1970-01-01T00:00:60Z", true, 60 * SECOND},  // fields roll over
        {"1969-12-31T23:59:60Z", true, 0},
        {"1970-01-01T00:00:01.5Z", false, 0},
        {"1970-01-01T00:00:01.00000xZ", false, 0},
        {"1970-01-01T00:00:01.-00001Z", false, 0},
        {"1970-01-01T00:00:01+01:00", false, 0},
        {"1970-01-01T00:00:01-01", false, 0},
        {"1970-01-01T00:00:01Zx", false, 0},
        {"1970-01-01T00:00:01+00:00 ", false, 0},
        {"1970-01-01T00:00:01+00:0", false, 0},
        {"1970-01-01T00:00:01+", false, 0},
        {"1970-01-01T00:00:01", false, 0},
        {"1970-01-01 00:00:01Z", false, 0},
        {"1970-01-01T00:00Z", false, 0},
        {"", false, 0},
        {"abcdefghijklmnopqrstuvwxyz", false, 0},
        {std::string("1970-01-01T00:00:01\0Z", 21), false, 0},
        {"1969-12-31T23:59:59Z", false, 0},  // before 1970
        {"0001-01-01T00:00:00Z", false, 0},
        {"-001-01-01T00:00:00Z", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that no row expects, so a failed parse that wrote anything would show.
        Time time(12345);
        EXPECT_EQ(c.ok, Time::ParseISO8601String(c.text, time));
        EXPECT_EQ(c.ok ? c.micros : 12345u, time.GetMicroseconds());
    }
}

TEST(TimeTest, ParseRFC5322) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t micros;
    };
    // Names are matched with their case and the zone has to be GMT. The week day must be a name
    // but isn't compared with the date, so "Mon" passes for a Friday.
    const Case cases[] = {
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Fri, 04 Oct 2019 13:05:09 GMT", true, OCT_4_2019_13_05_09},
        {"Mon, 04 Oct 2019 13:05:09 GMT", true, OCT_4_2019_13_05_09},  // week day unchecked
        {"Fri, 04 Oct 2019 13:05:09 UTC", false, 0},
        {"fri, 04 Oct 2019 13:05:09 GMT", false, 0},
        {"Fri, 04 OCT 2019 13:05:09 GMT", false, 0},
        {"Fri, 04 Oct 2019 13:05:09 GM", false, 0},
        {"Fri, 04 Oct 2019 13:05:09 GMTx", false, 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", false, 0},  // before 1970
        {"Fri, xx Oct 2019 13:05:09 GMT", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Time time(777);
        EXPECT_EQ(c.ok, Time::ParseRFC5322String(c.text, time));
        EXPECT_EQ(c.ok ? c.micros : 777u, time.GetMicroseconds());
    }
}

TEST(TimeTest, PrintedFormsParseBack) {
    // The last value lies in the final second of the year 9999, the end of the four-digit years.
    for (const uint64_t micros :
         std::vector<uint64_t>{0, 1, 999999, OCT_4_2019_13_05_09 + 250, 253402300799ull * SECOND + 123456}) {
        SCOPED_TRACE(micros);
        const Time time(micros);
        // Reused by all three parses; the ASSERTs stop the test before a value left from an
        // earlier parse could be compared.
        Time parsed;
        ASSERT_TRUE(Time::ParseISO8601String(time.ToISO8601WithFractionString(), parsed));
        EXPECT_EQ(micros, parsed.GetMicroseconds());
        ASSERT_TRUE(Time::ParseISO8601String(time.ToISO8601String(), parsed));
        // The form without a fraction loses the part below a second, so 999999 comes back as 0.
        EXPECT_EQ(micros - micros % SECOND, parsed.GetMicroseconds());
        ASSERT_TRUE(Time::ParseRFC5322String(time.ToRFC5322String(), parsed));
        EXPECT_EQ(micros - micros % SECOND, parsed.GetMicroseconds());
    }
}

TEST(TimeTest, EveryTruncatedRFC5322TextFails) {
    const std::string full = "Fri, 04 Oct 2019 13:05:09 GMT";
    // Runs from the empty text up to 28 of the 29 characters, so a cut inside any field, even in
    // the closing GMT, has to fail.
    for (size_t length = 0; length < full.size(); ++length) {
        Time time(1);
        EXPECT_FALSE(Time::ParseRFC5322String(full.substr(0, length), time)) << length;
        EXPECT_EQ(1u, time.GetMicroseconds());
    }
}

}  // namespace
