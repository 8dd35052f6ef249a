#include "MorviaRudp/threading/LocklessTypes.h"

namespace MorviaRudp {

uint32_t LocklessUint32_t::Increment() {
    mutex.Lock();
    const uint32_t result = ++value;
    mutex.Unlock();
    return result;
}

uint32_t LocklessUint32_t::Decrement() {
    mutex.Lock();
    const uint32_t result = --value;
    mutex.Unlock();
    return result;
}

}  // namespace MorviaRudp
