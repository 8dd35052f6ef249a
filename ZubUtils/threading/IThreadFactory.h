#pragma once

#include <functional>
#include <memory>

#include <boost/noncopyable.hpp>

#include "ZubUtils/threading/IThread.h"

namespace zub {
namespace threading {

// Where components get their threads. Factories hold no mutable state: any
// thread may call SpawnThread.
class IThreadFactory : private boost::noncopyable {
public:
    // Starts function on a new thread at once. The function must not let an
    // exception escape. Throws std::system_error when no thread can be
    // started, leaving nothing behind.
    virtual std::unique_ptr<IThread> SpawnThread(std::function<void()> function) const = 0;
    virtual ~IThreadFactory() = default;
};

}  // namespace threading
}  // namespace zub
