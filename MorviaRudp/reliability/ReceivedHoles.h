#pragma once

#include <cstdint>

namespace MorviaRudp {

// The receiver's duplicate filter: one flag per reliable message number from
// a base on, true while that number has not arrived. A ring over the
// allocation hooks whose capacity is a power of two. One thread at a time.
class ReceivedHoles {
public:
    ReceivedHoles() = default;
    ~ReceivedHoles() { Free(); }
    ReceivedHoles(const ReceivedHoles&) = delete;
    ReceivedHoles& operator=(const ReceivedHoles&) = delete;

    // Empties the queue with room for `capacity` entries (a power of two).
    void ClearWithRoom(unsigned capacity);
    // False when the storage could not grow (the entry is not added).
    bool Push(bool hole);
    void PopFront() {
        head = (head + 1) & (capacity - 1);
        --count;
    }
    bool Front() const { return items[head] != 0; }
    bool Get(unsigned index) const { return items[(head + index) & (capacity - 1)] != 0; }
    void Set(unsigned index, bool hole) { items[(head + index) & (capacity - 1)] = hole ? 1 : 0; }
    unsigned Size() const { return count; }
    bool IsEmpty() const { return count == 0; }
    unsigned AllocationSize() const { return capacity; }
    // Moves the entries into the smallest power of two above Size().
    void Shrink();
    void Free();

private:
    bool Reallocate(unsigned newCapacity);

    unsigned char* items = nullptr;
    unsigned head = 0;
    unsigned count = 0;
    unsigned capacity = 0;
};

}  // namespace MorviaRudp
