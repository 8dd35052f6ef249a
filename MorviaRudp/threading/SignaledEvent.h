#pragma once

#include <pthread.h>

#include "MorviaRudp/threading/SimpleMutex.h"

namespace MorviaRudp {

// An auto-reset event. Call InitEvent before the first use and CloseEvent
// after the last. A waiter notices a signal within one 30 ms slice; a
// signal is never lost.
class SignaledEvent {
public:
    SignaledEvent();
    ~SignaledEvent();
    SignaledEvent(const SignaledEvent&) = delete;
    SignaledEvent& operator=(const SignaledEvent&) = delete;

    void InitEvent();
    void SetEvent();
    // Returns when signalled or after `timeoutMs` (not negative); clears the flag.
    void WaitOnEvent(int timeoutMs);
    void CloseEvent();

private:
    bool TakeFlag();
    // Waits on the condition under the wait mutex unless the flag is set.
    void WaitUntil(const timespec& deadline);

    SimpleMutex isSignaledMutex;
    bool isSignaled GUARDED_BY(isSignaledMutex);
    pthread_condattr_t condAttr;
    pthread_cond_t eventList;
    pthread_mutex_t hMutex;
    pthread_mutexattr_t mutexAttr;
};

}  // namespace MorviaRudp
