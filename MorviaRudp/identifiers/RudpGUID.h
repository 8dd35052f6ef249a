#pragma once

#include <cstdint>

namespace MorviaRudp {

// The 64-bit identifier of a peer. The default value, like
// UNASSIGNED_RUDP_GUID, has every bit of both fields set. Comparisons use
// `value` only; `systemIndex` is the remote system's slot in the peer's
// table (0xFFFF: none).
struct RudpGUID {
    static constexpr uint64_t UNASSIGNED_VALUE = UINT64_MAX;
    static constexpr uint16_t NO_SYSTEM_INDEX = 0xFFFF;

    constexpr RudpGUID() = default;

    bool operator==(const RudpGUID& other) const { return value == other.value; }
    bool operator!=(const RudpGUID& other) const { return value != other.value; }
    bool operator<(const RudpGUID& other) const { return value < other.value; }
    bool operator>(const RudpGUID& other) const { return value > other.value; }

    uint64_t value = UNASSIGNED_VALUE;
    uint16_t systemIndex = NO_SYSTEM_INDEX;
};

// The peer identifier with all bits set.
extern const RudpGUID UNASSIGNED_RUDP_GUID;

}  // namespace MorviaRudp
