// Spare blocks of one size, and an allocator that draws on them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace zub {

// Blocks of one size kept for reuse: a block given back is kept while a
// slot is free, so a caller that has at most SLOTS blocks out at a time
// allocates only for its first ones. Any thread may take and give.
// Lock-free, not locked: a block comes back wherever the object in it is
// dropped, and a task may be dropped on any thread. Safe because a slot
// moves a whole block pointer in one exchange: a block is in one slot or in
// one hand, never both.
class SpareBlocks {
public:
    static constexpr int SLOTS = 2;

    SpareBlocks() = default;
    SpareBlocks(const SpareBlocks&) = delete;
    SpareBlocks& operator=(const SpareBlocks&) = delete;
    ~SpareBlocks() {
        for (std::atomic<void*>& slot : m_slots) {
            ::operator delete(slot.exchange(nullptr));
        }
    }

    void* Take(size_t size) {
        if (size == m_size.load(std::memory_order_acquire)) {
            for (std::atomic<void*>& slot : m_slots) {
                if (void* block = slot.exchange(nullptr, std::memory_order_acq_rel)) {
                    return block;
                }
            }
        }
        return ::operator new(size);
    }
    // Keeps blocks of the size first given only.
    void Give(void* block, size_t size) {
        size_t kept = 0;
        if (m_size.compare_exchange_strong(kept, size, std::memory_order_acq_rel) || kept == size) {
            for (std::atomic<void*>& slot : m_slots) {
                void* empty = nullptr;
                if (slot.compare_exchange_strong(empty, block, std::memory_order_acq_rel)) {
                    return;
                }
            }
        }
        ::operator delete(block);
    }

private:
    std::atomic<size_t> m_size{0};
    std::atomic<void*> m_slots[SLOTS] = {};
};

// An allocator drawing on shared spare blocks; each object it makes holds
// the spares, so they outlive every block out.
template <class U>
class SpareBlockAllocator {
public:
    using value_type = U;

    explicit SpareBlockAllocator(std::shared_ptr<SpareBlocks> spares) : m_spares(std::move(spares)) {}
    template <class V>
    SpareBlockAllocator(const SpareBlockAllocator<V>& other) : m_spares(other.Spares()) {}

    U* allocate(size_t count) { return static_cast<U*>(m_spares->Take(count * sizeof(U))); }
    void deallocate(U* block, size_t count) { m_spares->Give(block, count * sizeof(U)); }
    const std::shared_ptr<SpareBlocks>& Spares() const { return m_spares; }

    template <class V>
    bool operator==(const SpareBlockAllocator<V>& other) const {
        return m_spares == other.Spares();
    }
    template <class V>
    bool operator!=(const SpareBlockAllocator<V>& other) const {
        return !(*this == other);
    }

private:
    std::shared_ptr<SpareBlocks> m_spares;
};

}  // namespace zub
