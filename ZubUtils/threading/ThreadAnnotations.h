// Lock annotations checked by Clang's thread-safety analysis
// (-Wthread-safety); they expand to nothing on other compilers.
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

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZUB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZUB_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZUB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZUB_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZUB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZUB_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZUB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZUB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZUB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZUB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZUB_THREAD_ANNOTATION(no_thread_safety_analysis)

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
    void Wait(MutexLock& lock) { m_condition.wait(lock.m_mutex); }
    // False when the time ran out.
    template <class Rep, class Period>
    bool WaitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& time) {
        return m_condition.wait_for(lock.m_mutex, time) == std::cv_status::no_timeout;
    }
    template <class Clock, class Duration>
    bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        return m_condition.wait_until(lock.m_mutex, deadline) == std::cv_status::no_timeout;
    }
    void NotifyOne() { m_condition.notify_one(); }
    void NotifyAll() { m_condition.notify_all(); }

private:
    std::condition_variable_any m_condition;
};

}  // namespace zub
