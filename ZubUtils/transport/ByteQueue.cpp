#include "ZubUtils/transport/ByteQueue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zub {

namespace {

#if defined(__cpp_lib_string_resize_and_overwrite)
void SetLength(std::string& block, size_t length) {
    block.resize_and_overwrite(length, [](char*, size_t n) { return n; });
}
#elif defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
// The string's own length setter, reached through an explicit
// instantiation (where access is not checked): it sets the length without
// writing the bytes before it, so a fresh block's pages are first touched
// by what is written there, not by a fill.
using SetLengthMember = void (std::string::*)(std::string::size_type);
SetLengthMember SetLengthOf();
template <SetLengthMember member>
struct SetLengthAccess {
    friend SetLengthMember SetLengthOf() { return member; }
};
template struct SetLengthAccess<&std::string::_M_set_length>;

void SetLength(std::string& block, size_t length) {
    if (length > block.size()) {
        block.reserve(length);
    }
    (block.*SetLengthOf())(length);
}
#else
void SetLength(std::string& block, size_t length) {
    block.resize(length);
}
#endif

// A block of exactly capacity bytes, none of them written.
std::string FreshBlock(size_t capacity) {
    std::string block;
    SetLength(block, capacity);
    return block;
}

size_t AddCapped(size_t a, size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

}  // namespace

ByteQueue::ByteQueue(size_t reserve) : m_block(FreshBlock(std::max<size_t>(reserve, 1))) {}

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
    // A move costs at most the total's own bytes, once: the block grows only
    // when it is too small.
    Relocate(std::max(total, Capacity()));
}

void ByteQueue::ReserveForFrame(size_t headSize, size_t contentSize, size_t slack) {
    Consume(headSize);
    m_announced = contentSize;
    const size_t held = Size();
    if (held >= contentSize) {
        return;  // the whole content is here
    }
    const size_t total = AddCapped(contentSize, slack);
    if (held > contentSize / FRONT_MOVE_SHARE) {
        ReserveTotal(total);
        return;
    }
    if (m_head == 0 && Capacity() >= total) {
        return;
    }
    Relocate(std::max(total, Capacity()));
}

std::string ByteQueue::NewBlock(size_t capacity) {
    if (m_spare.capacity() < capacity) {
        return FreshBlock(capacity);
    }
    std::string block;
    block.swap(m_spare);
    // Its old bytes stay unwritten room.
    SetLength(block, block.capacity());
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
    count = std::min(count, Size());
    m_announced -= std::min(m_announced, count);
    m_head += count;
    if (m_head == m_tail) {
        m_head = m_tail = 0;
    }
}

bool ByteQueue::TakeFront(size_t count, std::string& out) {
    if (m_head != 0 || count > Size() || count < TAKE_MIN_SIZE || count < Capacity() / TAKE_MIN_SHARE) {
        return false;
    }
    m_announced -= std::min(m_announced, count);
    const size_t rest = Size() - count;
    // What follows is a few bytes of the next frame, whose head announces
    // the room it needs: the spare, or a block for the rest alone.
    std::string block = NewBlock(std::max<size_t>(rest, 1));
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
    // A spare smaller than the block would never be used: a growth needs a
    // larger one.
    const size_t room = storage.capacity();
    if (room >= Capacity() && room > m_spare.capacity() && room <= MAX_SPARE_SIZE) {
        m_spare = std::move(storage);
    }
}

void ByteQueue::ReleaseRoom(size_t keep) {
    if (m_spare.capacity() > keep) {
        std::string().swap(m_spare);
    }
    if (Capacity() > keep && Size() <= keep) {
        std::string block = FreshBlock(std::max<size_t>(keep, 1));
        if (!Empty()) {
            std::memcpy(&block[0], Data(), Size());
        }
        m_tail = Size();
        m_head = 0;
        m_block.swap(block);
    }
}

}  // namespace zub
