#pragma once

#include <functional>

#include "MorviaRudp/threading/IRudpThread.h"

namespace MorviaRudp {
namespace threading {

// How the library creates its threads. Any thread may call SpawnThread.
class IRudpThreadFactory {
public:
    virtual ~IRudpThreadFactory() = default;
    // Starts function on a new thread; the caller owns and destroys the
    // returned handle. Throws when no thread can be started.
    virtual IRudpThread* SpawnThread(std::function<void()> function, int priority, const char* name,
                                     int stackSize) const = 0;
};

}  // namespace threading
}  // namespace MorviaRudp
