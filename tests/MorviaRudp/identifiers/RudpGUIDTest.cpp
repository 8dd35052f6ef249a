/*
 * Checks the default value of RudpGUID and its comparison operators, which look at the 64-bit
 * value alone and treat it as unsigned. The systemIndex is varied throughout to show that it has
 * no influence.
 */
#include "MorviaRudp/identifiers/RudpGUID.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace MorviaRudp {
namespace {

RudpGUID Guid(uint64_t value, uint16_t systemIndex) {
    RudpGUID guid;
    guid.value = value;
    guid.systemIndex = systemIndex;
    return guid;
}

TEST(RudpGUIDTest, DefaultAndUnassignedHaveEveryBitSet) {
    const RudpGUID guid;
    EXPECT_EQ(UINT64_MAX, guid.value);
    EXPECT_EQ(0xFFFF, guid.systemIndex);
    EXPECT_EQ(UINT64_MAX, UNASSIGNED_RUDP_GUID.value);
    EXPECT_EQ(0xFFFF, UNASSIGNED_RUDP_GUID.systemIndex);
    EXPECT_TRUE(guid == UNASSIGNED_RUDP_GUID);
}

TEST(RudpGUIDTest, ComparesValueOnlyAsUnsigned) {
    EXPECT_TRUE(Guid(7, 1) == Guid(7, 2));
    EXPECT_FALSE(Guid(7, 1) != Guid(7, 2));
    EXPECT_TRUE(Guid(7, 0) != Guid(8, 0));

    // Top bit set must order above, not below (no signed compare).
    const RudpGUID high = Guid(UINT64_C(0x8000000000000000), 0);
    const RudpGUID low = Guid(1, 0xFFFF);
    EXPECT_TRUE(low < high);
    EXPECT_TRUE(high > low);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(low > high);
    // With equal values neither is less nor greater, although the indexes are 0xFFFF and 0;
    // ordered containers rely on this to treat them as one key.
    EXPECT_FALSE(low < Guid(1, 0));
    EXPECT_FALSE(low > Guid(1, 0));
}

}  // namespace
}  // namespace MorviaRudp
