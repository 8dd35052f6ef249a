#pragma once

#include <atomic>

#include "ZubUtils/processing/IDeferredTask.h"
#include "ZubUtils/time/TimeInterval.h"

namespace zub {

// Fixed delay and flags; Run() is left to the concrete task. Once
// deactivated a task stays inactive.
class DeferredTaskBase : public IDeferredTask {
public:
    // Delay 0, active, not recurring, instant run.
    DeferredTaskBase();
    DeferredTaskBase(const TimeInterval& delay, bool recurring, bool instantRun);
    ~DeferredTaskBase() override = default;

    const TimeInterval& GetDelay() const override;
    bool IsRecurring() const override;
    bool IsInstantRun() const override;
    bool IsActive() const override;
    void Deactivate() override;

private:
    TimeInterval m_delay;
    std::atomic<bool> m_active;
    bool m_recurring;
    bool m_instantRun;
};

}  // namespace zub
