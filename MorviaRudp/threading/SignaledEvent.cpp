/*
 * Implements an event that resets itself: SetEvent raises a flag and wakes the waiters, and
 * WaitOnEvent returns once it has taken the flag or its time is up. The flag has its own mutex,
 * while hMutex belongs to the condition. InitEvent must come before any other use and CloseEvent
 * after the last.
 */
#include "MorviaRudp/threading/SignaledEvent.h"

#include <sys/time.h>

#include <ctime>

namespace MorviaRudp {
namespace {

constexpr int SLICE_MS = 30;

void AddMilliseconds(timespec& deadline, int milliseconds) {
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
}

}  // namespace

SignaledEvent::SignaledEvent() : isSignaled(false) {}

SignaledEvent::~SignaledEvent() = default;

void SignaledEvent::InitEvent() {
    pthread_condattr_init(&condAttr);
    pthread_cond_init(&eventList, &condAttr);
    pthread_mutexattr_init(&mutexAttr);
    pthread_mutex_init(&hMutex, &mutexAttr);
}

void SignaledEvent::CloseEvent() {
    pthread_cond_destroy(&eventList);
    pthread_mutex_destroy(&hMutex);
    pthread_condattr_destroy(&condAttr);
    pthread_mutexattr_destroy(&mutexAttr);
}

void SignaledEvent::SetEvent() {
    {
        // The call that set the flag has woken every waiter already.
        SimpleMutexGuard guard(isSignaledMutex);
        if (isSignaled) {
            return;
        }
    }
    // Set under the wait mutex, so that a waiter that found the flag clear
    // is already waiting when the wake comes.
    bool wasSignaled;
    pthread_mutex_lock(&hMutex);
    {
        SimpleMutexGuard guard(isSignaledMutex);
        wasSignaled = isSignaled;
        isSignaled = true;
    }
    pthread_mutex_unlock(&hMutex);
    // Only the call that raised the flag wakes the waiters.
    if (!wasSignaled) {
        pthread_cond_broadcast(&eventList);
    }
}

// May return early or without a signal; the caller finds out through TakeFlag.
void SignaledEvent::WaitUntil(const timespec& deadline) {
    pthread_mutex_lock(&hMutex);
    bool signaled;
    {
        SimpleMutexGuard guard(isSignaledMutex);
        signaled = isSignaled;
    }
    if (!signaled) {
        pthread_cond_timedwait(&eventList, &hMutex, &deadline);
    }
    pthread_mutex_unlock(&hMutex);
}

void SignaledEvent::WaitOnEvent(int timeoutMs) {
    if (TakeFlag()) {
        return;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    timespec deadline;
    deadline.tv_sec = now.tv_sec;
    deadline.tv_nsec = now.tv_usec * 1000L;

    // Waits in slices of at most 30 ms, checking the flag after each: 100 ms becomes 30, 30, 30
    // and 10. Each deadline builds on the one before, so delays do not add up. A negative timeout
    // counts as 0.
    int remaining = timeoutMs < 0 ? 0 : timeoutMs;
    while (remaining > SLICE_MS) {
        AddMilliseconds(deadline, SLICE_MS);
        WaitUntil(deadline);
        if (TakeFlag()) {
            return;
        }
        remaining -= SLICE_MS;
    }
    AddMilliseconds(deadline, remaining);
    WaitUntil(deadline);
    TakeFlag();
}

// Reads and clears in one step, so one SetEvent satisfies one waiter even though it wakes them
// all.
bool SignaledEvent::TakeFlag() {
    SimpleMutexGuard guard(isSignaledMutex);
    const bool was = isSignaled;
    isSignaled = false;
    return was;
}

}  // namespace MorviaRudp
