/*
 * Keeps bytes in arrival order in one heap array whose oldest byte is always at index 0. Appending
 * goes behind the held bytes; taking bytes out is a peek followed by moving the rest to the front,
 * so no read offset has to be kept.
 */
#include "common/pipe/pipe_buffer.h"

#include <cstring>
#include <utility>

namespace {
constexpr uint32_t INITIAL_CAPACITY = 1024;
}

PipeBuffer::PipeBuffer()
    : data_(std::make_unique<uint8_t[]>(INITIAL_CAPACITY)), held_(0), capacity_(INITIAL_CAPACITY) {}

void PipeBuffer::push(const uint8_t* data, uint32_t n) {
    if (n == 0)
        return;
    if (remaining() < n) {
        // With 1000 of 1024 bytes held, pushing 100 gives a capacity of 1100.
        const uint32_t capacity = held_ + n;
        std::unique_ptr<uint8_t[]> grown = std::make_unique<uint8_t[]>(capacity);
        std::memcpy(grown.get(), data_.get(), held_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    std::memcpy(data_.get() + held_, data, n);
    held_ += n;
}

bool PipeBuffer::peek(uint8_t* out, uint32_t n) const {
    if (held_ < n)
        return false;
    if (n > 0)
        std::memcpy(out, data_.get(), n);
    return true;
}

bool PipeBuffer::read(uint8_t* out, uint32_t n) {
    if (!peek(out, n))
        return false;
    held_ -= n;
    if (held_ > 0)
        std::memmove(data_.get(), data_.get() + n, held_);
    return true;
}

void PipeBuffer::clear() {
    held_ = 0;
}
