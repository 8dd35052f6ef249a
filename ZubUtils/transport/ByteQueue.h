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
// spare for its next growth. Growth does not fill the new room: only held
// bytes, each written by the queue's user, are ever shown.
class ByteQueue {
public:
    // Bytes TakeFront hands over with their block at the least.
    static constexpr size_t TAKE_MIN_SIZE = 4096;
    // ... and the share of the block they fill at the least (a half).
    static constexpr size_t TAKE_MIN_SHARE = 2;
    // ReserveForFrame moves content bytes of up to this share of it.
    static constexpr size_t FRONT_MOVE_SHARE = 8;
    // A spare is kept up to this size: a frame at the link's limit (16 MiB
    // of content, its head and a receive chunk past it).
    static constexpr size_t MAX_SPARE_SIZE = 17u * 1024 * 1024;

    explicit ByteQueue(size_t reserve = 128);

    size_t Size() const { return m_tail - m_head; }
    size_t Capacity() const { return m_block.size(); }
    size_t SpareCapacity() const { return m_spare.capacity(); }
    bool Empty() const { return m_tail == m_head; }
    // The held bytes, oldest first; valid until the next change.
    const char* Data() const { return m_block.data() + m_head; }

    void Append(const char* data, size_t length);
    // Room for at least length bytes after the held ones, for a caller that
    // writes there and then calls Commit with what it wrote; valid until the
    // next change.
    char* Reserve(size_t length);
    // Room for total bytes from the oldest held one, made in one step, for
    // bytes a reader knows will come: the held bytes move to the block's
    // front when that makes the room, else a block of exactly total bytes
    // (or the spare, when that is large enough) takes them.
    void ReserveTotal(size_t total);
    // For a frame whose head, headSize bytes, is at the front: consumes the
    // head and makes room for its contentSize bytes of content and slack
    // bytes past them, in one step. When few of the content's bytes are here
    // yet (at most a FRONT_MOVE_SHARE-th), they move to the block's front so
    // that TakeFront can take the content whole; else the room is made
    // where they lie (moving them would cost what taking them saves). The
    // content counts as announced until its bytes are consumed or taken.
    void ReserveForFrame(size_t headSize, size_t contentSize, size_t slack);
    // Whether every byte of the announced content is held.
    bool AnnouncedContentHeld() const { return m_announced > 0 && Size() >= m_announced; }
    // Room after the held bytes, filled without a growth.
    size_t RoomAfter() const { return Capacity() - m_tail; }
    // Adds count bytes written at Reserve's pointer (at most its length).
    void Commit(size_t count) { m_tail += count; }
    // Drops min(count, Size()) bytes from the front.
    void Consume(size_t count);
    void Clear() { m_head = m_tail = m_announced = 0; }

    // The count oldest bytes, consumed, moved into out with the block that
    // holds them, when they start at the block's front, number at least
    // TAKE_MIN_SIZE and fill at least a TAKE_MIN_SHARE-th of it; the bytes
    // after them go on in the spare (whatever its size) or in a block just
    // large enough, the room for a next frame being made when its head
    // announces it. False, with nothing changed, otherwise (the caller then
    // copies).
    bool TakeFront(size_t count, std::string& out);
    // Keeps storage's room as the spare when it is at least the block's,
    // larger than the spare and at most MAX_SPARE_SIZE; its bytes are not
    // kept.
    void GiveBack(std::string&& storage);
    // For a queue gone quiet: a block larger than keep that holds at most
    // keep bytes is replaced by one of keep bytes, and a larger spare is
    // dropped.
    void ReleaseRoom(size_t keep);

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
    size_t m_announced = 0;  // bytes of the announced content not yet consumed
};

}  // namespace zub
