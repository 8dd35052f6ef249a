#pragma once

#include <cstdint>

namespace morvia {
namespace common {

// An object that yields a packed entity value (see EntityID).
class IEntityIDConverter {
public:
    virtual ~IEntityIDConverter() = default;
    virtual uint64_t GetValue() const = 0;
};

}  // namespace common
}  // namespace morvia
