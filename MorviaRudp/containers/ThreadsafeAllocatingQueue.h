#pragma once

#include "MorviaRudp/containers/MemoryPool.h"
#include "MorviaRudp/containers/Queue.h"
#include "MorviaRudp/threading/SimpleMutex.h"

namespace DataStructures {

// Records from a pool, handed between threads through a queue; the pool
// and the queue each have their own mutex.
template <typename T>
class ThreadsafeAllocatingQueue {
public:
    ~ThreadsafeAllocatingQueue() { Clear(__FILE__, __LINE__); }

    T* Allocate(const char* file, unsigned int line) {
        MorviaRudp::SimpleMutexGuard guard(poolMutex);
        return pool.Allocate(file, line);
    }
    void Deallocate(T* item, const char* file, unsigned int line) {
        MorviaRudp::SimpleMutexGuard guard(poolMutex);
        pool.Release(item, file, line);
    }
    void Push(T* item) {
        MorviaRudp::SimpleMutexGuard guard(queueMutex);
        queue.Push(item, __FILE__, __LINE__);
    }
    // Null when empty.
    T* Pop() {
        MorviaRudp::SimpleMutexGuard guard(queueMutex);
        return queue.IsEmpty() ? nullptr : queue.Pop();
    }
    bool IsEmpty() {
        MorviaRudp::SimpleMutexGuard guard(queueMutex);
        return queue.IsEmpty();
    }
    unsigned Size() {
        MorviaRudp::SimpleMutexGuard guard(queueMutex);
        return queue.Size();
    }
    // Returns every queued record to the pool and frees the pool's pages.
    void Clear(const char* file, unsigned int line) {
        {
            MorviaRudp::SimpleMutexGuard guard(queueMutex);
            while (!queue.IsEmpty()) {
                T* item = queue.Pop();
                MorviaRudp::SimpleMutexGuard poolGuard(poolMutex);
                pool.Release(item, file, line);
            }
            queue.Clear(file, line);
        }
        MorviaRudp::SimpleMutexGuard guard(poolMutex);
        pool.Clear(file, line);
    }
    // Only before the queue is shared between threads, so without the lock.
    void SetPageSize(size_t bytes) NO_THREAD_SAFETY_ANALYSIS { pool.SetPageSize(bytes); }

private:
    // Clear takes the pool's mutex while it holds the queue's.
    MorviaRudp::SimpleMutex queueMutex;
    MorviaRudp::SimpleMutex poolMutex ACQUIRED_AFTER(queueMutex);
    MemoryPool<T> pool GUARDED_BY(poolMutex);
    Queue<T*> queue GUARDED_BY(queueMutex);
};

}  // namespace DataStructures
