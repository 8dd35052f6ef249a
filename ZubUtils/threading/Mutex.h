// The annotated mutex, its scoped holder and condition variable of ZubUtils
// (the macros come from annotations/ThreadAnnotations.h).
//
//   zub::Mutex m_lock;
//   int m_count GUARDED_BY(m_lock) = 0;
//   void Bump() REQUIRES(m_lock);
//   { zub::MutexLock guard(m_lock); ++m_count; }
//
// Condition waits use zub::ConditionVariable with a zub::MutexLock, in a loop
// over the guarded condition (no predicate lambda: the analysis cannot see
// that a lambda runs under the lock).
#pragma once

#include "annotations/ThreadAnnotations.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zub {

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }

private:
    friend class ConditionVariable;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLock() RELEASE() { m_mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    friend class ConditionVariable;
    Mutex& m_mutex;
};

// A condition variable waited on while a MutexLock holds its mutex; the
// mutex is held again when a wait returns.
class ConditionVariable {
public:
    void Wait(MutexLock& lock) {
        Held held(lock);
        m_condition.wait(held.lock);
    }
    // False when the time ran out.
    template <class Rep, class Period>
    bool WaitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& time) {
        Held held(lock);
        return m_condition.wait_for(held.lock, time) == std::cv_status::no_timeout;
    }
    template <class Clock, class Duration>
    bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        Held held(lock);
        return m_condition.wait_until(held.lock, deadline) == std::cv_status::no_timeout;
    }
    void NotifyOne() { m_condition.notify_one(); }
    void NotifyAll() { m_condition.notify_all(); }

private:
    // The holder's std::mutex lent to the wait for its duration (held
    // before and after it, as the MutexLock says).
    struct Held {
        explicit Held(MutexLock& holder) : lock(holder.m_mutex.m_mutex, std::adopt_lock) {}
        ~Held() { lock.release(); }
        std::unique_lock<std::mutex> lock;
    };

    // Waits on the mutex itself: no lock of its own, so a notify and a
    // waiter's wake-up take no second mutex.
    std::condition_variable m_condition;
};

}  // namespace zub
