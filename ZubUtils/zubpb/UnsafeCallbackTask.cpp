/*
 * Moves a callable into a non-repeating deferred task and invokes it on Run(), checking for an
 * empty one when run, not when constructed.
 */
#include "ZubUtils/zubpb/UnsafeCallbackTask.h"

#include <utility>

#include "ZubUtils/error/Error.h"

namespace zub {

UnsafeCallbackTask::UnsafeCallbackTask(const TimeInterval& delay, std::function<void()> callback)
    : DeferredTaskBase(delay, false, false), m_callback(std::move(callback)) {}

void UnsafeCallbackTask::Run() {
    if (!m_callback) {
        throw InvalidStateError("Callback task run without a callback");
    }
    m_callback();
}

}  // namespace zub
