/*
 * Converts durations between a microsecond count and a number with a unit. Printing tries units
 * from the largest down and takes the first that divides evenly, so nothing is rounded away.
 * Parsing picks a factor by the suffix, reads the number before it and multiplies once the product
 * is known to fit.
 */
#include "ZubUtils/time/TimeInterval.h"

#include <limits>

#include "ZubUtils/string/String.h"
#include "ZubUtils/time/TimeHelper.h"

namespace zub {

std::string TimeInterval::ToString() const {
    const unsigned long long value = m_microseconds;
    if (value == 0) {
        return "0";
    }
    // 120000000 is two whole minutes and prints as "2 m"; 90000000 is not whole minutes and falls
    // through to "90 s".
    if (value % TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MINUTE == 0) {
        return String::Format("%llu m", value / TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MINUTE);
    }
    if (value % TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND == 0) {
        return String::Format("%llu s", value / TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND);
    }
    if (value % TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MILLISECOND == 0) {
        return String::Format("%llu ms", value / TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MILLISECOND);
    }
    return String::Format("%llu us", value);
}

bool TimeInterval::Parse(const std::string& text, TimeInterval& out) {
    if (text.size() < 2) {
        return false;
    }
    uint64_t factor = 0;
    size_t suffixLength = 1;
    bool wide = false;  // 64-bit number for "us" and "ms", 32-bit otherwise
    const std::string lastTwo = text.substr(text.size() - 2);
    // Two-letter units are tested first: "5ms" also ends in s and would otherwise leave "5m" as
    // its number.
    if (lastTwo == "us") {
        factor = 1;
        suffixLength = 2;
        wide = true;
    } else if (lastTwo == "ms") {
        factor = TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MILLISECOND;
        suffixLength = 2;
        wide = true;
    } else if (text.back() == 's') {
        factor = TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND;
    } else if (text.back() == 'm') {
        factor = TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_MINUTE;
    } else {
        return false;
    }
    // Drops the blanks between number and unit, so "2 m" leaves "2".
    const std::string number =
        String::TrimRight(text.substr(0, text.size() - suffixLength), String::WHITE_CHARS);
    uint64_t count = 0;
    if (wide) {
        unsigned long long parsed = 0;
        if (!String::Parse(number, parsed)) {
            return false;
        }
        count = parsed;
    } else {
        unsigned int parsed = 0;
        if (!String::Parse(number, parsed)) {
            return false;
        }
        count = parsed;
    }
    // Checked by division because the product could wrap; factor is nonzero on every path that
    // gets here.
    if (count > std::numeric_limits<uint64_t>::max() / factor) {
        return false;
    }
    out = TimeInterval(count * factor);
    return true;
}

}  // namespace zub
