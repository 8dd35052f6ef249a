/*
 * Narrows EntityID to users: the converting constructors pass through one type check, and Parse
 * builds an id from text without throwing for malformed input.
 */
#include "MorviaCommon/identifiers/UserID.h"

#include "ZubUtils/error/Error.h"

namespace morvia {
namespace common {

// Its packed value is 0x0200000000000000, so it differs from a default EntityID, which is 0.
const UserID UserID::NULL_ID;

namespace {

// Checks the type only, so a user id with number 0 passes; source names the origin in the error
// text.
uint64_t CheckedUserValue(const EntityID& id, const char* source) {
    if (id.GetType() != EntityID::TYPE_USER) {
        throw zub::InvalidArgumentError("Not the ID of a user while converting from %s: value=%llu", source,
                                        static_cast<unsigned long long>(id.GetValue()));
    }
    return id.GetValue();
}

}  // namespace

UserID::UserID(const EntityID& entity) : EntityID(CheckedUserValue(entity, "EntityID")) {}

UserID::UserID(const IEntityIDConverter& converter)
    : EntityID(CheckedUserValue(EntityID(converter), "IEntityIDConverter")) {}

UserID::UserID(const MorviaRudp::RudpGUID& guid) : EntityID(CheckedUserValue(EntityID(guid), "RudpGUID")) {}

bool UserID::Parse(const std::string& text, UserID& out) {
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
    }
    // Catches both the empty text and a lone "+".
    if (pos == text.size()) {
        return false;
    }
    uint64_t id = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c < '0' || c > '9') {
            return false;
        }
        // id stays below 2^56 before this step, so it cannot wrap.
        id = id * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit: 72057594037927935 is accepted, 72057594037927936 refused.
        if (id > ID_MASK) {
            return false;
        }
    }
    // Packs the type above the number, so "+42" gives 0x020000000000002A.
    out = UserID(EntityID(TYPE_USER, id).GetValue());
    return true;
}

}  // namespace common
}  // namespace morvia
