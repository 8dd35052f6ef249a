#include "ZubUtils/transport/ByteQueue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zub {

ByteQueue::ByteQueue(size_t reserve) : m_block(std::max<size_t>(reserve, 1), '\0') {}

char* ByteQueue::Reserve(size_t length) {
    if (Capacity() - m_tail >= length) {
        return &m_block[m_tail];
    }
    const size_t held = Size();
    // Reclaim the consumed front once it is at least as large as what is
    // held, so each byte is moved at most once per doubling.
    if (m_head >= held && Capacity() - held >= length) {
        Relocate(Capacity());
    } else {
        Relocate(std::max(Capacity() * 2, held + length));
    }
    return &m_block[m_tail];
}

void ByteQueue::ReserveTotal(size_t total) {
    if (Capacity() - m_head >= total) {
        return;
    }
    if (Capacity() < total) {
        Relocate(total);
        return;
    }
    // As in Reserve: the held bytes move within the block only when the
    // consumed front is at least as large.
    Relocate(m_head >= Size() ? Capacity() : Capacity() * 2);
}

void ByteQueue::ReserveFront(size_t total) {
    // Moving most of the total would cost what taking it whole saves.
    if (Size() > total / FRONT_MOVE_SHARE) {
        ReserveTotal(total);
        return;
    }
    if (m_head == 0 && Capacity() >= total) {
        return;
    }
    Relocate(std::max(total, Capacity()));
}

std::string ByteQueue::NewBlock(size_t capacity) {
    std::string block;
    if (m_spare.capacity() >= capacity) {
        block.swap(m_spare);
        // Only the room past the spare's old bytes is filled.
        block.resize(block.capacity());
    } else {
        block.assign(capacity, '\0');
    }
    return block;
}

void ByteQueue::Relocate(size_t capacity) {
    const size_t held = Size();
    if (capacity <= Capacity()) {
        std::memmove(&m_block[0], Data(), held);
    } else {
        std::string block = NewBlock(capacity);
        if (held > 0) {
            std::memcpy(&block[0], Data(), held);
        }
        m_block.swap(block);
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

bool ByteQueue::TakeFront(size_t count, std::string& out) {
    if (m_head != 0 || count > Size() || count < TAKE_MIN_SIZE || count < Capacity() / 2) {
        return false;
    }
    const size_t rest = Size() - count;
    // The queue keeps its room: the replacement is as large.
    std::string block = NewBlock(Capacity());
    if (rest > 0) {
        std::memcpy(&block[0], m_block.data() + count, rest);
    }
    out.swap(m_block);
    out.resize(count);
    m_block.swap(block);
    m_head = 0;
    m_tail = rest;
    return true;
}

void ByteQueue::GiveBack(std::string&& storage) {
    // A spare smaller than the block would never be used: a take goes on
    // with a block as large, and a growth needs a larger one.
    const size_t room = storage.capacity();
    if (room >= Capacity() && room > m_spare.capacity() && room <= MAX_SPARE_SIZE) {
        m_spare = std::move(storage);
    }
}

}  // namespace zub
