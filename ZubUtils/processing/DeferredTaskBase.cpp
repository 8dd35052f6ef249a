/*
 * Holds the delay and flags that the Scheduler queries; only the active flag changes after
 * construction.
 */
#include "ZubUtils/processing/DeferredTaskBase.h"

namespace zub {

DeferredTaskBase::DeferredTaskBase() : m_delay(0), m_active(true), m_recurring(false), m_instantRun(true) {}

DeferredTaskBase::DeferredTaskBase(const TimeInterval& delay, bool recurring, bool instantRun)
    : m_delay(delay), m_active(true), m_recurring(recurring), m_instantRun(instantRun) {}

const TimeInterval& DeferredTaskBase::GetDelay() const {
    return m_delay;
}

bool DeferredTaskBase::IsRecurring() const {
    return m_recurring;
}

bool DeferredTaskBase::IsInstantRun() const {
    return m_instantRun;
}

bool DeferredTaskBase::IsActive() const {
    return m_active.load();
}

// The flag is atomic, so another thread may clear it while the pump reads it. A Run already
// started is not interrupted.
void DeferredTaskBase::Deactivate() {
    m_active.store(false);
}

}  // namespace zub
