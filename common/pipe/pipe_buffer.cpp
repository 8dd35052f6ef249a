#include "common/pipe/pipe_buffer.h"

#include <cstring>

namespace {
constexpr uint32_t INITIAL_CAPACITY = 1024;
}

PipeBuffer::PipeBuffer() : data_(new uint8_t[INITIAL_CAPACITY]), held_(0), capacity_(INITIAL_CAPACITY) {}

PipeBuffer::~PipeBuffer() {
    delete[] data_;
}

void PipeBuffer::push(const uint8_t* data, uint32_t n) {
    if (n == 0)
        return;
    if (remaining() < n) {
        const uint32_t capacity = held_ + n;
        uint8_t* grown = new uint8_t[capacity];
        std::memcpy(grown, data_, held_);
        delete[] data_;
        data_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(data_ + held_, data, n);
    held_ += n;
}

bool PipeBuffer::peek(uint8_t* out, uint32_t n) const {
    if (held_ < n)
        return false;
    if (n > 0)
        std::memcpy(out, data_, n);
    return true;
}

bool PipeBuffer::read(uint8_t* out, uint32_t n) {
    if (!peek(out, n))
        return false;
    held_ -= n;
    if (held_ > 0)
        std::memmove(data_, data_ + n, held_);
    return true;
}

void PipeBuffer::clear() {
    held_ = 0;
}
