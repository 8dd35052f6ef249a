/*
 * Keeps queued messages in an array heap with the lightest weight at index 0. Push appends and
 * sifts up, Pop refills the root from the end and sifts down, and PushSeries skips the sifting
 * once it has found its weight no lighter than the rest.
 */
#include "MorviaRudp/reliability/SendHeap.h"

#include <utility>

namespace MorviaRudp {

SendHeap::SendHeap() : optimizeNextSeriesPush(false) {}

void SendHeap::SiftUp(unsigned index) {
    while (index > 0) {
        const unsigned parent = (index - 1) / 2;
        if (entries[parent].weight <= entries[index].weight) {
            break;
        }
        std::swap(entries[parent], entries[index]);
        index = parent;
    }
}

void SendHeap::Push(uint64_t weight, InternalPacket* packet) {
    entries.Insert({weight, packet}, __FILE__, __LINE__);
    SiftUp(entries.Size() - 1);
}

void SendHeap::PushSeries(uint64_t weight, InternalPacket* packet) {
    // After the first append the weights go unchecked, so until StartSeries they must not fall and
    // no heavier entry may be pushed between.
    if (!optimizeNextSeriesPush) {
        const unsigned size = entries.Size();
        // Every entry has a leaf at least as heavy below it or is one, so the back half bounds the
        // whole heap. With 5 entries the scan covers indices 2 to 4.
        const unsigned firstLeaf = size == 0 ? 0 : (size - 1) / 2;
        for (unsigned i = firstLeaf; i < size; ++i) {
            if (entries[i].weight > weight) {
                Push(weight, packet);
                return;
            }
        }
        entries.Insert({weight, packet}, __FILE__, __LINE__);
        optimizeNextSeriesPush = true;
        return;
    }
    entries.Insert({weight, packet}, __FILE__, __LINE__);
}

InternalPacket* SendHeap::Pop() {
    InternalPacket* top = entries[0].packet;
    const unsigned last = entries.Size() - 1;
    entries[0] = entries[last];
    entries.RemoveFromEnd();
    const unsigned size = entries.Size();
    unsigned index = 0;
    for (;;) {
        const unsigned left = 2 * index + 1;
        const unsigned right = left + 1;
        if (left >= size) {
            break;
        }
        // The lighter child; the right one when both weigh the same.
        unsigned child = left;
        if (right < size && entries[right].weight <= entries[left].weight) {
            child = right;
        }
        if (entries[child].weight >= entries[index].weight) {
            break;
        }
        std::swap(entries[child], entries[index]);
        index = child;
    }
    return top;
}

}  // namespace MorviaRudp
