#include "ZubUtils/transport/ByteQueue.h"

#include <algorithm>
#include <cstring>

namespace zub {

ByteQueue::ByteQueue(size_t reserve)
    : m_bytes(new char[std::max<size_t>(reserve, 1)]), m_capacity(std::max<size_t>(reserve, 1)) {}

char* ByteQueue::Reserve(size_t length) {
    if (m_capacity - m_tail >= length) {
        return m_bytes.get() + m_tail;
    }
    const size_t held = Size();
    // Reclaim the consumed front once it is at least as large as what is
    // held, so each byte is moved at most once per doubling.
    if (m_head >= held && m_capacity - held >= length) {
        Relocate(m_capacity);
    } else {
        Relocate(std::max(m_capacity * 2, held + length));
    }
    return m_bytes.get() + m_tail;
}

void ByteQueue::ReserveTotal(size_t total) {
    if (m_capacity - m_head >= total) {
        return;
    }
    if (m_capacity < total) {
        Relocate(total);
        return;
    }
    // As in Reserve: the held bytes move within the block only when the
    // consumed front is at least as large.
    Relocate(m_head >= Size() ? m_capacity : m_capacity * 2);
}

void ByteQueue::Relocate(size_t capacity) {
    const size_t held = Size();
    if (capacity <= m_capacity) {
        std::memmove(m_bytes.get(), Data(), held);
    } else {
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (held > 0) {
            std::memcpy(bytes.get(), Data(), held);
        }
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }
    m_head = 0;
    m_tail = held;
}

void ByteQueue::Append(const char* data, size_t length) {
    if (length == 0) {
        return;
    }
    std::memcpy(Reserve(length), data, length);
    m_tail += length;
}

void ByteQueue::Consume(size_t count) {
    m_head += std::min(count, Size());
    if (m_head == m_tail) {
        m_head = m_tail = 0;
    }
}

}  // namespace zub
