/*
 * Checks the null user ID and the parsing of decimal text into a user ID. The value carries the
 * entity type above the low 56 bits and the real ID within them, so Parse has to refuse a number
 * that would spill into the type.
 */
#include "MorviaCommon/identifiers/UserID.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace morvia {
namespace common {
namespace {

// The first number too large for a real ID; one less is the largest that parses.
const uint64_t TWO_POW_56 = UINT64_C(1) << 56;

TEST(UserIDTest, NullId) {
    EXPECT_TRUE(UserID() == UserID::NULL_ID);
    EXPECT_EQ(EntityID::TYPE_USER, UserID::NULL_ID.GetType());
    EXPECT_EQ(0u, UserID::NULL_ID.GetRealID());
    EXPECT_FALSE(UserID::NULL_ID.IsValid());
}

TEST(UserIDTest, Parse) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t id;
    };
    // The limit is on the number and not on the text length, hence the long run of zeros that
    // still parses. The entry with an embedded null passes its length, 3, and splits the literal
    // so that the 2 is not taken into the octal escape.
    const Case cases[] = {
        {"123", true, 123},
        {"+123", true, 123},
        {"0", true, 0},
        {"007", true, 7},
        {"72057594037927935", true, TWO_POW_56 - 1},
        {"000000000000000000000000000072057594037927935", true, TWO_POW_56 - 1},
        // Refused: these must not name another user.
        {"-1", false, 0},
        {"-0", false, 0},
        {"-123", false, 0},
        {"72057594037927936", false, 0},
        {"72057594037927937", false, 0},
        {"18446744073709551615", false, 0},
        {"18446744073709551616", false, 0},
        {"99999999999999999999999999999999", false, 0},
        // Not a number.
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"++1", false, 0},
        {"+-1", false, 0},
        {" 123", false, 0},
        {"123 ", false, 0},
        {"\t1", false, 0},
        {"1\n", false, 0},
        {"12a", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"0x10", false, 0},
        {std::string("1\0"
                     "2",
                     3),
         false, 0},
        {"\xff", false, 0},
    };
    // Starting from a nonzero ID shows whether a failed Parse wrote to its output.
    const UserID untouched(EntityID(EntityID::TYPE_USER, 4242));
    for (const Case& c : cases) {
        SCOPED_TRACE("text=\"" + c.text + "\"");
        UserID out = untouched;
        ASSERT_EQ(c.ok, UserID::Parse(c.text, out));
        if (!c.ok) {
            EXPECT_TRUE(out == untouched);
            continue;
        }
        EXPECT_EQ(EntityID::TYPE_USER, out.GetType());
        EXPECT_EQ(c.id, out.GetRealID());
        // The user type counts as 2 above the real ID: "123" gives 2 * 72057594037927936 + 123 =
        // 144115188075855995.
        EXPECT_EQ(2 * TWO_POW_56 + c.id, out.GetValue());
        EXPECT_EQ(c.id != 0, out.IsValid());
        EXPECT_EQ(std::to_string(c.id), out.ToString());
    }
}

}  // namespace
}  // namespace common
}  // namespace morvia
