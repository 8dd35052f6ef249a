/*
 * Keeps a first-in, first-out run of hole flags in a ring buffer that doubles when full. Indexes
 * wrap by masking, so the capacity must be a power of two.
 */
#include "MorviaRudp/reliability/ReceivedHoles.h"

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {

void ReceivedHoles::ClearWithRoom(unsigned room) {
    head = 0;
    count = 0;
    if (capacity != room) {
        Free();
        Reallocate(room);
    }
}

bool ReceivedHoles::Push(bool hole) {
    if (count == capacity && !Reallocate(capacity == 0 ? 16 : capacity * 2)) {
        return false;
    }
    // With capacity 16, head 14 and count 3, the new flag lands in slot 1.
    items[(head + count) & (capacity - 1)] = hole ? 1 : 0;
    ++count;
    return true;
}

void ReceivedHoles::Shrink() {
    unsigned room = 1;
    // Leaves at least one free slot: a count of 5 gives 8, and a count of 8 gives 16.
    while (room <= count) {
        room *= 2;
    }
    if (room < capacity) {
        Reallocate(room);
    }
}

void ReceivedHoles::Free() {
    if (items != nullptr) {
        rudpFree_Ex(items, __FILE__, __LINE__);
    }
    items = nullptr;
    head = count = capacity = 0;
}

bool ReceivedHoles::Reallocate(unsigned newCapacity) {
    auto* grown = static_cast<unsigned char*>(rudpMalloc_Ex(newCapacity, __FILE__, __LINE__));
    if (grown == nullptr) {
        notifyOutOfMemory(__FILE__, __LINE__);
        return false;
    }
    // Unrolls the ring so the oldest flag is at slot 0. The mask needs the old capacity, so the
    // members change only afterwards, and a failed allocation leaves the queue intact.
    for (unsigned i = 0; i < count; ++i) {
        grown[i] = items[(head + i) & (capacity - 1)];
    }
    if (items != nullptr) {
        rudpFree_Ex(items, __FILE__, __LINE__);
    }
    items = grown;
    head = 0;
    capacity = newCapacity;
    return true;
}

}  // namespace MorviaRudp
