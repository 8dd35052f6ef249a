#pragma once

#include <pthread.h>

namespace MorviaRudp {

// A plain, non-recursive mutex.
class SimpleMutex {
public:
    SimpleMutex();
    ~SimpleMutex();
    SimpleMutex(const SimpleMutex&) = delete;
    SimpleMutex& operator=(const SimpleMutex&) = delete;

    // Initialises the mutex again; only while nobody holds or waits for it.
    void Init();
    void Lock();
    void Unlock();

private:
    pthread_mutex_t mutex;
};

}  // namespace MorviaRudp
