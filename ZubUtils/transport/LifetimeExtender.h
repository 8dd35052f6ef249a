#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "ZubUtils/processing/DeferredTaskBase.h"
#include "ZubUtils/processing/Scheduler.h"

namespace zub {

// Blocks of one size kept for reuse: a block given back is kept while a
// slot is free, so a caller that has at most SLOTS blocks out at a time
// allocates only for its first ones. Any thread may take and give.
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

// Keeps an owner alive until the scheduler's next pass: called before a
// listener that may drop the owner's last other reference. The task wakes a
// pump waiting idle only when asked (the owner has work waiting for that
// pass); otherwise it runs at whatever pass comes next. The tasks' storage
// is reused, so extending allocates nothing once the first tasks are made.
template <class T>
class LifetimeExtender {
public:
    // A task that only holds the owner; the scheduler drops it after its run.
    class LifetimeExtenderTask : public DeferredTaskBase {
    public:
        LifetimeExtenderTask(std::shared_ptr<T> owner, bool wake) : m_owner(std::move(owner)), m_wake(wake) {}
        void Run() override {}
        bool WakesUpThePump() const override { return m_wake; }

    private:
        std::shared_ptr<T> m_owner;
        bool m_wake;
    };

    // The scheduler (not owned; null: ExtendLifetimeOnce does nothing).
    explicit LifetimeExtender(Scheduler* scheduler)
        : m_scheduler(scheduler),
          m_spares(scheduler != nullptr ? std::make_shared<SpareBlocks>() : nullptr) {}

    void SetOwner(const std::weak_ptr<T>& owner) { m_owner = owner; }

    // Schedules a task holding the owner (empty when it is being destroyed);
    // wake: the pump's next pass is wanted at once.
    void ExtendLifetimeOnce(bool wake = false) {
        if (m_scheduler != nullptr) {
            m_scheduler->Schedule(std::allocate_shared<LifetimeExtenderTask>(
                SpareBlockAllocator<LifetimeExtenderTask>(m_spares), m_owner.lock(), wake));
        }
    }

private:
    Scheduler* m_scheduler;
    std::weak_ptr<T> m_owner;
    std::shared_ptr<SpareBlocks> m_spares;
};

}  // namespace zub
