#pragma once

#include "annotations/ThreadAnnotations.h"

#include <pthread.h>

namespace MorviaRudp {

// A plain, non-recursive mutex, known to the lock analysis.
class CAPABILITY("mutex") SimpleMutex {
public:
    SimpleMutex();
    ~SimpleMutex();
    SimpleMutex(const SimpleMutex&) = delete;
    SimpleMutex& operator=(const SimpleMutex&) = delete;

    // Initialises the mutex again; only while nobody holds or waits for it.
    void Init();
    void Lock() ACQUIRE();
    void Unlock() RELEASE();

private:
    pthread_mutex_t mutex;
};

// Holds a SimpleMutex for its scope.
class SCOPED_CAPABILITY SimpleMutexGuard {
public:
    explicit SimpleMutexGuard(SimpleMutex& mutex) ACQUIRE(mutex) : held(mutex) { held.Lock(); }
    ~SimpleMutexGuard() RELEASE() { held.Unlock(); }
    SimpleMutexGuard(const SimpleMutexGuard&) = delete;
    SimpleMutexGuard& operator=(const SimpleMutexGuard&) = delete;

private:
    SimpleMutex& held;
};

}  // namespace MorviaRudp
