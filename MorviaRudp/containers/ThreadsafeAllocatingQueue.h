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
        poolMutex.Lock();
        T* item = pool.Allocate(file, line);
        poolMutex.Unlock();
        return item;
    }
    void Deallocate(T* item, const char* file, unsigned int line) {
        poolMutex.Lock();
        pool.Release(item, file, line);
        poolMutex.Unlock();
    }
    void Push(T* item) {
        queueMutex.Lock();
        queue.Push(item, __FILE__, __LINE__);
        queueMutex.Unlock();
    }
    // Null when empty.
    T* Pop() {
        queueMutex.Lock();
        T* item = queue.IsEmpty() ? nullptr : queue.Pop();
        queueMutex.Unlock();
        return item;
    }
    bool IsEmpty() {
        queueMutex.Lock();
        const bool empty = queue.IsEmpty();
        queueMutex.Unlock();
        return empty;
    }
    unsigned Size() {
        queueMutex.Lock();
        const unsigned size = queue.Size();
        queueMutex.Unlock();
        return size;
    }
    // Returns every queued record to the pool and frees the pool's pages.
    void Clear(const char* file, unsigned int line) {
        queueMutex.Lock();
        while (!queue.IsEmpty()) {
            T* item = queue.Pop();
            poolMutex.Lock();
            pool.Release(item, file, line);
            poolMutex.Unlock();
        }
        queue.Clear(file, line);
        queueMutex.Unlock();
        poolMutex.Lock();
        pool.Clear(file, line);
        poolMutex.Unlock();
    }
    void SetPageSize(size_t bytes) { pool.SetPageSize(bytes); }

private:
    MemoryPool<T> pool;
    Queue<T*> queue;
    MorviaRudp::SimpleMutex poolMutex;
    MorviaRudp::SimpleMutex queueMutex;
};

}  // namespace DataStructures
