/*
 * Owns one thread and forwards Detach to it, so the held pointer must not be null.
 */
#include "ZubUtils/threading/RudpThreadWrapper.h"

#include <utility>

namespace zub {
namespace threading {

RudpThreadWrapper::RudpThreadWrapper(std::unique_ptr<IThread> thread) : m_thread(std::move(thread)) {}

void RudpThreadWrapper::Detach() {
    m_thread->Detach();
}

}  // namespace threading
}  // namespace zub
