#pragma once

#include <cstddef>
#include <memory>

namespace zub {

// A growable byte queue: appended at the back, consumed at the front, each
// in amortised constant time per byte (the consumed front is reclaimed when
// it outgrows the held bytes). The held bytes are always contiguous. No
// upper limit. The room stays when the queue empties.
class ByteQueue {
public:
    explicit ByteQueue(size_t reserve = 128);

    size_t Size() const { return m_tail - m_head; }
    size_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_tail == m_head; }
    // The held bytes, oldest first; valid until the next change.
    const char* Data() const { return m_bytes.get() + m_head; }

    void Append(const char* data, size_t length);
    // Room for at least length bytes after the held ones, for a caller that
    // writes there and then calls Commit with what it wrote; valid until the
    // next change.
    char* Reserve(size_t length);
    // Room for total bytes from the oldest held one, made in one step, for
    // bytes a reader knows will come: a block too small is replaced by one
    // of exactly total bytes.
    void ReserveTotal(size_t total);
    // Adds count bytes written at Reserve's pointer (at most its length).
    void Commit(size_t count) { m_tail += count; }
    // Drops min(count, Size()) bytes from the front.
    void Consume(size_t count);
    void Clear() { m_head = m_tail = 0; }

private:
    // Moves the held bytes to the front of a block of capacity bytes (the
    // current one when capacity is not larger).
    void Relocate(size_t capacity);

    std::unique_ptr<char[]> m_bytes;
    size_t m_capacity;
    size_t m_head = 0;
    size_t m_tail = 0;
};

}  // namespace zub
