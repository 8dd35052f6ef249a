/*
 * Checks the framing of messages: a two-byte header length, the protobuf header, then the content.
 * Golden frames are run in both directions, from header object to bytes and from the bytes back to
 * a header object. The other tests feed hand-written header bytes to the decoder, to see which
 * codes it reads and which input it refuses, and give the encoder headers that do not fit the
 * frame. Decoding needs its steps in order: read the length, decode that many bytes, then take the
 * rest as content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/zubpb/BasicZubPbMessage.h"
#include "ZubUtils/zubpb/ZubPbRequestHeader.h"
#include "ZubUtils/zubpb/ZubPbResponseHeader.h"
#include "ZubUtils/zubpb/ZubPbWire.h"
#include "tests/support/HexBytes.h"
#include "tests/support/ZubPbGolden.h"

namespace {

using testsupport::GoldenZubPbFrame;
using testsupport::Hex;
using testsupport::ToHex;
using zub::ZubPbWire;
using Header = zub::protocols::pb::Header;

// Our writer's frame for a golden case.
std::string Encode(const GoldenZubPbFrame& g) {
    const std::string content = Hex(g.contentHex);
    Header wire;
    switch (g.kind) {
        case GoldenZubPbFrame::REQUEST: {
            zub::ZubPbRequestHeader h;
            h.SetSort(g.sort);
            h.SetType(g.type);
            h.SetMessageID(g.id);
            wire = ZubPbWire::ToWireHeader(h, content);
            break;
        }
        case GoldenZubPbFrame::RESPONSE: {
            zub::ZubPbResponseHeader h;
            h.SetSort(g.sort);
            h.SetType(g.type);
            // A response carries the golden id as the id of the message it refers to, whereas a
            // request carries it as its own message id.
            h.SetReferenceMessageID(g.id);
            h.SetCode(static_cast<zub::ZubPbResponseCode>(g.code));
            h.SetDescription(g.description);
            if (g.hasRetryAfter) {
                h.SetRetryAfter(g.retryAfter);
            }
            wire = ZubPbWire::ToWireHeader(h, content);
            break;
        }
        case GoldenZubPbFrame::AD_HOC: {
            zub::ZubPbHeader h;
            h.SetSort(g.sort);
            h.SetType(g.type);
            h.SetMessageID(77);  // an ad-hoc frame never carries an id
            wire = ZubPbWire::ToWireHeader(h, content);
            break;
        }
    }
    // The non-empty start shows that EncodeFrame appends to the string and does not replace it.
    // The six characters are cut off again before the frame is returned.
    std::string frame = "prefix";
    EXPECT_TRUE(ZubPbWire::EncodeFrame(wire, content, frame));
    EXPECT_EQ("prefix", frame.substr(0, 6));  // appended
    return frame.substr(6);
}

TEST(ZubPbWireTest, GoldenFramesBothWays) {
    for (const GoldenZubPbFrame& g : testsupport::GoldenZubPbFrames()) {
        SCOPED_TRACE(g.name);
        const std::string frame = Hex(g.frameHex);
        // Both sides are turned into hex so that a mismatch prints as readable text and not as raw
        // bytes.
        EXPECT_EQ(ToHex(frame), ToHex(Encode(g)));

        // Both size checks must stop the test on failure: the first guards the two bytes read for
        // the length, the second guards the header bytes handed to DecodeHeader.
        ASSERT_GE(frame.size(), ZubPbWire::LENGTH_PREFIX_SIZE);
        const uint16_t length = ZubPbWire::ReadHeaderLength(frame.data());
        ASSERT_LE(ZubPbWire::LENGTH_PREFIX_SIZE + length, frame.size());
        Header wire;
        ASSERT_TRUE(ZubPbWire::DecodeHeader(frame.data() + 2, length, wire));
        const std::string content = frame.substr(2 + length);
        EXPECT_EQ(ToHex(Hex(g.contentHex)), ToHex(content));
        EXPECT_EQ(content.size(), ZubPbWire::ContentSize(wire));
        // The kind of message has to be recognisable from the decoded wire header alone, since a
        // receiver has no golden record to consult.
        EXPECT_EQ(g.kind == GoldenZubPbFrame::RESPONSE, ZubPbWire::IsResponse(wire));

        if (g.kind == GoldenZubPbFrame::RESPONSE) {
            zub::ZubPbResponseHeader h;
            ZubPbWire::FromWireHeader(wire, h);
            EXPECT_EQ(g.sort, h.GetSort());
            EXPECT_EQ(g.type, h.GetType());
            EXPECT_EQ(g.id, h.GetReferenceMessageID());
            EXPECT_EQ(g.code, static_cast<int32_t>(h.GetCode()));
            EXPECT_EQ(g.description, h.GetDescription());
            ASSERT_EQ(g.hasRetryAfter, h.HasRetryAfter());
            if (g.hasRetryAfter) {
                EXPECT_EQ(g.retryAfter, h.GetRetryAfter());
            }
        } else {
            // Requests and ad-hoc frames are both read back into the plain header. For an ad-hoc
            // frame the expected id is what the reader gives when none was sent, not the 77 set in
            // Encode.
            zub::ZubPbHeader h;
            ZubPbWire::FromWireHeader(wire, h);
            EXPECT_EQ(g.sort, h.GetSort());
            EXPECT_EQ(g.type, h.GetType());
            EXPECT_EQ(g.id, h.GetMessageID());
        }
    }
}

TEST(ZubPbWireTest, ResponseCodeReadsNumbersOutsideTheEnum) {
    struct Case {
        const char* name;
        const char* headerHex;
        int32_t code;
    };
    // The code follows the key A806 as a varint, seven bits per byte with the lowest group first:
    // AE02 is 0x2E + 2 * 128 = 46 + 256 = 302. Without the field the code reads as 200, while an
    // explicit 0 stays 0. A negative value is sign-extended to 64 bits and so takes ten bytes.
    // When the field occurs twice the last one wins, and the reader must step over unrelated
    // varint and length-prefixed fields to find it.
    const std::vector<Case> cases = {
        {"absent", "0803 1001 A00601", 200},
        {"200", "0803 1001 A00601 A806C801", 200},
        {"0", "0803 1001 A00601 A80600", 0},
        {"302", "0803 1001 A00601 A806AE02", 302},
        {"502", "0803 1001 A00601 A806F603", 502},
        {"504", "0803 1001 A00601 A806F803", 504},
        {"-1 (ten-byte varint)", "0803 1001 A00601 A806FFFFFFFFFFFFFFFFFF01", -1},
        {"last of two", "0803 1001 A00601 A806AE02 A806F603", 502},
        {"after other unknown fields", "0803 1001 A00601 F80605 8A0702 4142 A806AE02", 302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Hex(c.headerHex);
        Header wire;
        ASSERT_TRUE(ZubPbWire::DecodeHeader(bytes.data(), bytes.size(), wire));
        // The code is read twice, directly from the wire header and through the response object,
        // so that the two paths cannot drift apart.
        EXPECT_EQ(c.code, static_cast<int32_t>(ZubPbWire::ResponseCode(wire)));
        zub::ZubPbResponseHeader h;
        ZubPbWire::FromWireHeader(wire, h);
        EXPECT_EQ(c.code, static_cast<int32_t>(h.GetCode()));
    }

    // 502 and 504 count as server errors, so the request is resent.
    zub::ZubPbResponseHeader h;
    h.SetCode(static_cast<zub::ZubPbResponseCode>(504));
    EXPECT_TRUE(h.IsServerError());
}

TEST(ZubPbWireTest, BadHeadersFailToDecode) {
    // Sort and type are both required, so an empty header fails as well. The other rows break the
    // encoding itself: a key with no value after it, a length of 5 with one byte left, and a wire
    // type that protobuf does not define.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"length 0", ""},
        {"no sort", "1001"},
        {"no type", "0803"},
        {"authentication code without value", "0803 1001 C20C00"},
        {"truncated varint", "0803 10"},
        {"length past the end", "0803 1001 B20605 41"},
        {"wire type 7", "0F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string bytes = Hex(c.second);
        Header wire;
        EXPECT_FALSE(ZubPbWire::DecodeHeader(bytes.data(), bytes.size(), wire));
    }

    // Unknown fields are kept.
    const std::string bytes = Hex("0803 1001 F80605");
    Header wire;
    ASSERT_TRUE(ZubPbWire::DecodeHeader(bytes.data(), bytes.size(), wire));
    // The unknown field must come back byte for byte, key included, not merely be tolerated.
    EXPECT_EQ("F80605", ToHex(wire.unknown_fields()));
}

TEST(ZubPbWireTest, EncodeFrameRefusesWhatTheFrameCannotCarry) {
    Header big;
    big.set_sort(3);
    big.set_type(1);
    big.set_rseq(1);
    // The description alone already has the maximum header size, so its key, its length and the
    // other fields push the header over the limit.
    big.set_description(std::string(ZubPbWire::MAX_HEADER_SIZE, 'x'));

    Header noType;
    noType.set_sort(3);

    Header sizeMismatch;
    sizeMismatch.set_sort(3);
    sizeMismatch.set_type(1);
    // The declared size of 5 has to match the content passed to EncodeFrame; the cases below pair
    // it with 0 and with 4 bytes.
    sizeMismatch.set_size(5);

    struct Case {
        const char* name;
        const Header* header;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"header over 65535 bytes", &big, ""},
        {"missing type", &noType, ""},
        {"size without content", &sizeMismatch, ""},
        {"size differs from the content", &sizeMismatch, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "kept";
        EXPECT_FALSE(ZubPbWire::EncodeFrame(*c.header, c.content, out));
        // A refusal must leave the output as it was, with no partial frame appended, so a caller
        // can go on using the same string.
        EXPECT_EQ("kept", out);
    }

    // The largest header that fits.
    Header largest = big;
    // The other 12 bytes are 2 for sort, 2 for type, 3 for rseq, and 5 for the description's
    // two-byte key and three-byte length.
    largest.set_description(std::string(ZubPbWire::MAX_HEADER_SIZE - 12, 'x'));
    ASSERT_EQ(ZubPbWire::MAX_HEADER_SIZE, largest.ByteSizeLong());
    std::string out;
    ASSERT_TRUE(ZubPbWire::EncodeFrame(largest, "", out));
    EXPECT_EQ(2 + ZubPbWire::MAX_HEADER_SIZE, out.size());
    // 0xFFFF is the largest number the two-byte prefix can hold, which is where the header limit
    // comes from.
    EXPECT_EQ(0xFFFF, ZubPbWire::ReadHeaderLength(out.data()));
}

}  // namespace
