#include "ZubUtils/transport/ByteQueue.h"

#include <algorithm>

namespace zub {

ByteQueue::ByteQueue(size_t reserve) {
    m_bytes.reserve(reserve);
}

void ByteQueue::Append(const char* data, size_t length) {
    if (length == 0) {
        return;
    }
    // Reclaim the consumed front once it is at least as large as what is
    // held, so each byte is moved at most once per doubling.
    if (m_head > 0 && m_head >= Size()) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_bytes.insert(m_bytes.end(), data, data + length);
}

void ByteQueue::Consume(size_t count) {
    m_head += std::min(count, Size());
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    }
}

void ByteQueue::Clear() {
    m_bytes.clear();
    m_head = 0;
}

}  // namespace zub
