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

    // "UNASSIGNED_RUDP_GUID" or the decimal value; `destination` holds 23 bytes.
    void ToString(char* destination) const;
    // A buffer of the calling thread, overwritten by its next call there.
    const char* ToString() const;
    // The text read as strtoull reads it (0 when no digits); false only for null.
    bool FromString(const char* text);
    // Low 32 bits XOR high 32 bits.
    static unsigned int ToUint32(const RudpGUID& guid) {
        return static_cast<unsigned int>(guid.value ^ (guid.value >> 32));
    }

    uint64_t value = UNASSIGNED_VALUE;
    uint16_t systemIndex = NO_SYSTEM_INDEX;
};

// The peer identifier with all bits set.
extern const RudpGUID UNASSIGNED_RUDP_GUID;

}  // namespace MorviaRudp
