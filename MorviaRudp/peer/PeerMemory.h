/*
 * Builds and destroys objects and arrays in memory from rudpMalloc_Ex and gives it back through
 * rudpFree_Ex. New goes with Delete, and NewArray with DeleteArray, which needs the same count
 * because the block does not record it.
 */
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {
namespace peermemory {

// Objects and arrays over the allocation hooks; null (reported through the
// out-of-memory hook) when the hook gives nothing.
template <typename T>
T* New(const char* file, unsigned int line) {
    void* memory = rudpMalloc_Ex(sizeof(T), file, line);
    if (memory == nullptr) {
        notifyOutOfMemory(file, line);
        return nullptr;
    }
    return new (memory) T();
}

// T must be the type the object was created as, since the block is freed through this very
// pointer.
template <typename T>
void Delete(T* object, const char* file, unsigned int line) {
    if (object != nullptr) {
        object->~T();
        rudpFree_Ex(object, file, line);
    }
}

template <typename T>
T* NewArray(size_t count, const char* file, unsigned int line) {
    // A count of 0 still asks for one element's bytes, so a null result means only that memory ran
    // out.
    T* items = static_cast<T*>(rudpMalloc_Ex(sizeof(T) * (count == 0 ? 1 : count), file, line));
    if (items == nullptr) {
        notifyOutOfMemory(file, line);
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        new (&items[i]) T();
    }
    return items;
}

template <typename T>
void DeleteArray(T* items, size_t count, const char* file, unsigned int line) {
    if (items == nullptr) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        items[i].~T();
    }
    rudpFree_Ex(items, file, line);
}

inline void FreeBytes(void* bytes, const char* file, unsigned int line) {
    if (bytes != nullptr) {
        rudpFree_Ex(bytes, file, line);
    }
}

}  // namespace peermemory
}  // namespace MorviaRudp
