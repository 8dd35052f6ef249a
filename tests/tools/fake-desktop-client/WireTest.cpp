// The simulated desktop client's own framing and codecs against the golden
// frames that our frame code is held to, and its frame cutter against bad
// and partial input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/HexBytes.h"
#include "tests/support/ZubPbGolden.h"
#include "tools/fake-desktop-client/Wire.h"

namespace {

using fakeclient::Cut;
using fakeclient::Fields;
using testsupport::GoldenZubPbFrame;
using testsupport::Hex;
namespace pb = zub::protocols::pb;

// Comparing hex text instead of raw strings keeps a failed comparison readable when the bytes hold
// zeros or control characters.
std::string ToHex(const std::string& bytes) {
    return fakeclient::ToHex(bytes, bytes.size());
}

// Encoding is held to the golden bytes, and cutting is then run on those same golden bytes, not on
// the encoder's output, so a mistake shared by both directions can't cancel itself out.
TEST(FakeClientWireTest, GoldenFramesBothWays) {
    for (const GoldenZubPbFrame& g : testsupport::GoldenZubPbFrames()) {
        SCOPED_TRACE(g.name);
        fakeclient::HeaderSpec spec;
        spec.sort = g.sort;
        spec.type = g.type;
        // The one golden id goes to oseq for a request and to rseq for a response. With another
        // kind neither is set, and the has_oseq check further down expects exactly that.
        if (g.kind == GoldenZubPbFrame::REQUEST) {
            spec.hasOseq = true;
            spec.oseq = g.id;
        } else if (g.kind == GoldenZubPbFrame::RESPONSE) {
            spec.hasRseq = true;
            spec.rseq = g.id;
            spec.code = g.code;
            spec.description = g.description;
            spec.hasRetryAfter = g.hasRetryAfter;
            spec.retryAfter = g.retryAfter;
        }
        const std::string content = Hex(g.contentHex);
        const std::string frame = Hex(g.frameHex);
        std::string encoded;
        std::string error;
        ASSERT_TRUE(fakeclient::EncodeFrame(spec, content, encoded, error)) << error;
        EXPECT_EQ(ToHex(frame), ToHex(encoded));

        // Cut from a stream with the next frame's first byte behind it.
        const std::string stream = frame + "\x00";
        pb::Header header;
        std::string cutContent;
        size_t used = 0;
        ASSERT_EQ(Cut::Ok,
                  fakeclient::CutFrame(stream.data(), stream.size(), header, cutContent, used, error));
        // The used count is what a reader advances by to reach the next frame, so it has to equal
        // the length of this frame exactly.
        EXPECT_EQ(frame.size(), used);
        EXPECT_EQ(ToHex(content), ToHex(cutContent));
        EXPECT_EQ(g.sort, header.sort());
        EXPECT_EQ(g.type, header.type());
        if (g.kind == GoldenZubPbFrame::RESPONSE) {
            EXPECT_EQ(fakeclient::Kind::Response, fakeclient::Classify(header));
            EXPECT_EQ(g.code, fakeclient::HeaderCode(header));
            EXPECT_EQ(g.id, header.rseq());
        } else {
            EXPECT_EQ(g.kind == GoldenZubPbFrame::REQUEST, header.has_oseq());
        }

        // Every shorter prefix is incomplete, never bad.
        for (size_t n = 0; n < frame.size(); ++n)
            EXPECT_EQ(Cut::NeedMore, fakeclient::CutFrame(frame.data(), n, header, cutContent, used, error))
                << n;
    }
}

TEST(FakeClientWireTest, BadFramesAreReportedWithTheirBytes) {
    // The first two bytes give the header's length. "0002 0803" is therefore a complete header
    // that lacks only its type, and the cutter must refuse it instead of asking for more bytes.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"header length 0", "0000"},
        {"header without type", "0002 0803"},
        {"header without sort", "0002 1001"},
        {"malformed header", "0003 0803 10"},
        {"content above the bound", "0009 0803 1001 1881808020"},  // size 64 MiB + 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string bytes = Hex(c.second);
        pb::Header header;
        std::string content;
        size_t used = 0;
        std::string error;
        // In the last case no content byte follows the header, so the answer Bad shows that the
        // announced size alone is enough to refuse the frame.
        EXPECT_EQ(Cut::Bad, fakeclient::CutFrame(bytes.data(), bytes.size(), header, content, used, error));
        // The error must quote the start of the input in hex. For "0000" there are just two bytes,
        // and substr shortens itself to what is there.
        EXPECT_NE(std::string::npos, error.find(ToHex(bytes.substr(0, 4)))) << error;
    }
}

TEST(FakeClientWireTest, ContentCodecsMatchTheSchemas) {
    // The response flag is needed because a message is looked up by sort, type and direction
    // together.
    struct Case {
        uint32_t sort;
        uint32_t type;
        bool response;
        Fields fields;
        const char* hex;
    };
    // Values equal to a type's default are still written when they are given: "false" gives 3800,
    // id "0" gives 0D 00000000 and an empty client_id gives 1A00. Fixed-width numbers are
    // little-endian, so game_pid 1234, which is 0x04D2, becomes D2040000, while the varint id 300
    // becomes AC02.
    const std::vector<Case> cases = {
        {6, 4, false, {{"url", "abc"}}, "0A03 616263"},
        {6, 2, false, {{"connection_string", "cs"}}, "0A02 6373"},
        {3,
         4,
         false,
         {{"achievement_id", "7"},
          {"key", "k"},
          {"name", "n"},
          {"description", "d"},
          {"image_url_locked", "l"},
          {"image_url_unlocked", "u"},
          {"visible_while_locked", "false"},
          {"unlock_time", "1700000000"}},
         "09 0700000000000000 1201 6B 1A01 6E 2201 64 2A01 6C 3201 75 3800 41 00F1536500000000"},
        {6, 6, false, {{"groups", "a"}, {"groups", "bc"}}, "0A01 61 0A02 6263"},
        {2,
         5,
         false,
         {{"topic", "t"}, {"content", "c"}, {"id", "300"}, {"flag", "true"}},
         "0A01 74 1201 63 18AC02 2001"},
        {7, 1, false, {{"id", "1"}, {"data", "d"}}, "0D 01000000 1201 64"},
        {7, 6, false, {{"id", "0"}, {"data", "abc"}}, "0D 00000000 1203 616263"},
        {3, 3, false, {}, ""},
        {3, 1, true, {{"access_token", "tok"}}, "0A03 746F6B"},
        {7, 2, true, {{"data", "{}"}}, "0A02 7B7D"},
        {7, 4, true, {{"data", "r"}}, "0A01 72"},
        {2, 3, false, {{"topic", "chat"}}, "0A04 63686174"},
        {7, 2, false, {{"game_pid", "1234"}}, "0D D2040000"},
        {6, 1, false, {{"active", "false"}}, "0800"},
        {6,
         3,
         false,
         {{"inviting_user_id", "144115188075855873"}, {"connection_string", "c"}, {"client_id", ""}},
         "09 0100000000000002 1201 63 1A00"},
        {6,
         5,
         false,
         {{"invited_user_ids", "1"}, {"invited_user_ids", "2"}, {"connection_string", "c"}},
         "09 0100000000000000 09 0200000000000000 1201 63"},
        {3, 5, false, {{"initialized", "true"}}, "0801"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sort) + "," + std::to_string(c.type));
        const fakeclient::Codec* codec = fakeclient::FindCodec(c.sort, c.type, c.response);
        // The ASSERT leaves the test here, before the null codec would be dereferenced below.
        ASSERT_NE(nullptr, codec);
        std::string bytes;
        std::string error;
        ASSERT_TRUE(fakeclient::EncodeContent(*codec, c.fields, bytes, error)) << error;
        // Passing the expected text through Hex and ToHex removes the grouping spaces, so both
        // sides have the same form.
        EXPECT_EQ(ToHex(Hex(c.hex)), ToHex(bytes));
        Fields decoded;
        ASSERT_TRUE(fakeclient::DecodeContent(*codec, Hex(c.hex), decoded, error)) << error;
        // The comparison covers order and repeats: two "groups" entries must come back as two
        // entries in the same sequence.
        EXPECT_EQ(c.fields, decoded);
    }

    // Required fields left out make content the overlay must refuse; values
    // are checked.
    const fakeclient::Codec* page = fakeclient::FindCodec(6, 4, false);
    std::string bytes;
    std::string error;
    // Encoding accepts an empty field list and gives empty content, while decoding that content
    // fails. The encoder's success is thus no sign that the required fields are there.
    ASSERT_TRUE(fakeclient::EncodeContent(*page, {}, bytes, error));
    EXPECT_EQ("", bytes);
    Fields decoded;
    EXPECT_FALSE(fakeclient::DecodeContent(*page, bytes, decoded, error));
    // A name the message doesn't have is an error, so a mistyped field can't silently drop out of
    // a frame.
    EXPECT_FALSE(fakeclient::EncodeContent(*page, {{"nope", "x"}}, bytes, error));
    const fakeclient::Codec* topic = fakeclient::FindCodec(2, 5, false);
    EXPECT_FALSE(fakeclient::EncodeContent(*topic, {{"id", "-1"}}, bytes, error));
    EXPECT_FALSE(fakeclient::EncodeContent(*topic, {{"flag", "yes"}}, bytes, error));
    const fakeclient::Codec* init = fakeclient::FindCodec(7, 2, false);
    // 4294967296 is 2^32, one more than a 32-bit field can hold. It must be refused, not wrapped
    // round to 0.
    EXPECT_FALSE(fakeclient::EncodeContent(*init, {{"game_pid", "4294967296"}}, bytes, error));
    // An unknown pair gives a null pointer, and the client tests for that before it encodes or
    // decodes content.
    EXPECT_EQ(nullptr, fakeclient::FindCodec(9, 9, false));
}

// A plain word stays bare. An empty value gets quotes so that it remains visible after "key=", and
// a space, newline, quote or control byte leads to quoting, with escapes where the raw character
// would break the line.
TEST(FakeClientWireTest, QuoteKeepsValuesOnOneLine) {
    EXPECT_EQ("abc", fakeclient::Quote("abc"));
    EXPECT_EQ("\"\"", fakeclient::Quote(""));
    EXPECT_EQ("\"a b\\n\\\"\\x01\"", fakeclient::Quote("a b\n\"\x01"));
}

}  // namespace
