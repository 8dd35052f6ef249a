/*
 * Checks ids that pack a type into the top byte and a number into the low 56 bits of one 64-bit
 * value. The same value drives comparison, ordering and the conversion to and from RudpGUID.
 * Building an EntityID from a type and number, a raw value or a GUID checks nothing, while
 * building one through an IEntityIDConverter does. UserID also demands type 2, except when built
 * from a raw value.
 */
#include "MorviaCommon/identifiers/EntityID.h"
#include "MorviaCommon/identifiers/IEntityIDConverter.h"
#include "MorviaCommon/identifiers/UserID.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <gtest/gtest.h>

#include "ZubUtils/error/Error.h"

namespace morvia {
namespace common {
namespace {

// Multiplying a type by this moves it into the top byte: 2 * TWO_POW_56 is 0x0200000000000000.
const uint64_t TWO_POW_56 = UINT64_C(1) << 56;

// Hands a chosen raw value to the checking constructors.
class FixedConverter : public IEntityIDConverter {
public:
    explicit FixedConverter(uint64_t value) : m_value(value) {}
    uint64_t GetValue() const override { return m_value; }

private:
    uint64_t m_value;
};

TEST(EntityIDTest, PacksTypeAndId) {
    struct Case {
        unsigned type;
        uint64_t id;
        uint64_t packed;
        uint64_t realId;
        bool valid;
        const char* text;
    };
    // An id is valid when both its type and its number are non-zero, so {2, 0} and {0, 5} are not.
    // The type need not be a known one: 255 still counts as valid here. With UINT64_MAX the low 56
    // bits stay, giving 72057594037927935, and the upper bits must not leak into the type byte.
    const Case cases[] = {
        {2, 5, 2 * TWO_POW_56 + 5, 5, true, "5"},
        {1, 5, TWO_POW_56 + 5, 5, true, "5"},
        {2, 0, 2 * TWO_POW_56, 0, false, "0"},
        {0, 5, 5, 5, false, "5"},
        {0, 0, 0, 0, false, "0"},
        // Bits of the id above the low 56 are dropped.
        {1, TWO_POW_56 + 7, TWO_POW_56 + 7, 7, true, "7"},
        {2, UINT64_MAX, UINT64_C(0x02FFFFFFFFFFFFFF), TWO_POW_56 - 1, true, "72057594037927935"},
        {255, 1, UINT64_C(0xFF00000000000001), 1, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type=" + std::to_string(c.type) + ", id=" + std::to_string(c.id));
        const EntityID id(static_cast<EntityID::Type>(c.type), c.id);
        EXPECT_EQ(c.packed, id.GetValue());
        EXPECT_EQ(c.type, id.GetType());
        EXPECT_EQ(c.realId, id.GetRealID());
        EXPECT_EQ(c.valid, id.IsValid());
        EXPECT_EQ(c.text, id.ToString());
        // Rebuilding from the packed value must keep it unchanged, even for the invalid rows.
        EXPECT_EQ(c.packed, EntityID(c.packed).GetValue());
    }
    EXPECT_EQ(0u, EntityID().GetValue());
}

TEST(EntityIDTest, OrdersByWholeValueTypeFirst) {
    // The type fills the highest bits, so this id sorts before b although 999 is greater than 1.
    const EntityID a(1, 999);
    const EntityID b(2, 1);
    const EntityID c(2, 2);
    std::vector<EntityID> ids = {c, a, b};
    std::sort(ids.begin(), ids.end());
    EXPECT_TRUE(ids == (std::vector<EntityID>{a, b, c}));

    EXPECT_TRUE(EntityID(1, 5) != EntityID(2, 5));
    EXPECT_FALSE(EntityID(1, 5) == EntityID(2, 5));
    EXPECT_TRUE(EntityID(2, 5) == EntityID(2 * TWO_POW_56 + 5));
    // std::sort and flat_set need a strict order, in which no element is less than itself.
    EXPECT_FALSE(b < b);

    // The invited-users notification walks a set of user ids in this order.
    boost::container::flat_set<UserID> users;
    users.insert(UserID(EntityID(2, 30)));
    users.insert(UserID(EntityID(2, 10)));
    users.insert(UserID(EntityID(2, 20)));
    // A duplicate is dropped, so four inserts leave three users.
    users.insert(UserID(EntityID(2, 10)));
    std::vector<std::string> texts;
    for (const UserID& user : users) {
        texts.push_back(user.ToString());
    }
    EXPECT_EQ((std::vector<std::string>{"10", "20", "30"}), texts);
}

TEST(EntityIDTest, GuidRoundTrip) {
    const UserID user(EntityID(2, 5));
    const MorviaRudp::RudpGUID guid = user.ToRudpGuid();
    EXPECT_EQ(2 * TWO_POW_56 + 5, guid.value);
    // An id holds no system index, so the GUID gets 0xFFFF.
    EXPECT_EQ(0xFFFF, guid.systemIndex);
    EXPECT_TRUE(UserID(guid) == user);
    EXPECT_TRUE(EntityID(guid) == user);

    // Only the 64-bit value is read; the system index does not matter.
    MorviaRudp::RudpGUID indexed;
    indexed.value = TWO_POW_56 + 9;
    indexed.systemIndex = 3;
    const EntityID entity(indexed);
    EXPECT_EQ(TWO_POW_56 + 9, entity.GetValue());
    EXPECT_EQ(TWO_POW_56 + 9, entity.ToRudpGuid().value);
    EXPECT_EQ(0xFFFF, entity.ToRudpGuid().systemIndex);

    // The unassigned GUID has all bits set, and EntityID takes it without a check; UserID refuses
    // it below.
    EXPECT_EQ(UINT64_MAX, EntityID(MorviaRudp::UNASSIGNED_RUDP_GUID).GetValue());
}

// Takes a plain function pointer, to which lambdas without captures convert. The fallback text
// equals no expected message, so a constructor that fails to throw is reported as a mismatch.
std::string ThrownMessage(void (*construct)()) {
    try {
        construct();
    } catch (const zub::InvalidArgumentError& error) {
        EXPECT_STREQ("InvalidArgumentError", error.GetName());
        return error.GetMsg();
    }
    return "(nothing thrown)";
}

TEST(EntityIDTest, CheckingConstructorsRefuseOtherValues) {
    struct Case {
        void (*construct)();
        const char* message;
    };
    // A zero type or number is reported before an unknown type: 5 has type 0 and is invalid, while
    // 3 * TWO_POW_56 + 1 passes that step and fails on type 3. UserID runs the same checks on a
    // converter first, then its own, so 0 gives the general message there but the user message
    // when it comes from an EntityID. The value 72057594037927941 is TWO_POW_56 + 5.
    const Case cases[] = {
        {[] { (void)EntityID(FixedConverter(2 * TWO_POW_56)); }, "Converted input ID is invalid"},
        {[] { (void)EntityID(FixedConverter(5)); }, "Converted input ID is invalid"},
        {[] { (void)EntityID(FixedConverter(3 * TWO_POW_56 + 1)); },
         "Converted input ID has unknown type: type=3"},
        {[] { (void)EntityID(FixedConverter(UINT64_MAX)); }, "Converted input ID has unknown type: type=255"},
        {[] { (void)UserID(FixedConverter(0)); }, "Converted input ID is invalid"},
        {[] { (void)UserID(FixedConverter(TWO_POW_56 + 5)); },
         "Not the ID of a user while converting from IEntityIDConverter: value=72057594037927941"},
        {[] { (void)UserID(EntityID(1, 5)); },
         "Not the ID of a user while converting from EntityID: value=72057594037927941"},
        {[] { (void)UserID(EntityID()); }, "Not the ID of a user while converting from EntityID: value=0"},
        {[] { (void)UserID(MorviaRudp::UNASSIGNED_RUDP_GUID); },
         "Not the ID of a user while converting from RudpGUID: value=18446744073709551615"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message, ThrownMessage(c.construct));
    }

    // Types 1 and 2 both pass the EntityID check; only type 2 passes for UserID.
    EXPECT_EQ(TWO_POW_56 + 5, EntityID(FixedConverter(TWO_POW_56 + 5)).GetValue());
    EXPECT_EQ(2 * TWO_POW_56 + 5, UserID(FixedConverter(2 * TWO_POW_56 + 5)).GetValue());
    // The unchecked constructor keeps any value.
    EXPECT_EQ(5u, UserID(UINT64_C(5)).GetValue());
}

}  // namespace
}  // namespace common
}  // namespace morvia
