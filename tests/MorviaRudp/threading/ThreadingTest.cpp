/*
 * Checks the building blocks for time and threads: wrapping clocks, sleeping, a signalled event,
 * thread creation, an atomic counter and text helpers. The clock tests share process-wide state, a
 * base fixed by the first reading and a replaceable wall clock source, so a test that swaps the
 * source must restore it. Time checks set lower bounds only, so a slow machine does not fail them.
 * Thread creation is watched through a factory that counts what becomes of the thread objects it
 * hands out.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/threading/IRudpThreadFactory.h"
#include "MorviaRudp/threading/LocklessTypes.h"
#include "MorviaRudp/threading/RudpTextHelpers.h"
#include "MorviaRudp/threading/RudpThread.h"
#include "MorviaRudp/threading/RudpTime.h"
#include "MorviaRudp/threading/SignaledEvent.h"

namespace MorviaRudp {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The difference is taken modulo 2^64: 0 - max is 1, so 0 counts as later than max. At a distance
// of exactly 2^63 - 1 the two functions do not mirror each other: GreaterThan(half, 0) is true,
// yet LessThan(0, half) is false.
TEST(RudpTimeTest, WrapSafeComparisons) {
    const uint64_t max = UINT64_MAX;
    const uint64_t half = UINT64_C(0x7FFFFFFFFFFFFFFF);
    struct Case {
        uint64_t a, b;
        bool greater, less;
    };
    const Case cases[] = {
        {5, 3, true, false},     {3, 5, false, true},
        {7, 7, false, false},    {0, max, true, false},  // 0 comes after the wrap
        {max, 0, false, true},   {max - 1, 2, false, true},
        {0, half, false, false},  // exactly 2^63 - 1 apart: neither
        {half, 0, true, false},  {0, half - 1, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.greater, GreaterThan(c.a, c.b)) << c.a << " > " << c.b;
        EXPECT_EQ(c.less, LessThan(c.a, c.b)) << c.a << " < " << c.b;
    }
}

// The time in microseconds that FakeWallClock reports. It lives outside the test because the
// function takes no argument through which to reach it.
uint64_t fakeWallClock = 0;
uint64_t FakeWallClock() {
    return fakeWallClock;
}

TEST(RudpTimeTest, ClocksCountFromTheFirstCallAndWrapWhenSetBack) {
    const uint64_t before = GetTimeUS();  // fixes the base on the platform clock
    // 2^52 microseconds is about 142 years, above a base counted from 1970, so the readings do not
    // wrap yet.
    fakeWallClock = UINT64_C(1) << 52;
    SetWallClockSource(FakeWallClock);
    const uint64_t start = GetTimeUS();
    fakeWallClock += 2500123;
    EXPECT_EQ(start + 2500123, GetTimeUS());
    // The sum is divided, not the step: start may hold a part of a millisecond that carries over.
    EXPECT_EQ((start + 2500123) / 1000, GetTime());
    // The same milliseconds cut to their low 32 bits.
    EXPECT_EQ(static_cast<uint32_t>((start + 2500123) / 1000), GetTimeMS());
    EXPECT_EQ(GetTimeUS(), GetTimeUS_Linux());

    // A clock set back below the base wraps, and the order still holds.
    const uint64_t late = GetTimeUS();
    fakeWallClock = 0;
    const uint64_t wrapped = GetTimeUS();
    // With the clock at 0, subtracting the base goes below zero and gives a huge unsigned number.
    // Plain comparison calls it later, and only LessThan puts it before the earlier reading.
    EXPECT_GT(wrapped, late);
    EXPECT_TRUE(LessThan(wrapped, late));
    // Null brings the platform clock back, for this last comparison with before and for the tests
    // that follow.
    SetWallClockSource(nullptr);
    EXPECT_GE(GetTimeUS(), before);
}

TEST(RudpTimeTest, BaseIsSetOnceUnderConcurrentFirstCalls) {
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes its own element, so no lock is needed, and the
    // joins come before the reads.
    std::vector<uint64_t> times(8);
    for (size_t i = 0; i < times.size(); ++i) {
        threads.emplace_back([&times, i] { times[i] = GetTime(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Any later read is at least every earlier one: one base.
    const uint64_t now = GetTime();
    for (uint64_t t : times) {
        EXPECT_LE(t, now);
    }
}

TEST(SignaledEventTest, SignalsAreNeitherLostNorKept) {
    SignaledEvent event;
    event.InitEvent();
    // Already set: returns at once (a lost signal would wait the whole minute).
    event.SetEvent();
    event.WaitOnEvent(60000);

    // Set from another thread while waiting.
    std::thread setter([&event] { event.SetEvent(); });
    // The setter may run before or after this wait begins. Both orders must end it, since an early
    // signal is kept until a wait takes it.
    event.WaitOnEvent(60000);
    setter.join();

    // The flag was cleared: an unsignalled wait takes its whole time-out.
    const auto start = steady_clock::now();
    event.WaitOnEvent(40);
    // 35 rather than 40 leaves room for timer and clock rounding.
    EXPECT_GE(steady_clock::now() - start, milliseconds(35));
    // A zero time-out must not mean waiting for ever, or the test would hang here.
    event.WaitOnEvent(0);
    event.CloseEvent();
}

TEST(RudpSleepTest, SleepsAtLeastTheTimeAsked) {
    const auto start = steady_clock::now();
    RudpSleep(25);
    EXPECT_GE(steady_clock::now() - start, milliseconds(24));
}

class RecordingThread : public threading::IRudpThread {
public:
    // The counters belong to the factory, which must therefore outlive this object.
    RecordingThread(std::thread thread, std::atomic<int>* detached, std::atomic<int>* destroyed)
        : thread(std::move(thread)), detached(detached), destroyed(destroyed) {}
    ~RecordingThread() override {
        // Destroying a std::thread that is still joinable ends the process. After Detach it is no
        // longer joinable and the join is skipped.
        if (thread.joinable()) {
            thread.join();
        }
        ++*destroyed;
    }
    void Detach() override {
        thread.detach();
        ++*detached;
    }

private:
    std::thread thread;
    std::atomic<int>* detached;
    std::atomic<int>* destroyed;
};

class RecordingFactory : public threading::IRudpThreadFactory {
public:
    // Const in the interface, so whatever it records has to be mutable. The caller receives
    // ownership of the returned object.
    threading::IRudpThread* SpawnThread(std::function<void()> body, int priority, const char* name,
                                        int stackSize) const override {
        // Throws before anything is recorded, so a failed spawn leaves the last values and
        // counters as they were.
        if (fail) {
            throw std::runtime_error("no threads today");
        }
        lastPriority = priority;
        lastNameWasNull = name == nullptr;
        lastStackSize = stackSize;
        return new RecordingThread(std::thread(std::move(body)), &detached, &destroyed);
    }

    bool fail = false;
    mutable int lastPriority = 0;
    mutable bool lastNameWasNull = false;
    // Starts at -1, so the expected 0 can only come from a call.
    mutable int lastStackSize = -1;
    mutable std::atomic<int> detached{0};
    mutable std::atomic<int> destroyed{0};
};

void* FulfilPromise(void* argument) {
    // Setting the value shows that the body ran and that the argument reached it unchanged.
    static_cast<std::promise<int>*>(argument)->set_value(42);
    return nullptr;
}

TEST(RudpThreadTest, CreatesThroughFactoryOrPlatform) {
    RecordingFactory factory;
    std::promise<int> ran;
    EXPECT_EQ(0, RudpThread::Create(FulfilPromise, &ran, -99999, &factory));
    EXPECT_EQ(42, ran.get_future().get());
    EXPECT_EQ(-99999, factory.lastPriority);
    EXPECT_TRUE(factory.lastNameWasNull);
    EXPECT_EQ(0, factory.lastStackSize);
    // Create must both detach and destroy the thread object before it returns, without waiting for
    // the body to finish.
    EXPECT_EQ(1, factory.detached.load());
    EXPECT_EQ(1, factory.destroyed.load());

    factory.fail = true;
    std::promise<int> never;
    // The factory's exception must not leave Create but become the result 1.
    EXPECT_EQ(1, RudpThread::Create(FulfilPromise, &never, 0, &factory));
    // A timeout at zero wait shows that the promise is unset, so the body has not run.
    EXPECT_EQ(std::future_status::timeout, never.get_future().wait_for(milliseconds(0)));

    std::promise<int> platform;
    EXPECT_EQ(0, RudpThread::Create(FulfilPromise, &platform, -99999, nullptr));
    EXPECT_EQ(42, platform.get_future().get());
}

TEST(LocklessUint32Test, CountsExactlyUnderContention) {
    LocklessUint32_t counter(10);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < 1000; ++i) {
                // Threads 1 and 3 add one per round and threads 0 and 2 add two: 2 * 1000 + 2 *
                // 2000 = 6000.
                t % 2 ? counter.Increment() : (counter.Increment(), counter.Increment());
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(10u + 6000u, counter.GetValue());
    // Decrement returns the new value: 6010 becomes 6009.
    EXPECT_EQ(6009u, counter.Decrement());
}

TEST(TextHelpersTest, ItoaAndCaseInsensitiveCompare) {
    struct Case {
        int value;
        int base;
        const char* text;
    };
    // Only base 10 writes a minus sign: -255 in base 16 is "ff". Bases 1 and 17 are out of range
    // and give an empty string. INT32_MIN has no positive counterpart in an int, so a plain
    // negation would overflow.
    const Case cases[] = {
        {-255, 16, "ff"}, {-255, 10, "-255"}, {255, 17, ""}, {0, 10, "0"}, {INT32_MIN, 10, "-2147483648"},
        {5, 2, "101"},    {-5, 2, "101"},     {1, 1, ""},
    };
    for (const Case& c : cases) {
        // Base 2 needs the most room: 32 digits and the terminator.
        char out[40];
        EXPECT_STREQ(c.text, Itoa(c.value, out, c.base)) << c.value << " base " << c.base;
    }
    EXPECT_EQ(0, _stricmp("HeLLo", "hello"));
    // Only the sign is checked. Without case folding 'a' (97) would sort after 'A' (65) and the
    // result would be positive.
    EXPECT_LT(_stricmp("abc", "ABD"), 0);
    // The limit of 3 stops before the fourth characters, which differ.
    EXPECT_EQ(0, _strnicmp("ABCx", "abcy", 3));
}

}  // namespace
}  // namespace MorviaRudp
