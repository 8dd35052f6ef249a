/*
 * Manages raw storage and element lifetimes separately: slots below `count` hold constructed
 * objects, and slots from there up to `capacity` are uninitialized memory. Insertions construct
 * into the first free slot, calling Grow when none is left, and removals destroy the last slot
 * after moving other elements over the gap. Growing moves the elements to a new block, so
 * references and pointers into the list do not survive it. Indexes are not checked.
 */
#pragma once

#include <cstring>
#include <new>
#include <utility>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace DataStructures {

// An array list over the allocation hooks. A full list grows to 16, then
// doubles. RemoveAtIndexFast moves the last element into the hole; one
// thread at a time.
template <typename T>
class List {
public:
    List() = default;
    ~List() { Clear(false, __FILE__, __LINE__); }
    List(const List& other) { CopyFrom(other); }
    List& operator=(const List& other) {
        // Clearing first would destroy the source when a list is assigned to itself.
        if (this != &other) {
            Clear(false, __FILE__, __LINE__);
            CopyFrom(other);
        }
        return *this;
    }

    T& operator[](unsigned index) { return items[index]; }
    const T& operator[](unsigned index) const { return items[index]; }
    T& Get(unsigned index) { return items[index]; }

    void Push(const T& item, const char* file, unsigned int line) { Insert(item, file, line); }
    void Insert(const T& item, const char* file, unsigned int line) {
        if (count == capacity && !Grow(file, line)) {
            return;
        }
        new (&items[count]) T(item);
        ++count;
    }
    // Inserts at `position` (at most Size()), shifting the later elements.
    void Insert(const T& item, unsigned position, const char* file, unsigned int line) {
        if (count == capacity && !Grow(file, line)) {
            return;
        }
        // The slot past the end is raw memory, so an object must exist there before the loop can
        // assign to it. Inserting at 1 in a list of 3 then moves 2 to 3 and 1 to 2.
        new (&items[count]) T();
        for (unsigned i = count; i > position; --i) {
            items[i] = std::move(items[i - 1]);
        }
        items[position] = item;
        ++count;
    }
    // Keeps the order of the remaining elements.
    void RemoveAtIndex(unsigned position) {
        for (unsigned i = position; i + 1 < count; ++i) {
            items[i] = std::move(items[i + 1]);
        }
        items[--count].~T();
    }
    void RemoveAtIndexFast(unsigned position) {
        // Removing the last element needs no move, and the test avoids moving it onto itself.
        if (position + 1 != count) {
            items[position] = std::move(items[count - 1]);
        }
        items[--count].~T();
    }
    void RemoveFromEnd(unsigned number = 1) {
        // Stops at an empty list, so a number above Size() removes everything.
        for (unsigned i = 0; i < number && count > 0; ++i) {
            items[--count].~T();
        }
    }
    // Leaves the element in the list; RemoveFromEnd takes it out. The list must not be empty.
    T& Pop() { return items[count - 1]; }
    // The index of the first equal element, or Size().
    unsigned GetIndexOf(const T& item) const {
        for (unsigned i = 0; i < count; ++i) {
            if (items[i] == item) {
                return i;
            }
        }
        return count;
    }
    unsigned Size() const { return count; }
    unsigned AllocationSize() const { return capacity; }
    // Exchanges the contents and blocks of two lists.
    void Swap(List& other) {
        // Only the three fields change hands, so references to elements stay valid but now belong
        // to the other list.
        std::swap(items, other.items);
        std::swap(count, other.count);
        std::swap(capacity, other.capacity);
    }
    // Empties the list; with `keepStorage` the block stays for reuse.
    void Clear(bool keepStorage, const char* file, unsigned int line) {
        for (unsigned i = 0; i < count; ++i) {
            items[i].~T();
        }
        count = 0;
        if (keepStorage) {
            return;
        }
        if (items != nullptr) {
            MorviaRudp::rudpFree_Ex(items, file, line);
        }
        items = nullptr;
        capacity = 0;
    }

private:
    bool Grow(const char* file, unsigned int line) {
        const unsigned larger = capacity == 0 ? 16 : capacity * 2;
        T* grown = static_cast<T*>(MorviaRudp::rudpMalloc_Ex(sizeof(T) * larger, file, line));
        if (grown == nullptr) {
            MorviaRudp::notifyOutOfMemory(file, line);
            return false;
        }
        // Elements are moved one by one instead of copied as bytes, since T may have its own move
        // constructor and destructor. The old block is freed only after this, and a failed
        // allocation returns earlier with the list unchanged.
        for (unsigned i = 0; i < count; ++i) {
            new (&grown[i]) T(std::move(items[i]));
            items[i].~T();
        }
        if (items != nullptr) {
            MorviaRudp::rudpFree_Ex(items, file, line);
        }
        items = grown;
        capacity = larger;
        return true;
    }
    // Appends, so the callers start from an empty list. Capacity is not copied: 20 elements end up
    // in a block for 32.
    void CopyFrom(const List& other) {
        for (unsigned i = 0; i < other.count; ++i) {
            Insert(other.items[i], __FILE__, __LINE__);
        }
    }

    T* items = nullptr;
    unsigned count = 0;
    unsigned capacity = 0;
};

}  // namespace DataStructures
