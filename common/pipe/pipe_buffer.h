// Read-ahead buffer of the game pipe: bytes read from the descriptor before
// their consumer asked for them, oldest first. Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <memory>

class PipeBuffer {
public:
    PipeBuffer();
    PipeBuffer(const PipeBuffer&) = delete;
    PipeBuffer& operator=(const PipeBuffer&) = delete;

    // Appends n bytes. When fewer than n bytes are free the array is replaced
    // by one of exactly size() + n bytes; it never shrinks.
    void push(const uint8_t* data, uint32_t n);
    // Copies the oldest n bytes; false (nothing copied) when fewer are held.
    bool peek(uint8_t* out, uint32_t n) const;
    // Takes the oldest n bytes out; false (nothing taken) when fewer are held.
    bool read(uint8_t* out, uint32_t n);
    // Drops every held byte; the capacity stays.
    void clear();

    uint32_t size() const { return held_; }
    uint32_t remaining() const { return capacity_ - held_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    uint32_t held_;
    uint32_t capacity_;
};
