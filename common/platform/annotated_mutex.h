// The annotated mutex and its scoped holder of the common library (the
// macros come from annotations/ThreadAnnotations.h).
#pragma once

#include "annotations/ThreadAnnotations.h"

#include <mutex>

// A std::mutex the analysis knows as a lock, and its scoped holder.
class CAPABILITY("mutex") AnnotatedMutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class SCOPED_CAPABILITY AnnotatedLock {
public:
    explicit AnnotatedLock(AnnotatedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~AnnotatedLock() RELEASE() { mutex_.unlock(); }
    AnnotatedLock(const AnnotatedLock&) = delete;
    AnnotatedLock& operator=(const AnnotatedLock&) = delete;

private:
    AnnotatedMutex& mutex_;
};
