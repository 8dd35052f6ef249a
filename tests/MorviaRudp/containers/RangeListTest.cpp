/*
 * Checks a list of number ranges that merges neighbours on insert and travels through a bit
 * stream. Text turns a list into its printed form, so the expectations read as ranges. The
 * serialising tests pin the exact bytes and the limits on how much leaves the list, and the last
 * test separates data that cannot be parsed from data that parses but fails validation.
 */
#include "MorviaRudp/containers/RangeList.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/BitText.h"

#include "MorviaRudp/bitstream/BitStream.h"

namespace DataStructures {
namespace {

using testsupport::BitBytes;

using MorviaRudp::BitStream;
using MorviaRudp::uint24_t;

std::string Text(const RangeList<uint24_t>& list) {
    std::ostringstream out;
    out << list;
    return out.str();
}

// Insert order must not matter and duplicates change nothing. For 4, 6, 5, 5, 3: the first 5 joins
// both neighbours into [4,6], the second is already inside, and 3 extends the range to [3,6].
TEST(RangeListTest, InsertMergesNeighbours) {
    struct Case {
        std::vector<uint32_t> inserts;
        const char* expected;
    };
    const Case cases[] = {
        {{1, 3, 2}, "{[1,3]}"},
        {{5, 5, 5}, "{5}"},
        {{9, 7, 8}, "{[7,9]}"},
        {{1, 2, 3, 10, 12, 11}, "{[1,3],[10,12]}"},
        {{20, 10, 15, 14, 16}, "{10,[14,16],20}"},
        {{4, 6, 5, 5, 3}, "{[3,6]}"},
        {{10, 11, 1, 0}, "{[0,1],[10,11]}"},
        {{0xFFFFFE, 0xFFFFFD}, "{[16777213,16777214]}"},
        {{3, 8, 7, 4, 6, 5}, "{[3,8]}"},
    };
    for (const Case& c : cases) {
        RangeList<uint24_t> list;
        for (uint32_t value : c.inserts) {
            list.Insert(uint24_t(value));
        }
        EXPECT_EQ(c.expected, Text(list));
    }
}

TEST(RangeListTest, GoldenBytesAndRoundTrip) {
    RangeList<uint24_t> single;
    single.Insert(uint24_t(5));
    BitStream nak;
    nak.Write1();  // a header bit: the list aligns itself
    single.SerializeAndClear(&nak, 10000, 1000);
    // After the padded header bit come the count, high byte first, a byte of 1 for a single value,
    // and the value in three bytes, low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0x00, 0x01, 0x01, 0x05, 0x00, 0x00}), BitBytes(nak));
    EXPECT_TRUE(single.IsEmpty());

    RangeList<uint24_t> run;
    for (uint32_t i = 5; i <= 9; ++i) {
        run.Insert(uint24_t(i));
    }
    BitStream ack;
    run.SerializeAndClear(&ack, 10000, 1000);
    // A byte of 0 marks a real range, so both its minimum and its maximum follow.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x09, 0x00, 0x00}), BitBytes(ack));
    RangeList<uint24_t> read;
    ASSERT_TRUE(read.Deserialize(&ack));
    EXPECT_EQ("{[5,9]}", Text(read));
}

TEST(RangeListTest, SerializeStopsAtValueAndBitLimits) {
    RangeList<uint24_t> list;
    for (uint32_t i = 100; i < 1600; ++i) {
        list.Insert(uint24_t(i));
    }
    BitStream first;
    // The limit of 1000 values splits the run: 100 to 1099 are written and removed, the rest stays
    // for a later call.
    list.SerializeAndClear(&first, 10000, 1000);
    RangeList<uint24_t> read;
    ASSERT_TRUE(read.Deserialize(&first));
    EXPECT_EQ("{[100,1099]}", Text(read));
    EXPECT_EQ("{[1100,1599]}", Text(list));

    // Room for the count and one range only.
    RangeList<uint24_t> many;
    for (uint32_t i = 0; i < 10; i += 2) {
        many.Insert(uint24_t(i));
    }
    BitStream tight;
    const uint32_t bits = many.SerializeAndClear(&tight, 40, 1000);
    // A single value takes 8 + 24 bits. The result also includes the 16-bit count, so it is larger
    // than the 40 passed in.
    EXPECT_EQ(16u + 32u, bits);
    EXPECT_EQ("{2,4,6,8}", Text(many));
}

// Deserialize refuses input that is cut short or has a maximum below its minimum. Overlaps such as
// [5,9] with [7,8], the value 0xFFFFFF and too many values still parse; ValidateReceivedRanges
// reports those, so a receiver has to call both.
TEST(RangeListTest, ReceivedListsAreCheckedWhole) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool parses;
        const char* error;
    };
    const Case cases[] = {
        {{0x00, 0x02, 0x00, 5, 0, 0, 9, 0, 0, 0x01, 12, 0, 0}, true, nullptr},
        {{0x00, 0x02, 0x00, 5, 0, 0, 9, 0, 0, 0x00, 7, 0, 0, 8, 0, 0}, true, "ovelapped ranges"},
        {{0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF}, true, "minIndex or maxIndex has invalid value"},
        {{0x00, 0x01, 0x00, 0, 0, 0, 0xEA, 0x03, 0}, true, "ranges sum too big"},  // [0, 1002]
        {{0x00, 0x01, 0x00, 9, 0, 0, 5, 0, 0}, false, nullptr},                    // max below min
        {{0x00, 0x02, 0x01, 5, 0, 0}, false, nullptr},                             // cut
        {{0x00}, false, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        BitStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
        RangeList<uint24_t> list;
        ASSERT_EQ(c.parses, list.Deserialize(&stream)) << bytes.size();
        if (c.parses) {
            const char* error = ValidateReceivedRanges(list);
            // EXPECT_STREQ treats two null pointers as equal and null as different from any text,
            // so a null expectation demands that no error is reported.
            EXPECT_STREQ(c.error, error == nullptr ? nullptr : error);
        }
    }
}

}  // namespace
}  // namespace DataStructures
