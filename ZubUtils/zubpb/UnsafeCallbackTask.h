#pragma once

#include <functional>

#include "ZubUtils/processing/DeferredTaskBase.h"

namespace zub {

// Runs a callable once after the delay. The callable may refer to an object
// it does not keep alive: that object must deactivate the task before it
// goes. Running it without a callable throws InvalidStateError.
class UnsafeCallbackTask : public DeferredTaskBase {
public:
    UnsafeCallbackTask(const TimeInterval& delay, std::function<void()> callback);
    void Run() override;

private:
    std::function<void()> m_callback;
};

}  // namespace zub
