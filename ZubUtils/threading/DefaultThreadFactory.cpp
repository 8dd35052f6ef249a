/*
 * Hands each function to a new Thread object, which the caller then owns through the returned
 * pointer.
 */
#include "ZubUtils/threading/DefaultThreadFactory.h"

#include <utility>

#include "ZubUtils/threading/Thread.h"

namespace zub {
namespace threading {

std::unique_ptr<IThread> DefaultThreadFactory::SpawnThread(std::function<void()> function) const {
    return std::make_unique<Thread>(std::move(function));
}

}  // namespace threading
}  // namespace zub
