#pragma once

#include "ZubUtils/time/Time.h"

namespace zub {

// A clock.
class ITimeProvider {
public:
    virtual ~ITimeProvider() = default;
    virtual Time GetTime() const = 0;
};

}  // namespace zub
