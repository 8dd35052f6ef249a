/*
 * Checks string compression from the code table up to the string table. A Huffman tree gives each
 * character a bit code, StringCompressor writes a bit count followed by those codes, and
 * StringTable sends a known string as a one-byte index. Expected streams are spelled out bit by
 * bit, so a change to a code or to the count's form shows up as a changed wire format. Compressor
 * and table are shared instances kept alive by reference counts, so a test takes a reference
 * before it uses them.
 */
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/BitText.h"

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/strings/HuffmanEncodingTree.h"
#include "MorviaRudp/strings/RudpString.h"
#include "MorviaRudp/strings/StringCompressor.h"
#include "MorviaRudp/strings/StringTable.h"

namespace MorviaRudp {
namespace {

using testsupport::BitText;

std::string Code(const HuffmanEncodingTree& tree, unsigned char c) {
    BitStream stream;
    stream.WriteBits(tree.CodeBits(c), tree.CodeLength(c), false);
    return BitText(stream);
}

// The compressor is one shared instance. Giving up the last reference after each test removes it,
// so a tree built for a language in one test does not reach the next.
class CompressorTest : public ::testing::Test {
protected:
    void SetUp() override { StringCompressor::AddReference(); }
    void TearDown() override { StringCompressor::RemoveReference(); }
    StringCompressor& compressor() { return *StringCompressor::Instance(); }
};

TEST(HuffmanEncodingTreeTest, EnglishCodes) {
    HuffmanEncodingTree tree;
    tree.GenerateFromFrequencyTable(StringCompressor::englishCharacterFrequencies);
    EXPECT_EQ(65546u, tree.RootWeight());
    const std::pair<unsigned char, const char*> golden[] = {
        {' ', "111"},   {'e', "000"},       {'a', "0110"},    {'i', "0100"},           {'n', "0010"},
        {'o', "1000"},  {'t', "1011"},      {'b', "001111"},  {'c', "101000"},         {'h', "11000"},
        {'l', "10010"}, {'z', "010101010"}, {'\n', "001101"}, {0, "0101011110001101"},
    };
    for (const auto& g : golden) {
        EXPECT_EQ(g.second, Code(tree, g.first)) << int(g.first);
    }
    int sixteen = 0;
    for (int c = 0; c < 256; ++c) {
        EXPECT_GE(tree.CodeLength(static_cast<unsigned char>(c)), 3);
        sixteen += tree.CodeLength(static_cast<unsigned char>(c)) == 16;
    }
    EXPECT_EQ(172, sixteen);

    // Only 'x' has a weight. The other 255 characters must still get a code of at least one bit,
    // since a character with a zero-length code would vanish from the encoded text.
    unsigned int single[256] = {};
    single[static_cast<unsigned char>('x')] = 1000;
    HuffmanEncodingTree skewed;
    skewed.GenerateFromFrequencyTable(single);
    for (int c = 0; c < 256; ++c) {
        EXPECT_GT(skewed.CodeLength(static_cast<unsigned char>(c)), 0) << c;
    }
}

TEST_F(CompressorTest, GoldenCompressedStrings) {
    // The codes 0110, 001111 and 101000 add up to 4 + 6 + 6 = 16 bits, so the count is 16 and no
    // padding is needed. The count covers code bits, not characters.
    BitStream abc;
    compressor().EncodeString("abc", 100, &abc);
    EXPECT_EQ(
        "0"
        "00000000000000000000000000010000"
        "0110001111101000",
        BitText(abc));

    BitStream e;
    compressor().EncodeString("e", 100, &e);
    // Count 8 (its low byte is not 0: 33 bits), then code 000 and padding 01010.
    EXPECT_EQ(
        "0"
        "00000000000000000000000000001000"
        "00001010",
        BitText(e));

    // A count of 0 takes 8 bits instead of 33, and no code follows it. A null pointer is written
    // just like an empty string.
    BitStream empty;
    compressor().EncodeString("", 100, &empty);
    EXPECT_EQ("11110000", BitText(empty));
    BitStream null;
    compressor().EncodeString(static_cast<const char*>(nullptr), 100, &null);
    EXPECT_EQ("11110000", BitText(null));

    // Both limits count the terminator. The encoder's 3 keeps "ab" of "abcd", though the 8-byte
    // output could hold more; the decoder's 3 cuts "abc" to "ab" and still succeeds.
    BitStream limited;
    compressor().EncodeString("abcd", 3, &limited);
    char out[8];
    ASSERT_TRUE(compressor().DecodeString(out, sizeof out, &limited));
    EXPECT_STREQ("ab", out);

    char four[4], three[3];
    ASSERT_TRUE(compressor().DecodeString(four, 4, &abc));
    EXPECT_STREQ("abc", four);
    abc.ResetReadPointer();
    ASSERT_TRUE(compressor().DecodeString(three, 3, &abc));
    EXPECT_STREQ("ab", three);

    BitStream none;
    compressor().EncodeString("abc", 100, &none, 9);  // no such language
    EXPECT_EQ(0u, none.GetNumberOfBitsUsed());
    EXPECT_FALSE(compressor().DecodeString(out, sizeof out, &abc, 9));
    EXPECT_STREQ("", out);
}

TEST_F(CompressorTest, RoundTripsRandomTextsAndRejectsShortStreams) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::string text(random() % 300, '\0');
        for (char& c : text) {
            c = static_cast<char>(1 + random() % 255);
        }
        BitStream stream;
        stream.Write1();  // unaligned start
        RudpString::NonVariadic(text.c_str()).SerializeCompressed(&stream, 0, true);
        stream.IgnoreBits(1);
        RudpString back("previous");
        ASSERT_TRUE(back.DeserializeCompressed(&stream, true));
        EXPECT_EQ(text, back.C_String());
        EXPECT_EQ(0u, stream.GetNumberOfUnreadBits());

        // Cut anywhere inside: decoding fails with an empty output.
        if (stream.GetNumberOfBitsUsed() > 20) {
            // Only the empty text takes 20 bits or fewer; even "e" took 41 above. Without its last
            // byte, a longer stream's count promises more bits than remain.
            BitStream cut(stream.GetData(), stream.GetNumberOfBytesUsed() - 1, false);
            cut.IgnoreBits(1);
            char out[400];
            EXPECT_FALSE(RudpString::DeserializeCompressed(out, &cut, true));
            EXPECT_STREQ("", out);
        }
    }
    // A limit of 0 leaves no room for any character, so the call succeeds with an empty string
    // though the stream holds nothing to read.
    RudpString cleared("x");
    BitStream any;
    EXPECT_TRUE(compressor().DecodeString(&cleared, 0, &any));
    EXPECT_TRUE(cleared.IsEmpty());

    // A decode into a large string buffer takes heap scratch space.
    BitStream big;
    // For the encoder a limit of 0 means no limit: all 20000 characters are written, 60000 bits at
    // 3 bits each.
    const std::string text(20000, 'e');
    compressor().EncodeString(text.c_str(), 0, &big);
    RudpString read;
    ASSERT_TRUE(compressor().DecodeString(&read, 65535, &big));
    EXPECT_EQ(text, read.C_String());

    compressor().GenerateTreeFromStrings(reinterpret_cast<const unsigned char*>("zzzz"), 4, 3);
    BitStream custom;
    compressor().EncodeString("zz", 10, &custom, 3);
    char out[10];
    ASSERT_TRUE(compressor().DecodeString(out, sizeof out, &custom, 3));
    EXPECT_STREQ("zz", out);
    compressor().GenerateTreeFromStrings(nullptr, 0, 3);
    EXPECT_FALSE(compressor().DecodeString(out, sizeof out, &custom, 3));
}

// Uses no fixture, since the fixture's own reference would keep the instance alive. A removal
// without a reference must leave the count at zero, or the next AddReference would not count as
// the first.
TEST(StringCompressorReferenceTest, LivesBetweenFirstAndLastReference) {
    EXPECT_EQ(nullptr, StringCompressor::Instance());
    StringCompressor::RemoveReference();  // without a reference: nothing
    StringCompressor::AddReference();
    StringCompressor* first = StringCompressor::Instance();
    ASSERT_NE(nullptr, first);
    StringCompressor::AddReference();
    EXPECT_EQ(first, StringCompressor::Instance());
    StringCompressor::RemoveReference();
    EXPECT_EQ(first, StringCompressor::Instance());
    StringCompressor::RemoveReference();
    EXPECT_EQ(nullptr, StringCompressor::Instance());
}

TEST_F(CompressorTest, StringTableByIndexAndByText) {
    StringTable::AddReference();
    StringTable& table = *StringTable::Instance();
    char beta[] = "beta";
    table.AddString(beta, false);
    table.AddString("alpha", true);
    table.AddString("alpha", true);  // once only

    // Indexes follow the sorted texts, not the order of adding: "alpha" is 0 and "beta" is 1. Had
    // the second "alpha" been stored, "beta" would be 2.
    BitStream indexed;
    table.EncodeString("beta", 10, &indexed);
    EXPECT_EQ(
        "1"
        "00000001",
        BitText(indexed));
    char out[3];
    ASSERT_TRUE(table.DecodeString(out, sizeof out, &indexed));
    EXPECT_STREQ("be", out);

    BitStream byText;
    table.EncodeString("gamma", 10, &byText);
    EXPECT_EQ('0', BitText(byText)[0]);
    char text[10];
    ASSERT_TRUE(table.DecodeString(text, sizeof text, &byText));
    EXPECT_STREQ("gamma", text);

    // The table holds indexes 0 and 1, so 2 is refused. The single byte 0x80 leaves 7 bits after
    // the flag, one too few for an index.
    unsigned char badIndex[] = {0x81, 0x00};  // 1, then index 2
    BitStream bad(badIndex, sizeof badIndex, false);
    EXPECT_FALSE(table.DecodeString(text, sizeof text, &bad));
    unsigned char shortIndex[] = {0x80};
    BitStream cut(shortIndex, 1, false);
    EXPECT_FALSE(table.DecodeString(text, sizeof text, &cut));
    StringTable::RemoveReference();
    EXPECT_EQ(nullptr, StringTable::Instance());
}

}  // namespace
}  // namespace MorviaRudp
