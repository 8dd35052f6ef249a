#pragma once

#include <cstddef>
#include <new>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace DataStructures {

// A standard allocator over the library's allocation hooks, so that the
// containers' storage goes where the application said.
template <typename T>
struct RudpAllocator {
    using value_type = T;

    RudpAllocator() = default;
    template <typename U>
    RudpAllocator(const RudpAllocator<U>&) {}  // NOLINT: rebinding

    T* allocate(size_t count) {
        void* memory = MorviaRudp::rudpMalloc_Ex(count * sizeof(T), __FILE__, __LINE__);
        if (memory == nullptr) {
            MorviaRudp::notifyOutOfMemory(__FILE__, __LINE__);
            throw std::bad_alloc();
        }
        return static_cast<T*>(memory);
    }
    void deallocate(T* pointer, size_t) { MorviaRudp::rudpFree_Ex(pointer, __FILE__, __LINE__); }

    template <typename U>
    bool operator==(const RudpAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const RudpAllocator<U>&) const {
        return false;
    }
};

}  // namespace DataStructures
