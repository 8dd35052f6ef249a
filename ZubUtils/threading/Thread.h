#pragma once

#include <functional>
#include <thread>

#include "ZubUtils/threading/IThread.h"

namespace zub {
namespace threading {

// An ordinary thread. Destroying a joinable Thread joins it, or detaches it
// when the destructor runs on the thread itself (a last reference dropped
// there), so it never ends the process.
class Thread : public IThread {
public:
    // Starts function at once; throws std::system_error when it cannot.
    explicit Thread(std::function<void()> function);
    ~Thread() override;

    void Join() override;
    bool Joinable() const override;
    void Detach() override;

private:
    std::thread m_thread;
};

}  // namespace threading
}  // namespace zub
