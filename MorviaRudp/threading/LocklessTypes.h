#pragma once

#include <atomic>
#include <cstdint>

#include "MorviaRudp/threading/SimpleMutex.h"

namespace MorviaRudp {

// A counter changed under its mutex; readers may read `value` without it
// and see a value one step old.
class LocklessUint32_t {
public:
    LocklessUint32_t() : value(0) {}
    explicit LocklessUint32_t(uint32_t initial) : value(initial) {}

    uint32_t Increment();
    uint32_t Decrement();
    uint32_t GetValue() const { return value.load(); }

    std::atomic<uint32_t> value;

private:
    SimpleMutex mutex;
};

}  // namespace MorviaRudp
