#pragma once

#include <boost/noncopyable.hpp>

namespace zub {
namespace threading {

// A running or finished thread. Used by its owner's thread only.
class IThread : private boost::noncopyable {
public:
    // Waits until the thread's function has returned.
    virtual void Join() = 0;
    // True until the thread is joined or detached.
    virtual bool Joinable() const = 0;
    // Lets the thread run on without a handle.
    virtual void Detach() = 0;
    // Joins a thread that is still joinable (detaches it when called on that
    // thread itself).
    virtual ~IThread() = default;
};

}  // namespace threading
}  // namespace zub
