#pragma once

#include <cstdint>
#include <string>

namespace zub {

// A point in time: microseconds since 1970-01-01T00:00:00 UTC. Calendar
// fields are always UTC.
class Time {
public:
    Time() = default;
    explicit Time(uint64_t microseconds) : m_microseconds(microseconds) {}

    uint64_t GetMicroseconds() const { return m_microseconds; }

    // The printers throw RuntimeError when the calendar conversion fails.
    // 2019-10-04T13:05:09+00:00 (microseconds dropped)
    std::string ToISO8601String() const;
    // 2019-10-04T13:05:09.000250+00:00; without fraction when it is 0
    std::string ToISO8601WithFractionString() const;
    // Fri, 04 Oct 2019 13:05:09 GMT
    std::string ToRFC5322String() const;
    // Oct 04 13:05:09
    std::string ToRFC3164String() const;

    // Accepts the forms written above with a zone of Z, +00, -00, +0000,
    // -0000, +00:00 or -00:00. Times before 1970 fail. out is written only
    // on success; never throws.
    [[nodiscard]] static bool ParseISO8601String(const std::string& text, Time& out);
    // Exactly the form of ToRFC5322String; times before 1970 fail.
    [[nodiscard]] static bool ParseRFC5322String(const std::string& text, Time& out);

private:
    uint64_t m_microseconds = 0;
};

}  // namespace zub
