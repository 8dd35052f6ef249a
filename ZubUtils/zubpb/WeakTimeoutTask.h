#pragma once

#include <memory>

#include "ZubUtils/processing/DeferredTaskBase.h"

namespace zub {

// Calls the target's OnTimeout() once after the delay, holding it while the
// call runs, when the target still lives.
template <class T>
class WeakTimeoutTask : public DeferredTaskBase {
public:
    WeakTimeoutTask(const TimeInterval& delay, const std::weak_ptr<T>& target)
        : DeferredTaskBase(delay, false, false), m_target(target) {}

    void Run() override {
        if (const std::shared_ptr<T> target = m_target.lock()) {
            target->OnTimeout();
        }
    }

private:
    std::weak_ptr<T> m_target;
};

}  // namespace zub
