#pragma once

#include "MorviaRudp/threading/IRudpThreadFactory.h"
#include "ZubUtils/threading/IThreadFactory.h"

namespace zub {
namespace threading {

// Serves the networking library's factory interface from one of ours.
// The factory is not owned: it must outlive the wrapper and every handle
// made through it.
class RudpThreadFactoryWrapper : public MorviaRudp::threading::IRudpThreadFactory {
public:
    explicit RudpThreadFactoryWrapper(const IThreadFactory& factory);

    // Priority, name and stack size are ignored. The factory's
    // std::system_error passes through.
    MorviaRudp::threading::IRudpThread* SpawnThread(std::function<void()> function, int priority,
                                                    const char* name, int stackSize) const override;

private:
    const IThreadFactory& m_factory;
};

}  // namespace threading
}  // namespace zub
