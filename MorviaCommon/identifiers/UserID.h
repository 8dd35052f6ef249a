#pragma once

#include <cstdint>
#include <string>

#include "MorviaCommon/identifiers/EntityID.h"

namespace morvia {
namespace common {

// The packed id of a user (type TYPE_USER). The checking constructors throw
// zub::InvalidArgumentError for a value of any other type.
class UserID : public EntityID {
public:
    // Type user, id 0: not valid.
    static const UserID NULL_ID;

    constexpr UserID() : EntityID(TYPE_USER, 0) {}
    // The packed value, unchanged; its type is not checked.
    constexpr explicit UserID(uint64_t value) : EntityID(value) {}
    explicit UserID(const EntityID& entity);
    // Also throws as EntityID(const IEntityIDConverter&) does.
    explicit UserID(const IEntityIDConverter& converter);
    explicit UserID(const MorviaRudp::RudpGUID& guid);

    // Reads a user's number as the front end writes it: an optional "+",
    // then decimal digits only, below 2^56. Anything else (empty text, blanks,
    // a "-", other characters, a larger number) returns false with out
    // unchanged. The number 0 is accepted and gives an invalid id.
    [[nodiscard]] static bool Parse(const std::string& text, UserID& out);
};

}  // namespace common
}  // namespace morvia
