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

// Holds a SimpleMutex for its scope. Unlock and Lock let a scope let go of
// the mutex for a while (to call out without it); the guard releases it at
// the end only when it holds it.
class SCOPED_CAPABILITY SimpleMutexGuard {
public:
    explicit SimpleMutexGuard(SimpleMutex& mutex) ACQUIRE(mutex) : held(mutex) { held.Lock(); }
    ~SimpleMutexGuard() RELEASE() {
        if (locked) {
            held.Unlock();
        }
    }
    SimpleMutexGuard(const SimpleMutexGuard&) = delete;
    SimpleMutexGuard& operator=(const SimpleMutexGuard&) = delete;

    void Unlock() RELEASE() {
        held.Unlock();
        locked = false;
    }
    void Lock() ACQUIRE() {
        held.Lock();
        locked = true;
    }

private:
    SimpleMutex& held;
    bool locked = true;
};

}  // namespace MorviaRudp
