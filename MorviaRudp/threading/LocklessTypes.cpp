/*
 * Changes a shared counter under its mutex, each call returning the new value.
 */
#include "MorviaRudp/threading/LocklessTypes.h"

namespace MorviaRudp {

uint32_t LocklessUint32_t::Increment() {
    SimpleMutexGuard guard(mutex);
    return ++value;
}

uint32_t LocklessUint32_t::Decrement() {
    SimpleMutexGuard guard(mutex);
    return --value;
}

}  // namespace MorviaRudp
