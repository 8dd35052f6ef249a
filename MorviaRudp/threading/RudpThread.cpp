/*
 * Starts detached threads, through a factory if one is given and otherwise through pthreads, and
 * puts the calling thread to sleep. No handle reaches the caller, so whoever needs to know that a
 * body has ended must track it by other means.
 */
#include "MorviaRudp/threading/RudpThread.h"

#include <pthread.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "MorviaRudp/threading/IRudpThreadFactory.h"

namespace MorviaRudp {
namespace {

constexpr size_t PLATFORM_STACK_SIZE = 2097152;

// Shared by all sleepers. The wait releases the mutex, so they do not hold each other up.
pthread_mutex_t sleepMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sleepCond = PTHREAD_COND_INITIALIZER;

}  // namespace

int RudpThread::Create(Body body, void* argument, int priority,
                       const threading::IRudpThreadFactory* factory) {
    if (factory != nullptr) {
        // The handle is ours to destroy.
        std::unique_ptr<threading::IRudpThread> thread;
        try {
            // The lambda holds its own copies of body and argument, as it may run after Create has
            // returned. The body's result is dropped.
            thread.reset(factory->SpawnThread([body, argument] { body(argument); }, priority, nullptr, 0));
        } catch (...) {
            return 1;
        }
        if (thread == nullptr) {
            return 1;
        }
        try {
            thread->Detach();
        } catch (...) {
            // The body runs whatever Detach did: callers must wait for it.
        }
        return 0;
    }

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, PLATFORM_STACK_SIZE);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int policy = SCHED_OTHER;
    // A priority outside the policy's range is skipped and the default stays.
    if (priority >= sched_get_priority_min(policy) && priority <= sched_get_priority_max(policy)) {
        sched_param parameters{};
        parameters.sched_priority = priority;
        pthread_attr_setschedparam(&attributes, &parameters);
    }
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, body, argument);
    pthread_attr_destroy(&attributes);
    return result;
}

void RudpSleep(unsigned int milliseconds) {
    timeval now;
    gettimeofday(&now, nullptr);
    timespec deadline;
    deadline.tv_sec = now.tv_sec + milliseconds / 1000;
    deadline.tv_nsec = now.tv_usec * 1000L + static_cast<long>(milliseconds % 1000) * 1000000L;
    // Nanoseconds must stay below one second: 0.9 s plus 250 ms gives 1150000000, which becomes
    // one more second and 150000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&sleepMutex);
    // Nothing signals the condition; a spurious wake-up waits again.
    while (pthread_cond_timedwait(&sleepCond, &sleepMutex, &deadline) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&sleepMutex);
}

}  // namespace MorviaRudp
