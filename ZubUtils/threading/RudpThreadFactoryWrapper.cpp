/*
 * Adapts one thread factory interface to another: each spawned thread comes from the wrapped
 * factory and is put inside a RudpThreadWrapper.
 */
#include "ZubUtils/threading/RudpThreadFactoryWrapper.h"

#include <utility>

#include "ZubUtils/threading/RudpThreadWrapper.h"

namespace zub {
namespace threading {

RudpThreadFactoryWrapper::RudpThreadFactoryWrapper(const IThreadFactory& factory) : m_factory(factory) {}

MorviaRudp::threading::IRudpThread* RudpThreadFactoryWrapper::SpawnThread(std::function<void()> function,
                                                                          int /*priority*/,
                                                                          const char* /*name*/,
                                                                          int /*stackSize*/) const {
    std::unique_ptr<IThread> thread = m_factory.SpawnThread(std::move(function));
    // The handle is returned as a raw pointer, so whoever receives it has to delete it.
    return new RudpThreadWrapper(std::move(thread));
}

}  // namespace threading
}  // namespace zub
