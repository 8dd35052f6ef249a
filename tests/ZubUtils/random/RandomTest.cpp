/*
 * Checks the random text and byte helpers by properties instead of fixed output, because the
 * values differ from run to run: exact length, permitted characters, and enough distinct values to
 * show real variety.
 */
#include "ZubUtils/random/Random.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "ZubUtils/random/RandomByteGenerator.h"

namespace {

using zub::Random;

TEST(RandomTest, Alphabet) {
    EXPECT_STREQ(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"
        "!@#$%^&*()`~-_=+[{]}\\|;:'\",<.>/? ",
        Random::chars);
    EXPECT_EQ(95u, std::strlen(Random::chars));
}

TEST(RandomTest, StringAndBinary) {
    Random random;
    EXPECT_EQ("", random.String(0));
    EXPECT_EQ("", random.Binary(0));

    const std::string text = random.String(1000);
    ASSERT_EQ(1000u, text.size());
    std::set<char> seen;
    for (char c : text) {
        ASSERT_NE(nullptr, std::strchr(Random::chars, c)) << int(c);
        seen.insert(c);
    }
    EXPECT_GT(seen.size(), 60u);  // not stuck on a few characters

    const std::string bytes = random.Binary(1000);
    ASSERT_EQ(1000u, bytes.size());
    std::set<unsigned char> values;
    for (char c : bytes) {
        // A clear top bit limits the bytes to 0 to 127. More than 64 distinct values therefore
        // cannot all come from one half of that range.
        ASSERT_EQ(0, static_cast<unsigned char>(c) & 0x80);
        values.insert(static_cast<unsigned char>(c));
    }
    EXPECT_GT(values.size(), 64u);  // spans the range, not only half of it
}

TEST(RandomTest, SeedsDiffer) {
    Random a;
    Random b;
    std::uniform_int_distribution<uint32_t> id(0, 4294967294u);
    // Two draws from each generator are compared as a pair, so a chance match is far less likely
    // than with one 32-bit draw.
    EXPECT_NE(std::make_pair(id(a), id(a)), std::make_pair(id(b), id(b)));
    EXPECT_NE(zub::RandomByteGenerator<uint64_t>()(), zub::RandomByteGenerator<uint64_t>()());
}

}  // namespace
