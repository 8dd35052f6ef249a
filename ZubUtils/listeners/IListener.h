#pragma once

namespace zub {

// Base of every listener interface. Each interface names its type id as
// static constexpr uint32_t LISTENER_TYPE_ID.
class IListener {
public:
    virtual ~IListener() = default;
};

}  // namespace zub
