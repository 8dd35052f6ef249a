/*
 * Checks percent-encoding against fixed texts, decoding with its failures, and that the two undo
 * each other for each byte value. Encode returns its result, while Decode returns success and adds
 * to a string the caller passes.
 */
#include "ZubUtils/url/UrlEncoder.h"

#include <gtest/gtest.h>

namespace zub {
namespace {

TEST(UrlEncoderTest, Encode) {
    struct Case {
        std::string text;
        bool spaceAsPlus;
        std::string extraSafe;
        std::string encoded;
    };
    // Escapes have upper-case digits, one escape per byte. The last text passes its length, since
    // its leading NUL would otherwise end it at once.
    const Case cases[] = {
        {"", true, "", ""},
        {"AZaz09-._~", false, "", "AZaz09-._~"},
        {"a b", true, "", "a+b"},
        {"a b", false, "", "a%20b"},
        {"/a/b", false, "", "%2Fa%2Fb"},
        {"/a/b", false, "/", "/a/b"},
        {"x y/z", true, "", "x+y%2Fz"},
        {"+=&?#%", true, "", "%2B%3D%26%3F%23%25"},
        {"=&", true, "&", "%3D&"},
        {"\xC3\xA4", true, "", "%C3%A4"},
        {std::string("\0\x7f\xff", 3), true, "", "%00%7F%FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlEncoder::Encode(c.text, c.spaceAsPlus, c.extraSafe), c.encoded) << c.text;
    }
}

TEST(UrlEncoderTest, Decode) {
    struct Case {
        std::string text;
        bool ok;
        std::string decoded;  // what out holds afterwards, also on failure
    };
    // A broken escape stops the decoding but keeps what came before it: "%41%" fails and leaves
    // "A".
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"a+b", true, "a b"},
        {"%c3%A4", true, "\xC3\xA4"},
        {"%2B%2f%00x", true, std::string("+/\0x", 4)},
        {"%4", false, ""},
        {"ab%", false, "ab"},
        {"ab%4", false, "ab"},
        {"a%zz", false, "a"},
        {"a%4g", false, "a"},
        {"%41%", false, "A"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(UrlEncoder::Decode(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.decoded) << c.text;
    }

    std::string out = "kept ";
    EXPECT_TRUE(UrlEncoder::Decode("%41", out));
    EXPECT_EQ(out, "kept A");
}

TEST(UrlEncoderTest, EveryByteRoundTrips) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    for (bool plus : {false, true}) {
        std::string out;
        // Decode is not told how spaces were written; this works because Encode writes a real + as
        // %2B, so a bare + can only mean a space.
        ASSERT_TRUE(UrlEncoder::Decode(UrlEncoder::Encode(all, plus, ""), out));
        EXPECT_EQ(out, all);
    }
}

}  // namespace
}  // namespace zub
