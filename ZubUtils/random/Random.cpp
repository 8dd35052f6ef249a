/*
 * Builds strings from standard distributions that call the object itself as their bit source, so
 * each draw advances the one engine.
 */
#include "ZubUtils/random/Random.h"

#include "ZubUtils/random/RandomByteGenerator.h"

namespace zub {

const char* const Random::chars =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "1234567890"
    "!@#$%^&*()`~-_=+[{]}\\|;:'\",<.>/? ";

Random::Random() : m_engine(RandomByteGenerator<uint64_t>()()) {}

std::string Random::String(uint32_t count) {
    // Both ends are inclusive: 0 to 94 reaches all 95 characters and stops short of the
    // terminating NUL at index 95.
    std::uniform_int_distribution<int> index(0, 94);
    std::string result;
    result.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        result.push_back(chars[index(*this)]);
    }
    return result;
}

std::string Random::Binary(uint32_t count) {
    std::uniform_int_distribution<int> byte(0, 127);
    std::string result;
    result.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        result.push_back(static_cast<char>(byte(*this)));
    }
    return result;
}

}  // namespace zub
