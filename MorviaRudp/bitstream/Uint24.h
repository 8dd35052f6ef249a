/*
 * Keeps an unsigned counter inside 24 bits by masking the result of each constructor and
 * arithmetic operator, so two equal sequence numbers have equal `val`. Integer operands of the
 * binary operators convert implicitly and are masked before they are used.
 */
#pragma once

#include <cstdint>
#include <iosfwd>

namespace MorviaRudp {

// A sequence number of 24 significant bits. Increment, addition and
// subtraction wrap modulo 2^24; the comparisons are plain numeric ones.
struct uint24_t {
    static constexpr uint32_t MASK = 0xFFFFFF;

    // Stays below 2^24 as long as it changes through the operators; a direct write skips the mask.
    uint32_t val;

    constexpr uint24_t() : val(0) {}
    constexpr uint24_t(uint32_t value) : val(value & MASK) {}  // NOLINT: implicit by design

    uint24_t& operator++() {
        val = (val + 1) & MASK;
        return *this;
    }
    uint24_t operator++(int) {
        const uint24_t before = *this;
        ++*this;
        return before;
    }
    uint24_t& operator--() {
        // Unsigned wrap makes this work at zero: 0 - 1 is 0xFFFFFFFF, masked to 0xFFFFFF.
        val = (val - 1) & MASK;
        return *this;
    }
    uint24_t& operator+=(uint32_t other) {
        val = (val + other) & MASK;
        return *this;
    }
    uint24_t& operator-=(uint32_t other) {
        val = (val - other) & MASK;
        return *this;
    }
    friend uint24_t operator+(uint24_t a, uint24_t b) { return uint24_t(a.val + b.val); }
    friend uint24_t operator-(uint24_t a, uint24_t b) { return uint24_t(a.val - b.val); }
    friend bool operator==(uint24_t a, uint24_t b) { return a.val == b.val; }
    friend bool operator!=(uint24_t a, uint24_t b) { return a.val != b.val; }
    // No wrap handling: 0xFFFFFF < 0 is false, although ++ takes 0xFFFFFF to 0.
    friend bool operator<(uint24_t a, uint24_t b) { return a.val < b.val; }
    friend bool operator<=(uint24_t a, uint24_t b) { return a.val <= b.val; }
    friend bool operator>(uint24_t a, uint24_t b) { return a.val > b.val; }
    friend bool operator>=(uint24_t a, uint24_t b) { return a.val >= b.val; }
};

// Writes `val` in decimal.
std::ostream& operator<<(std::ostream& out, const uint24_t& value);

}  // namespace MorviaRudp
