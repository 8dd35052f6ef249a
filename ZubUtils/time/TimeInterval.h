#pragma once

#include <cstdint>
#include <string>

#include "ZubUtils/string/IPrintable.h"
#include "ZubUtils/string/Parsable.h"

namespace zub {

// A duration in microseconds.
class TimeInterval : public Parsable<TimeInterval>, public IPrintable {
public:
    TimeInterval() = default;
    explicit TimeInterval(uint64_t microseconds) : m_microseconds(microseconds) {}
    ~TimeInterval() override = default;

    uint64_t GetMicroseconds() const { return m_microseconds; }

    // "0", or the value in the largest exact unit: "2 m", "90 s", "2 ms", "1500 us".
    std::string ToString() const override;

    // A number followed by "us", "ms", "s" or "m" (blanks allowed between,
    // none before or after). A value that does not fit 64-bit microseconds
    // fails. out is written only on success; never throws.
    [[nodiscard]] static bool Parse(const std::string& text, TimeInterval& out);

private:
    uint64_t m_microseconds = 0;
};

}  // namespace zub
