#pragma once

#include <memory>

#include "MorviaRudp/threading/IRudpThread.h"
#include "ZubUtils/threading/IThread.h"

namespace zub {
namespace threading {

// The networking library's thread handle over one of our threads. Destroying
// it destroys the held thread (which joins it unless it was detached).
class RudpThreadWrapper : public MorviaRudp::threading::IRudpThread {
public:
    explicit RudpThreadWrapper(std::unique_ptr<IThread> thread);
    void Detach() override;

private:
    std::unique_ptr<IThread> m_thread;
};

}  // namespace threading
}  // namespace zub
