/*
 * Forwards to one std::thread and settles it on destruction, since destroying a joinable
 * std::thread calls std::terminate.
 */
#include "ZubUtils/threading/Thread.h"

#include <utility>

namespace zub {
namespace threading {

Thread::Thread(std::function<void()> function) : m_thread(std::move(function)) {}

Thread::~Thread() {
    if (!m_thread.joinable()) {
        return;
    }
    // A thread cannot join itself; the attempt would throw out of the destructor.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void Thread::Join() {
    m_thread.join();
}

bool Thread::Joinable() const {
    return m_thread.joinable();
}

void Thread::Detach() {
    m_thread.detach();
}

}  // namespace threading
}  // namespace zub
