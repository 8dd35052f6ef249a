/*
 * Checks when a spawned thread counts as joinable, what dropping its handle does, and what the
 * wrapper passes on from the factory it was given. Latches fix the order between the test and the
 * spawned threads, so no case rests on timing. Lambdas that capture locals by reference are joined
 * or waited for before those locals go.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include <gtest/gtest.h>

#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "ZubUtils/threading/RudpThreadFactoryWrapper.h"
#include "ZubUtils/threading/Thread.h"

namespace {

using zub::threading::DefaultThreadFactory;
using zub::threading::IThread;
using zub::threading::IThreadFactory;
using zub::threading::RudpThreadFactoryWrapper;

// One-shot signal; the wait's time-out is only a guard against a hang.
class Latch {
public:
    void Set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        // Notified under the lock, so a waiter can't return and destroy the latch while this call
        // still uses it.
        m_changed.notify_all();
    }
    // Returns true at once if Set came first, and false only when the time runs out with m_set
    // still false.
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

TEST(ThreadTest, JoinableUntilJoinedOrDetached) {
    DefaultThreadFactory factory;
    std::atomic<int> runs{0};

    std::unique_ptr<IThread> joined = factory.SpawnThread([&] { ++runs; });
    EXPECT_TRUE(joined->Joinable());
    joined->Join();
    EXPECT_FALSE(joined->Joinable());
    EXPECT_EQ(1, runs.load());

    Latch ran;
    std::unique_ptr<IThread> detached = factory.SpawnThread([&] { ran.Set(); });
    EXPECT_TRUE(detached->Joinable());
    detached->Detach();
    EXPECT_FALSE(detached->Joinable());
    EXPECT_TRUE(ran.Wait());
}

TEST(ThreadTest, DestroyedWhileJoinableJoins) {
    DefaultThreadFactory factory;
    Latch release;
    std::atomic<bool> finished{false};
    std::unique_ptr<IThread> thread = factory.SpawnThread([&] {
        release.Wait();
        finished = true;
    });
    // Has to come before the reset: the join would otherwise sit until the latch's 30 seconds ran
    // out.
    release.Set();
    thread.reset();  // must join, not terminate
    EXPECT_TRUE(finished.load());
}

TEST(ThreadTest, LastHandleDroppedOnItsOwnThreadDetaches) {
    DefaultThreadFactory factory;
    Latch started;
    Latch done;
    std::unique_ptr<IThread> thread;
    std::mutex handleMutex;
    {
        // Held across the assignment, so the new thread can't move the handle out while it is
        // still being stored.
        std::lock_guard<std::mutex> lock(handleMutex);
        thread = factory.SpawnThread([&] {
            started.Wait();
            std::unique_ptr<IThread> own;
            {
                std::lock_guard<std::mutex> inner(handleMutex);
                own = std::move(thread);
            }
            // A thread can't join itself, so the destructor has to let go of it here instead of
            // waiting.
            own.reset();  // destructor on the thread itself
            done.Set();
        });
    }
    started.Set();
    EXPECT_TRUE(done.Wait());
}

TEST(RudpThreadFactoryWrapperTest, DetachedThreadRunsAfterHandleIsGone) {
    DefaultThreadFactory factory;
    RudpThreadFactoryWrapper wrapper(factory);
    // Keeps the body from finishing until the handle is deleted, so the callable must outlive the
    // handle.
    Latch go;
    Latch ran;
    MorviaRudp::threading::IRudpThread* handle = wrapper.SpawnThread(
        [&] {
            go.Wait();
            ran.Set();
        },
        99, "ignored", 1);
    handle->Detach();
    delete handle;
    go.Set();
    EXPECT_TRUE(ran.Wait());
}

class ThrowingFactory : public IThreadFactory {
public:
    std::unique_ptr<IThread> SpawnThread(std::function<void()> function) const override {
        function = nullptr;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST(RudpThreadFactoryWrapperTest, FactoryErrorPassesThrough) {
    ThrowingFactory factory;
    RudpThreadFactoryWrapper wrapper(factory);
    try {
        wrapper.SpawnThread([] {}, 0, nullptr, 0);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        // An errc compares with an error_code as a portable condition, not as a bare number.
        EXPECT_EQ(std::errc::resource_unavailable_try_again, e.code());
    }
}

}  // namespace
