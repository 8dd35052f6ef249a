#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "ZubUtils/processing/DeferredTaskBase.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/threading/SpareBlocks.h"

namespace zub {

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
