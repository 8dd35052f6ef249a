/*
 * Gives peer tests control over threads, allocations, logging and timing. The thread factory and
 * the logger record what the library asks of them behind a mutex, because those calls can come
 * from threads other than the test's. Allocation hooks are plain functions, so they find their
 * tracker through one static pointer, which allows one live tracker at a time. Tasks reach the
 * update thread through a single slot that its hook empties, and the waiting helpers poll with a
 * one-minute limit, so a stuck peer fails a test rather than hanging it.
 */
#pragma once

#include <atomic>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MorviaRudp/hooks/LoggerWrapper.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/threading/IRudpThreadFactory.h"
#include "MorviaRudp/threading/RudpThread.h"
#include "MorviaRudp/types/Packet.h"

namespace peertest {

// Threads on std::thread; remembers the priorities it was asked for and
// can refuse to start any.
class TestThreadFactory : public MorviaRudp::threading::IRudpThreadFactory {
public:
    class Handle : public MorviaRudp::threading::IRudpThread {
    public:
        // Takes over a running thread. The destructor detaches it if nobody has, because
        // destroying a joinable std::thread terminates the process.
        explicit Handle(std::thread started) : thread(std::move(started)) {}
        ~Handle() override {
            if (thread.joinable()) {
                thread.detach();
            }
        }
        // May be called once per handle: std::thread::detach throws when the thread is no longer
        // joinable.
        void Detach() override { thread.detach(); }

    private:
        std::thread thread;
    };

    MorviaRudp::threading::IRudpThread* SpawnThread(std::function<void()> function, int priority, const char*,
                                                    int) const override {
        {
            // The priority is noted before the refusal check, so refused requests show up in
            // Priorities() too. The block ends the lock before the thread starts.
            std::lock_guard<std::mutex> lock(mutex);
            priorities.push_back(priority);
        }
        if (refuse) {
            throw std::runtime_error("no threads today");
        }
        return new Handle(std::thread(std::move(function)));
    }
    std::vector<int> Priorities() const {
        std::lock_guard<std::mutex> lock(mutex);
        return priorities;
    }

    // Read without the mutex, so set it before a peer can spawn threads.
    bool refuse = false;

private:
    mutable std::mutex mutex;
    mutable std::vector<int> priorities;
};

// Installs allocation hooks that remember every block the library holds.
class AllocationTracker {
public:
    // Saves the old hooks so the destructor can put them back. Current() is set before the new
    // hooks go in, because they dereference it without a null check.
    AllocationTracker() {
        oldMalloc = MorviaRudp::GetMalloc_Ex();
        oldRealloc = MorviaRudp::GetRealloc_Ex();
        oldFree = MorviaRudp::GetFree_Ex();
        Current() = this;
        MorviaRudp::SetMalloc_Ex(&Malloc);
        MorviaRudp::SetRealloc_Ex(&Realloc);
        MorviaRudp::SetFree_Ex(&Free);
    }
    // Runs in the reverse order: the hooks are restored before Current() is cleared. Declare the
    // tracker before the peers it watches, so that they are gone by then.
    ~AllocationTracker() {
        MorviaRudp::SetMalloc_Ex(oldMalloc);
        MorviaRudp::SetRealloc_Ex(oldRealloc);
        MorviaRudp::SetFree_Ex(oldFree);
        Current() = nullptr;
    }
    size_t Outstanding() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size();
    }
    // The bytes asked for by the blocks held.
    size_t OutstandingBytes() {
        std::lock_guard<std::mutex> lock(mutex);
        size_t bytes = 0;
        for (const auto& block : blocks) {
            bytes += block.second;
        }
        return bytes;
    }

private:
    static AllocationTracker*& Current() {
        static AllocationTracker* current = nullptr;
        return current;
    }
    static void* Malloc(size_t size, const char*, unsigned int) {
        void* block = std::malloc(size);
        std::lock_guard<std::mutex> lock(Current()->mutex);
        Current()->blocks[block] = size;
        return block;
    }
    static void* Realloc(void* pointer, size_t size, const char*, unsigned int) {
        void* block = std::realloc(pointer, size);
        std::lock_guard<std::mutex> lock(Current()->mutex);
        // The old key goes first. When realloc grows or shrinks in place, both addresses are
        // equal, and erasing after the insert would drop the live block.
        Current()->blocks.erase(pointer);
        Current()->blocks[block] = size;
        return block;
    }
    static void Free(void* pointer, const char*, unsigned int) {
        {
            // The entry is erased before the memory is released. Once freed, the address can be
            // handed to another thread, whose new entry a late erase would remove.
            std::lock_guard<std::mutex> lock(Current()->mutex);
            Current()->blocks.erase(pointer);
        }
        // Scribbled over, so a use after free shows without a sanitizer.
        if (pointer != nullptr) {
            // The usable size can exceed the size asked for; the fill covers that slack as well.
            std::memset(pointer, 0xDD, malloc_usable_size(pointer));
        }
        std::free(pointer);
    }

    std::mutex mutex;
    std::map<void*, size_t> blocks;
    MorviaRudp::MallocExFn oldMalloc;
    MorviaRudp::ReallocExFn oldRealloc;
    MorviaRudp::FreeExFn oldFree;
};

class CapturingLogger : public MorviaRudp::LoggerInterface {
public:
    void Log(LogLevel, const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(text);
    }
    bool ShouldLog(LogLevel) override { return true; }
    bool Contains(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    size_t Count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t count = 0;
        for (const std::string& line : lines) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Runs test code on a peer's update thread, between two update cycles,
// where the remote-system table may be touched.
class UpdateThreadRunner {
public:
    // Before Startup: the peer reads the hook without a lock.
    void Install(MorviaRudp::RudpPeerInterface* peer) { peer->SetUserUpdateThread(&Hook, this); }

    // Blocks until the task has finished, so the task may capture the caller's locals by
    // reference. There is one slot for a task and one done flag, so only one thread may call this
    // at a time.
    void Run(std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex);
        pending = std::move(task);
        done = false;
        // The predicate guards against spurious wakeups, and the wait releases the mutex so that
        // Hook can take the task.
        if (!changed.wait_for(lock, std::chrono::seconds(60), [this] { return done; })) {
            throw std::runtime_error("the update thread did not run the task");
        }
    }

private:
    static void Hook(MorviaRudp::RudpPeerInterface*, void* self) {
        UpdateThreadRunner* runner = static_cast<UpdateThreadRunner*>(self);
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(runner->mutex);
            // Swapping with an empty function clears the slot, so a task runs once, however many
            // cycles follow.
            task.swap(runner->pending);
        }
        if (!task) {
            return;
        }
        // Runs without the mutex held; done is set only afterwards, which is what lets Run return.
        task();
        {
            std::lock_guard<std::mutex> lock(runner->mutex);
            runner->done = true;
        }
        runner->changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending;
    bool done = false;
};

// Polls Receive until a packet comes or a minute has passed; null then.
inline MorviaRudp::Packet* WaitForPacket(MorviaRudp::RudpPeerInterface* peer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The caller owns the packet and has to deallocate it through the same peer.
        if (MorviaRudp::Packet* packet = peer->Receive()) {
            return packet;
        }
        MorviaRudp::RudpSleep(1);
    }
    return nullptr;
}

// Waits for a condition that another thread makes true; false after a minute.
inline bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        MorviaRudp::RudpSleep(1);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return condition();
}

inline std::string PacketBytes(const MorviaRudp::Packet* packet) {
    // Built from pointer and length, so zero bytes inside the payload are kept.
    return std::string(reinterpret_cast<const char*>(packet->data), packet->length);
}

}  // namespace peertest
