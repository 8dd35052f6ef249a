#pragma once

#include <atomic>

namespace MorviaRudp {

// A field one thread writes while others read it without a lock (the peer's
// table fields that its queries read, the layer settings the caller's thread
// sets): each read and each write is one relaxed atomic access, so a reader
// gets an old or a new value, never a torn one. It orders nothing else.
template <typename T>
class RelaxedAtomic {
public:
    RelaxedAtomic(T initial = T()) : value(initial) {}  // stands in for the plain field
    RelaxedAtomic(const RelaxedAtomic& other) : value(other.Load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other) {
        Store(other.Load());
        return *this;
    }
    RelaxedAtomic& operator=(T next) {
        Store(next);
        return *this;
    }
    operator T() const { return Load(); }

    T Load() const { return value.load(std::memory_order_relaxed); }
    void Store(T next) { value.store(next, std::memory_order_relaxed); }

private:
    std::atomic<T> value;
};

}  // namespace MorviaRudp
