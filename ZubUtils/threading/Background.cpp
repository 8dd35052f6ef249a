/*
 * Moves the calling thread to the SCHED_BATCH policy where the platform defines it, and otherwise
 * reports false.
 */
#include "ZubUtils/threading/Background.h"

#include <pthread.h>
#include <sched.h>

namespace zub {
namespace threading {

bool RunAsBackground() {
#ifdef SCHED_BATCH
    sched_param parameter{};
    // Linux accepts only priority 0 for SCHED_BATCH.
    parameter.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &parameter) == 0;
#else
    return false;
#endif
}

}  // namespace threading
}  // namespace zub
