/*
 * Converts microsecond counts to UTC text and back. Printing turns the whole seconds into calendar
 * fields through ToCalendar and formats them; parsing scans the fields, checks the zone and names,
 * and rebuilds the count through ToMicroseconds. The name tables serve both directions, so day and
 * month names are read just as they are written. The parsers work on locals and assign out as
 * their last step, which keeps it untouched on failure.
 */
#include "ZubUtils/time/Time.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "ZubUtils/error/Error.h"
#include "ZubUtils/time/TimeHelper.h"

namespace zub {

namespace {

// Indexed by tm_wday, where Sunday is 0, so the order matters.
const char* const WEEK_DAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, 0 to 11.
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const size_t PRINT_BUFFER_SIZE = 64;

struct tm ToCalendar(uint64_t microseconds) {
    const time_t seconds =
        static_cast<time_t>(microseconds / TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND);
    struct tm fields;
    memset(&fields, 0, sizeof(fields));
    // gmtime_r returns null when the year does not fit its field. The range checks protect the
    // table lookups in the printers.
    if (gmtime_r(&seconds, &fields) == nullptr || fields.tm_mon < 0 || fields.tm_mon > 11 ||
        fields.tm_wday < 0 || fields.tm_wday > 6) {
        throw RuntimeError("Failed to serialize time: timeMicroseconds=%llu",
                           static_cast<unsigned long long>(microseconds));
    }
    return fields;
}

// Seconds since the epoch from UTC calendar fields (rolled over as timegm
// does); false for times before 1970 or beyond the microsecond range.
bool ToMicroseconds(int year, int month, int day, int hour, int minute, int second, uint64_t fraction,
                    uint64_t& out) {
    struct tm fields;
    memset(&fields, 0, sizeof(fields));
    // struct tm counts years from 1900 and months from 0: October 2019 becomes 119 and 9.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // Fields past their range carry over: 2019-02-30 becomes 2019-03-02. An error result of -1 is
    // caught by the same test as times before 1970.
    const time_t seconds = timegm(&fields);
    if (seconds < 0) {
        return false;
    }
    const uint64_t unsignedSeconds = static_cast<uint64_t>(seconds);
    const uint64_t perSecond = TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND;
    // Dividing the limit instead of multiplying the seconds keeps the check itself from
    // overflowing; taking the fraction off first leaves room for the addition below.
    if (unsignedSeconds > (std::numeric_limits<uint64_t>::max() - fraction) / perSecond) {
        return false;
    }
    out = unsignedSeconds * perSecond + fraction;
    return true;
}

// Exact, case-sensitive match; -1 when the name is not in the table.
int IndexOf(const char* const* names, int count, const char* name) {
    for (int i = 0; i < count; ++i) {
        if (strcmp(names[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

// Only zero offsets pass, because the parsers never shift the time by a zone: +01:00 is refused,
// not converted.
bool IsZeroZone(const std::string& zone) {
    if (zone == "Z") {
        return true;
    }
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) {
        return false;
    }
    const std::string rest = zone.substr(1);
    return rest == "00" || rest == "0000" || rest == "00:00";
}

}  // namespace

std::string Time::ToISO8601String() const {
    const struct tm f = ToCalendar(m_microseconds);
    char buffer[PRINT_BUFFER_SIZE];
    snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d+00:00", f.tm_year + 1900, f.tm_mon + 1,
             f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
    return buffer;
}

std::string Time::ToISO8601WithFractionString() const {
    const uint64_t fraction = m_microseconds % TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND;
    if (fraction == 0) {
        return ToISO8601String();
    }
    const struct tm f = ToCalendar(m_microseconds);
    char buffer[PRINT_BUFFER_SIZE];
    // The zero padding carries the value: 250 microseconds must print as .000250, since .250 would
    // read as 250 milliseconds.
    snprintf(buffer, sizeof(buffer), "%04d-%02d-%02dT%02d:%02d:%02d.%06llu+00:00", f.tm_year + 1900,
             f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec,
             static_cast<unsigned long long>(fraction));
    return buffer;
}

std::string Time::ToRFC5322String() const {
    const struct tm f = ToCalendar(m_microseconds);
    char buffer[PRINT_BUFFER_SIZE];
    // With a four-digit year this gives 29 characters, the length ParseRFC5322String insists on.
    snprintf(buffer, sizeof(buffer), "%3s, %02d %3s %04d %02d:%02d:%02d %3s", WEEK_DAYS[f.tm_wday], f.tm_mday,
             MONTHS[f.tm_mon], f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec, "GMT");
    return buffer;
}

std::string Time::ToRFC3164String() const {
    const struct tm f = ToCalendar(m_microseconds);
    char buffer[PRINT_BUFFER_SIZE];
    snprintf(buffer, sizeof(buffer), "%3s %02d %02d:%02d:%02d", MONTHS[f.tm_mon], f.tm_mday, f.tm_hour,
             f.tm_min, f.tm_sec);
    return buffer;
}

bool Time::ParseISO8601String(const std::string& text, Time& out) {
    // Date and time take 19 characters and the shortest zone, Z, one more. This also makes the
    // read of text[19] valid.
    if (text.size() < 20) {
        return false;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) < 6) {
        return false;
    }
    uint64_t fraction = 0;
    size_t zoneStart = 19;
    if (text[19] == '.') {
        // 19 characters, the dot, six digits and at least one for the zone make 27.
        if (text.size() < 27) {
            return false;
        }
        // Exactly six digits.
        for (size_t i = 20; i < 26; ++i) {
            if (!isdigit(static_cast<unsigned char>(text[i]))) {
                return false;
            }
            // Leading zeros count through position: 000250 gives 250, already in microseconds.
            fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        zoneStart = 26;
    }
    if (!IsZeroZone(text.substr(zoneStart))) {
        return false;
    }
    uint64_t microseconds = 0;
    if (!ToMicroseconds(year, month, day, hour, minute, second, fraction, microseconds)) {
        return false;
    }
    out = Time(microseconds);
    return true;
}

bool Time::ParseRFC5322String(const std::string& text, Time& out) {
    if (text.size() != 29) {
        return false;
    }
    // Three characters and the terminator, matching the %3s widths in the scan.
    char weekDay[4] = {0};
    char monthName[4] = {0};
    char zone[4] = {0};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (sscanf(text.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s", weekDay, &day, monthName, &year, &hour,
               &minute, &second, zone) < 8) {
        return false;
    }
    if (strcmp(zone, "GMT") != 0 || IndexOf(WEEK_DAYS, 7, weekDay) < 0) {
        return false;
    }
    const int month = IndexOf(MONTHS, 12, monthName);
    if (month < 0) {
        return false;
    }
    uint64_t microseconds = 0;
    // The table index starts at 0 but ToMicroseconds takes months from 1.
    if (!ToMicroseconds(year, month + 1, day, hour, minute, second, 0, microseconds)) {
        return false;
    }
    out = Time(microseconds);
    return true;
}

}  // namespace zub
