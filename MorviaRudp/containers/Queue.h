/*
 * Keeps elements in a circular array between head, the oldest element, and tail, the next free
 * slot, both wrapping at capacity. Every slot of the array stays a constructed T, so pushes assign
 * and pops move out without constructing or destroying in place. head == tail reads as empty,
 * which is why a push that fills the last slot goes on to Reserve before returning.
 */
#pragma once

#include <new>
#include <utility>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace DataStructures {

// A ring buffer over the allocation hooks: 16 entries at the first push,
// doubling when full. One thread at a time.
template <typename T>
class Queue {
public:
    Queue() = default;
    ~Queue() { Free(); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    void Push(const T& item, const char* file, unsigned int line) {
        if (capacity == 0 && !Reserve(16, file, line)) {
            return;
        }
        items[tail] = item;
        tail = (tail + 1) % capacity;
        if (tail == head) {
            Reserve(capacity * 2, file, line);
        }
    }
    void PushAtHead(const T& item, const char* file, unsigned int line) {
        if (capacity == 0 && !Reserve(16, file, line)) {
            return;
        }
        head = head == 0 ? capacity - 1 : head - 1;
        items[head] = item;
        if (tail == head) {
            Reserve(capacity * 2, file, line);
        }
    }
    // Requires !IsEmpty().
    T Pop() {
        // The slot keeps its moved-from T, which a later push assigns over or Free destroys.
        T item = std::move(items[head]);
        head = (head + 1) % capacity;
        return item;
    }
    T& Peek() { return items[head]; }
    T& PeekTail() { return items[tail == 0 ? capacity - 1 : tail - 1]; }
    T& operator[](unsigned position) { return items[(head + position) % capacity]; }
    // In the wrapped case, capacity 16, head 14 and tail 3 give 16 - 14 + 3 = 5.
    unsigned Size() const { return tail >= head ? tail - head : capacity - head + tail; }
    bool IsEmpty() const { return head == tail; }
    unsigned AllocationSize() const { return capacity; }
    // Frees the array only when it holds more than 32 entries.
    void Clear(const char*, unsigned int) {
        if (capacity > 32) {
            Free();
        }
        head = tail = 0;
    }

private:
    bool Reserve(unsigned larger, const char* file, unsigned int line) {
        T* grown = static_cast<T*>(MorviaRudp::rudpMalloc_Ex(sizeof(T) * larger, file, line));
        if (grown == nullptr) {
            MorviaRudp::notifyOutOfMemory(file, line);
            return false;
        }
        // Push assigns into slots and Free destroys all of them, so each one must hold a live T,
        // used or not.
        for (unsigned i = 0; i < larger; ++i) {
            new (&grown[i]) T();
        }
        // A full ring (tail met head) or an empty one: copy in order.
        const unsigned held = capacity == 0 ? 0 : capacity;
        // With capacity 16 and head at 5, slots 5 to 15 move first, then 0 to 4.
        for (unsigned i = 0; i < held; ++i) {
            grown[i] = std::move(items[(head + i) % capacity]);
        }
        // Free zeroes the indexes and capacity, so it must run after the move and before the new
        // values are stored.
        Free();
        items = grown;
        head = 0;
        tail = held;
        capacity = larger;
        return true;
    }
    void Free() {
        for (unsigned i = 0; i < capacity; ++i) {
            items[i].~T();
        }
        if (items != nullptr) {
            MorviaRudp::rudpFree_Ex(items, __FILE__, __LINE__);
        }
        items = nullptr;
        capacity = 0;
        head = tail = 0;
    }

    T* items = nullptr;
    unsigned head = 0;
    unsigned tail = 0;
    unsigned capacity = 0;
};

}  // namespace DataStructures
