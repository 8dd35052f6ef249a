#pragma once

#include <cstdint>

#include "MorviaRudp/containers/List.h"

namespace MorviaRudp {

struct InternalPacket;

// The min-heap of queued messages by weight. The pieces of a split message
// go in as a series (PushSeries), appended without sifting while their
// weights do not fall below the heap's leaves. One thread at a time.
class SendHeap {
public:
    SendHeap();

    void Push(uint64_t weight, InternalPacket* packet);
    // Clears the series flag; the next PushSeries decides again.
    void StartSeries() { optimizeNextSeriesPush = false; }
    void PushSeries(uint64_t weight, InternalPacket* packet);
    // Requires !IsEmpty().
    InternalPacket* Pop();
    InternalPacket* Peek() const { return entries[0].packet; }
    uint64_t PeekWeight() const { return entries[0].weight; }
    InternalPacket* operator[](unsigned index) const { return entries[index].packet; }
    uint64_t WeightAt(unsigned index) const { return entries[index].weight; }
    unsigned Size() const { return entries.Size(); }
    bool IsEmpty() const { return entries.Size() == 0; }
    void Clear() { entries.Clear(true, __FILE__, __LINE__); }

private:
    struct Entry {
        uint64_t weight;
        InternalPacket* packet;
    };

    void SiftUp(unsigned index);

    DataStructures::List<Entry> entries;
    bool optimizeNextSeriesPush;
};

}  // namespace MorviaRudp
