/*
 * Turns a peer identifier into decimal text and back, writing a fixed name for the unassigned
 * value.
 */
#include "MorviaRudp/identifiers/RudpGUID.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace MorviaRudp {

// Constant-initialised, so usable from any static initialiser.
const RudpGUID UNASSIGNED_RUDP_GUID;

void RudpGUID::ToString(char* destination) const {
    if (*this == UNASSIGNED_RUDP_GUID) {
        std::strcpy(destination, "UNASSIGNED_RUDP_GUID");
        return;
    }
    // The largest 64-bit value has 20 digits, as long as the fixed name above, so either fits in
    // 23 bytes with its terminator.
    std::snprintf(destination, 23, "%llu", static_cast<unsigned long long>(value));
}

const char* RudpGUID::ToString() const {
    thread_local char text[23];
    ToString(text);
    return text;
}

bool RudpGUID::FromString(const char* text) {
    if (text == nullptr) {
        return false;
    }
    // Only `value` is replaced; `systemIndex` keeps its slot.
    value = std::strtoull(text, nullptr, 10);
    return true;
}

}  // namespace MorviaRudp
