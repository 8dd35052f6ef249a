#pragma once

#include <cstddef>
#include <vector>

namespace zub {

// A growable byte queue: appended at the back, consumed at the front, each
// in amortised constant time per byte (the consumed front is reclaimed when
// it outgrows the held bytes). No upper limit.
class ByteQueue {
public:
    explicit ByteQueue(size_t reserve = 128);

    size_t Size() const { return m_bytes.size() - m_head; }
    bool Empty() const { return Size() == 0; }
    // The held bytes, oldest first; valid until the next change.
    const char* Data() const { return m_bytes.data() + m_head; }

    void Append(const char* data, size_t length);
    // Drops min(count, Size()) bytes from the front.
    void Consume(size_t count);
    void Clear();

private:
    std::vector<char> m_bytes;
    size_t m_head = 0;
};

}  // namespace zub
