#pragma once

#include <cstddef>
#include <string>

namespace zub {

// A growable byte queue: appended at the back, consumed at the front, each
// in amortised constant time per byte (the consumed front is reclaimed when
// it outgrows the held bytes). The held bytes are always contiguous. No
// upper limit. The room stays when the queue empties.
//
// The storage is a string, so a reader can take a large run of bytes at the
// front of the block with the block itself (TakeFront) and give a string's
// storage back when it is done with it (GiveBack); the queue keeps one such
// spare for its next growth.
class ByteQueue {
public:
    // Bytes TakeFront hands over with their block at the least.
    static constexpr size_t TAKE_MIN_SIZE = 4096;
    // ReserveFront moves held bytes of up to this share of the total.
    static constexpr size_t FRONT_MOVE_SHARE = 8;
    // A spare is kept up to this size.
    static constexpr size_t MAX_SPARE_SIZE = 4u * 1024 * 1024;

    explicit ByteQueue(size_t reserve = 128);

    size_t Size() const { return m_tail - m_head; }
    size_t Capacity() const { return m_block.size(); }
    bool Empty() const { return m_tail == m_head; }
    // The held bytes, oldest first; valid until the next change.
    const char* Data() const { return m_block.data() + m_head; }

    void Append(const char* data, size_t length);
    // Room for at least length bytes after the held ones, for a caller that
    // writes there and then calls Commit with what it wrote; valid until the
    // next change.
    char* Reserve(size_t length);
    // Room for total bytes from the oldest held one, made in one step, for
    // bytes a reader knows will come: a block too small is replaced by one
    // of exactly total bytes (or by the spare, when that is large enough).
    void ReserveTotal(size_t total);
    // As ReserveTotal, but the held bytes also move to the front of the
    // block, for a reader that will take the total bytes with TakeFront,
    // when they are at most a FRONT_MOVE_SHARE-th of total.
    void ReserveFront(size_t total);
    // Adds count bytes written at Reserve's pointer (at most its length).
    void Commit(size_t count) { m_tail += count; }
    // Drops min(count, Size()) bytes from the front.
    void Consume(size_t count);
    void Clear() { m_head = m_tail = 0; }

    // The count oldest bytes, consumed, moved into out with the block that
    // holds them, when they start at the block's front, number at least
    // TAKE_MIN_SIZE and fill at least half of it; the queue goes on with a
    // block as large (the spare when it is large enough), which gets the
    // bytes after them. False, with nothing changed, otherwise (the caller
    // then copies).
    bool TakeFront(size_t count, std::string& out);
    // Keeps storage's room as the spare when it is at least the block's,
    // larger than the spare and at most MAX_SPARE_SIZE; its bytes are not
    // kept.
    void GiveBack(std::string&& storage);

private:
    // Moves the held bytes to the front of a block of capacity bytes (the
    // current one when capacity is not larger).
    void Relocate(size_t capacity);
    // A block of at least capacity bytes: the spare when it is large enough.
    std::string NewBlock(size_t capacity);

    std::string m_block;  // its size is the capacity
    std::string m_spare;  // its capacity is what counts
    size_t m_head = 0;
    size_t m_tail = 0;
};

}  // namespace zub
