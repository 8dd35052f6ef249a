// Lock annotations for Clang's thread-safety analysis (-Wthread-safety),
// empty on other compilers. The library includes nothing of ours, so it keeps
// this small set of its own.
#pragma once

#include <mutex>

#if defined(__clang__)
#define COMMON_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define COMMON_THREAD_ANNOTATION(x)
#endif

#define COMMON_CAPABILITY(x) COMMON_THREAD_ANNOTATION(capability(x))
#define COMMON_SCOPED_CAPABILITY COMMON_THREAD_ANNOTATION(scoped_lockable)
#define COMMON_GUARDED_BY(x) COMMON_THREAD_ANNOTATION(guarded_by(x))
#define COMMON_REQUIRES(...) COMMON_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define COMMON_ACQUIRE(...) COMMON_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define COMMON_RELEASE(...) COMMON_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// A std::mutex the analysis knows as a lock, and its scoped holder.
class COMMON_CAPABILITY("mutex") AnnotatedMutex {
public:
    void lock() COMMON_ACQUIRE() { mutex_.lock(); }
    void unlock() COMMON_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class COMMON_SCOPED_CAPABILITY AnnotatedLock {
public:
    explicit AnnotatedLock(AnnotatedMutex& mutex) COMMON_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~AnnotatedLock() COMMON_RELEASE() { mutex_.unlock(); }
    AnnotatedLock(const AnnotatedLock&) = delete;
    AnnotatedLock& operator=(const AnnotatedLock&) = delete;

private:
    AnnotatedMutex& mutex_;
};
