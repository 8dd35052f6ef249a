#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace zub {

// The process's random source: a 64-bit Mersenne Twister seeded from the
// cryptographic generator. A uniform random bit generator, so standard
// distributions draw from it directly. Not guarded: one thread at a time.
class Random {
public:
    using result_type = std::mt19937_64::result_type;

    // The 95 printable ASCII characters that String draws from.
    static const char* const chars;

    // Throws RuntimeError when the seed cannot be drawn.
    Random();

    static constexpr result_type min() { return std::mt19937_64::min(); }
    static constexpr result_type max() { return std::mt19937_64::max(); }
    result_type operator()() { return m_engine(); }

    // count characters, each uniform over chars.
    std::string String(uint32_t count);
    // count bytes, each uniform over 0 to 127.
    std::string Binary(uint32_t count);

private:
    std::mt19937_64 m_engine;
};

}  // namespace zub
