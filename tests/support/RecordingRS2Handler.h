/*
 * Stands between a receive thread and a waiting test: OnRS2Recv copies a datagram into the deque,
 * wakes the waiters and frees the structure that AllocRS2RecvStruct handed out. One mutex guards
 * the deque and the refusal count, and one condition variable announces changes to either.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "MorviaRudp/sockets/RudpSocket2.h"

namespace testsupport {

// An event handler that keeps what the receive thread hands it; tests wait
// for datagrams on a condition, never on a sleep.
class RecordingRS2Handler : public MorviaRudp::RS2EventHandler {
public:
    struct Datagram {
        std::string bytes;
        MorviaRudp::SystemAddress sender;
        MorviaRudp::RudpSocket2* socket;
    };

    ~RecordingRS2Handler() override = default;

    void OnRS2Recv(MorviaRudp::RS2RecvStruct* received) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            datagrams.push_back({std::string(received->data, static_cast<size_t>(received->bytesRead)),
                                 received->systemAddress, received->socket});
        }
        changed.notify_all();
        // The bytes and the sender have been copied by now; the structure must not be touched
        // after this call.
        DeallocRS2RecvStruct(received, __FILE__, __LINE__);
    }
    void DeallocRS2RecvStruct(MorviaRudp::RS2RecvStruct* received, const char*, unsigned int) override {
        // Pairs with the malloc in AllocRS2RecvStruct, so the two must change together.
        std::free(received);
    }
    MorviaRudp::RS2RecvStruct* AllocRS2RecvStruct(const char*, unsigned int) override {
        // Atomic because a test may switch it while another thread asks for a structure.
        if (refuse) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++refusals;
            }
            changed.notify_all();
            return nullptr;
        }
        return static_cast<MorviaRudp::RS2RecvStruct*>(std::malloc(sizeof(MorviaRudp::RS2RecvStruct)));
    }

    // Waits until `count` datagrams have arrived; false after a minute.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before the first wait, so datagrams that came earlier count
        // too. The count runs from construction, as nothing is removed.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return datagrams.size() >= count; });
    }
    // Waits until `count` datagrams have been refused a structure.
    bool WaitForRefusals(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return refusals >= count; });
    }
    Datagram At(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        // The index is not checked: wait for index + 1 datagrams first, such as WaitFor(3) before
        // At(2).
        return datagrams[index];
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return datagrams.size();
    }

    std::atomic<bool> refuse{false};

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Datagram> datagrams;
    size_t refusals = 0;
};

}  // namespace testsupport
