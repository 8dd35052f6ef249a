#pragma once

namespace zub {

class TimeInterval;

// A task for the Scheduler, held by shared pointer.
class IDeferredTask {
public:
    virtual ~IDeferredTask() = default;
    // Time from scheduling (or from the last due time, when recurring) to the run.
    virtual const TimeInterval& GetDelay() const = 0;
    virtual bool IsRecurring() const = 0;
    // Runs at the next pass, bypassing the delay for its first run.
    virtual bool IsInstantRun() const = 0;
    // An inactive task is dropped unrun at its turn.
    virtual bool IsActive() const = 0;
    virtual void Deactivate() = 0;
    // Runs on the pump's thread with no scheduler lock held; must not throw.
    virtual void Run() = 0;
    // Whether a task due at once wakes a pump waiting idle; false for one
    // that may as well run at whatever pass comes next.
    virtual bool WakesUpThePump() const { return true; }
};

}  // namespace zub
