#pragma once

#include <cstdint>

#include "ZubUtils/identifiers/SimpleID.h"

namespace morvia {
namespace common {

// The number of an achievement; 0 is invalid (and the default).
class UserAchievementID : public zub::SimpleID<UserAchievementID, uint64_t, 0> {
public:
    using SimpleID::SimpleID;
};

}  // namespace common
}  // namespace morvia
