/*
 * Checks the SHA-1, SuperFastHash and Mersenne Twister code against independent results where they
 * exist. OpenSSL serves as the oracle for digests and HMAC, and the standard library's engine for
 * the random numbers. SuperFastHash has no oracle here, so its whole-buffer, incremental and file
 * forms are compared with one another. The file tests write a temporary file, hash it by path and
 * remove it.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/hashes/CSHA1.h"
#include "MorviaRudp/hashes/Rand.h"
#include "MorviaRudp/hashes/SuperFastHash.h"

namespace MorviaRudp {
namespace {

std::string Sha1Hex(const std::string& message) {
    CSHA1 sha;
    sha.Reset();
    // Fed in uneven pieces to cross block boundaries.
    size_t offset = 0;
    // Pieces of 1, 4, 13, 40 and 121 bytes end at offsets 1, 5, 18, 58 and 179, so the fifth
    // starts inside a 64-byte block and runs past its end. An empty message makes no Update call
    // at all.
    for (size_t piece = 1; offset < message.size(); piece = piece * 3 + 1) {
        const size_t n = std::min(piece, message.size() - offset);
        sha.Update(reinterpret_cast<const unsigned char*>(message.data() + offset),
                   static_cast<unsigned int>(n));
        offset += n;
    }
    sha.Final();
    std::string text;
    EXPECT_TRUE(sha.ReportHashStl(text, CSHA1::REPORT_HEX_PLAIN));
    return text;
}

std::string OpenSslSha1Hex(const std::string& message) {
    unsigned char digest[20];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha1(), nullptr);
    char text[41];
    for (int i = 0; i < 20; ++i) {
        // Each call writes two digits and a terminator that the next call overwrites; the last
        // terminator fills the 41st byte. The digits are upper case because REPORT_HEX_PLAIN gives
        // them so.
        std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    }
    return text;
}

TEST(CSHA1Test, KnownVectorsAndOracle) {
    EXPECT_EQ("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", Sha1Hex(""));
    EXPECT_EQ("A9993E364706816ABA3E25717850C26C9CD0D89D", Sha1Hex("abc"));
    EXPECT_EQ("84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
              Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"));
    std::mt19937 random(1);
    // SHA-1 padding needs at least 9 bytes: 55 is the longest message that fits in one block with
    // it, 56 forces a second block, and 119 is 64 + 55.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 1000u, 100000u}) {
        std::string message(length, '\0');
        for (char& c : message) {
            c = static_cast<char>(random());
        }
        EXPECT_EQ(OpenSslSha1Hex(message), Sha1Hex(message)) << length;
    }
}

TEST(CSHA1Test, Reports) {
    // There is no Reset here, so a new object must be ready for Update.
    CSHA1 sha;
    const unsigned char abc[] = {'a', 'b', 'c'};
    sha.Update(abc, 3);
    sha.Final();
    // The decimal report needs the most room: 20 numbers of up to 3 digits, 19 spaces and the
    // terminator make 80.
    char out[80];
    ASSERT_TRUE(sha.ReportHash(out, CSHA1::REPORT_HEX_SPACED));
    EXPECT_EQ(std::string("A9 99 3E 36"), std::string(out, 11));
    ASSERT_TRUE(sha.ReportHash(out, CSHA1::REPORT_DECIMAL));
    EXPECT_EQ(std::string("169 153 62"), std::string(out, 10));
    EXPECT_FALSE(sha.ReportHash(out, static_cast<CSHA1::REPORT_TYPE>(7)));
    EXPECT_FALSE(sha.ReportHash(nullptr));
    unsigned char digest[20];
    ASSERT_TRUE(sha.GetHash(digest));
    EXPECT_EQ(0, std::memcmp(digest, sha.GetHash(), 20));
    EXPECT_FALSE(sha.HashFile("/nonexistent/file"));
}

TEST(CSHA1Test, HashFileFeedsTheWholeFile) {
    // This must be a writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/sha1-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string content(600000, 'z');  // more than one read chunk
    ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
    close(fd);
    CSHA1 sha;
    EXPECT_TRUE(sha.HashFile(path));
    // HashFile just feeds the data, so the caller still has to finish the digest.
    sha.Final();
    std::string text;
    sha.ReportHashStl(text, CSHA1::REPORT_HEX_PLAIN);
    EXPECT_EQ(OpenSslSha1Hex(content), text);
    unlink(path);
}

TEST(CSHA1Test, HmacMatchesOpenSslForShortAndLongKeys) {
    const std::string data = "what do ya want for nothing?";
    // HMAC-SHA1 uses keys of up to 64 bytes as they are and hashes longer ones first, so 64 and 65
    // lie on either side of that change.
    for (size_t keyLength : {0u, 4u, 64u, 65u, 131u}) {
        std::string key(keyLength, '\0');
        for (size_t i = 0; i < keyLength; ++i) {
            key[i] = static_cast<char>(i * 7 + 1);
        }
        unsigned char ours[20];
        CSHA1::HMAC(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()),
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()), ours);
        unsigned char theirs[20];
        unsigned int length = 0;
        ::HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(data.data()), data.size(), theirs, &length);
        EXPECT_EQ(0, std::memcmp(ours, theirs, 20)) << keyLength;
    }
}

TEST(SuperFastHashTest, BlocksAndEdges) {
    std::vector<char> data(65537);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 131 + 7);  // includes bytes above 0x7F
    }
    EXPECT_EQ(0u, SuperFastHash(data.data(), 0));
    // No data gives 0, not the hash passed in, so a caller that chains blocks must not feed an
    // empty one.
    EXPECT_EQ(0u, SuperFastHashIncremental(data.data(), 0, 1234));
    EXPECT_EQ(0u, SuperFastHashIncremental(nullptr, 10, 1234));
    // Data is hashed in blocks of 65536 bytes, with the total length as the starting hash. One
    // full block therefore equals a single incremental call; with one byte more, the first block's
    // result becomes the start for the second.
    EXPECT_EQ(SuperFastHashIncremental(data.data(), 65536, 65536), SuperFastHash(data.data(), 65536));
    EXPECT_EQ(
        SuperFastHashIncremental(data.data() + 65536, 1, SuperFastHashIncremental(data.data(), 65536, 65537)),
        SuperFastHash(data.data(), 65537));
    // Each tail length takes its own path; all differ.
    std::vector<uint32_t> tails;
    for (int length = 1; length <= 8; ++length) {
        tails.push_back(SuperFastHash(data.data(), length));
    }
    for (size_t i = 0; i < tails.size(); ++i) {
        for (size_t j = i + 1; j < tails.size(); ++j) {
            EXPECT_NE(tails[i], tails[j]);
        }
    }

    char path[] = "/tmp/sfh-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(data.size()), write(fd, data.data(), data.size()));
    close(fd);
    // At 65537 bytes, the file form also has to carry its hash into a second block of one byte.
    EXPECT_EQ(SuperFastHash(data.data(), static_cast<int>(data.size())), SuperFastHashFile(path));
    unlink(path);
    EXPECT_EQ(0u, SuperFastHashFile("/nonexistent/file"));
}

// The published generator as an independent oracle: the standard engine
// loaded with the same 624 words refills before its first output.
std::vector<uint32_t> OracleOutputs(uint32_t seed, size_t count) {
    std::ostringstream words;
    // Setting the lowest bit makes the start odd, so an even seed gives the same words as the odd
    // one after it. The multiplication below wraps at 32 bits.
    uint32_t x = seed | 1u;
    for (int j = 0; j < 624; ++j) {
        words << x << ' ';
        x *= 69069u;
    }
    words << 624;  // position: the next output refills first
    std::mt19937 engine;
    std::istringstream in(words.str());
    in >> engine;
    std::vector<uint32_t> outputs(count);
    for (uint32_t& value : outputs) {
        value = engine();
    }
    return outputs;
}

TEST(MersenneTwisterTest, MatchesThePublishedGenerator) {
    const std::vector<uint32_t> expected = OracleOutputs(4357, 1500);  // across two refills
    // Never seeded behaves as seeded with 4357.
    for (size_t i = 0; i < expected.size(); ++i) {
        // The free function keeps its state outside this test, so the comparison holds only while
        // nothing else in the process has seeded it or drawn from it before.
        ASSERT_EQ(expected[i], randomMT()) << i;
    }
    RudpRandom random;
    random.SeedMT(12345);
    // 700 outputs go past the 624 words of one refill.
    const std::vector<uint32_t> seeded = OracleOutputs(12345, 700);
    for (size_t i = 0; i < seeded.size(); ++i) {
        ASSERT_EQ(seeded[i], random.RandomMT()) << i;
    }
}

TEST(MersenneTwisterTest, SeedBitAndBufferConsumption) {
    // Seeds 2 and 3 become the same start value once the lowest bit is set, so both streams must
    // agree.
    RudpRandom two, three;
    two.SeedMT(2);
    three.SeedMT(3);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(two.RandomMT(), three.RandomMT());
    }

    RudpRandom a, b;
    a.SeedMT(99);
    b.SeedMT(99);
    unsigned char buffer[8];
    a.FillBufferMT(buffer, 8);
    uint32_t first = b.RandomMT(), second = b.RandomMT();
    b.RandomMT();  // a ninth-byte draw happens even for a multiple of 4
    EXPECT_EQ(0, std::memcmp(buffer, &first, 4));
    EXPECT_EQ(0, std::memcmp(buffer + 4, &second, 4));
    // Equal draws show that both generators are in step: filling 8 bytes took three draws, not
    // two.
    EXPECT_EQ(a.RandomMT(), b.RandomMT());

    unsigned char six[6];
    // Six bytes take two draws: the first whole, then the first two bytes of the second as they
    // lie in memory. The other two are dropped, not kept for the next call.
    a.FillBufferMT(six, 6);
    first = b.RandomMT();
    second = b.RandomMT();
    EXPECT_EQ(0, std::memcmp(six, &first, 4));
    EXPECT_EQ(0, std::memcmp(six + 4, &second, 2));
    EXPECT_EQ(a.RandomMT(), b.RandomMT());

    const float f = a.FrandomMT();
    // Both ends belong to the accepted range, so callers must allow for exactly 1.
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
}

}  // namespace
}  // namespace MorviaRudp
