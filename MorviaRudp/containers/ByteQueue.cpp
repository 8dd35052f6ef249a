/*
 * Moves bytes through one ring buffer: WriteBytes appends at the write offset and enlarges the
 * block when needed, while ReadBytes copies from the read offset and, unless peeking, advances it.
 * Both copy in up to two pieces, since the content may run past the end of the block and continue
 * at its start. A write offset below the read offset marks that wrapped state, and the size
 * calculation and the growth step both depend on it.
 */
#include "MorviaRudp/containers/ByteQueue.h"

#include <algorithm>
#include <cstring>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace DataStructures {

ByteQueue::ByteQueue() : data(nullptr), readOffset(0), writeOffset(0), lengthAllocated(0) {}

ByteQueue::~ByteQueue() {
    Clear(__FILE__, __LINE__);
}

uint32_t ByteQueue::GetBytesWritten() const {
    if (writeOffset >= readOffset) {
        return writeOffset - readOffset;
    }
    return writeOffset + lengthAllocated - readOffset;
}

void ByteQueue::WriteBytes(const char* in, uint32_t length, const char* file, unsigned int line) {
    if (length == 0) {
        return;
    }
    const uint32_t content = GetBytesWritten();
    // The zero test comes first because 0 - 0 - 1 would wrap to a huge free size. An empty queue
    // of 256 bytes accepts 255.
    if (lengthAllocated == 0 || length > lengthAllocated - content - 1) {
        const uint64_t wanted = std::max<uint64_t>(uint64_t{length} + lengthAllocated + 1, 256);
        // Offsets are 32-bit, so growth past that range drops the whole write and leaves the queue
        // as it was.
        if (uint64_t{lengthAllocated} + wanted > UINT32_MAX) {
            return;
        }
        const uint32_t extra = static_cast<uint32_t>(wanted);
        char* grown =
            static_cast<char*>(MorviaRudp::rudpRealloc_Ex(data, lengthAllocated + extra, file, line));
        if (grown == nullptr) {
            MorviaRudp::notifyOutOfMemory(file, line);
            return;
        }
        data = grown;
        if (writeOffset < readOffset) {
            // Unwrap: the head before the write offset follows the tail.
            if (writeOffset <= extra) {
                std::memcpy(data + lengthAllocated, data, writeOffset);
                // With 256 bytes allocated, read offset 200 and write offset 50, the content is
                // 106. The 50 head bytes move to 256, right behind the tail, and the write offset
                // becomes 200 + 106 = 306.
                writeOffset = readOffset + content;
            } else {
                std::memcpy(data + lengthAllocated, data, extra);
                std::memmove(data, data + extra, writeOffset - extra);
                writeOffset -= extra;
            }
        }
        lengthAllocated += extra;
    }
    const uint32_t untilEnd = lengthAllocated - writeOffset;
    const uint32_t first = std::min(length, untilEnd);
    std::memcpy(data + writeOffset, in, first);
    if (first < length) {
        std::memcpy(data, in + first, length - first);
    }
    // A write ending exactly at the end of the block wraps the offset to 0. The sum is 64-bit so
    // that it cannot overflow before the modulo.
    writeOffset = static_cast<uint32_t>((uint64_t{writeOffset} + length) % lengthAllocated);
}

bool ByteQueue::ReadBytes(char* out, uint32_t maxLengthToRead, bool peek) {
    const uint32_t length = std::min(GetBytesWritten(), maxLengthToRead);
    if (length == 0) {
        return false;
    }
    const uint32_t untilEnd = lengthAllocated - readOffset;
    const uint32_t first = std::min(length, untilEnd);
    std::memcpy(out, data + readOffset, first);
    if (first < length) {
        std::memcpy(out + first, data, length - first);
    }
    if (!peek) {
        IncrementReadOffset(length);
    }
    return true;
}

void ByteQueue::IncrementReadOffset(uint32_t length) {
    // Without a block the modulo below would divide by zero.
    if (lengthAllocated == 0) {
        return;
    }
    readOffset = static_cast<uint32_t>((uint64_t{readOffset} + length) % lengthAllocated);
}

void ByteQueue::DecrementReadOffset(uint32_t length) {
    if (length > readOffset) {
        // Steps back across the start of the block: with 256 allocated, going back 10 from offset
        // 4 gives 250.
        readOffset = readOffset + lengthAllocated - length;
    } else {
        readOffset -= length;
    }
}

char* ByteQueue::PeekContiguousBytes(uint32_t* length) const {
    if (writeOffset >= readOffset) {
        *length = writeOffset - readOffset;
    } else {
        *length = lengthAllocated - readOffset;
    }
    // Valid until a write that grows the block, or Clear.
    return data + readOffset;
}

void ByteQueue::Clear(const char* file, unsigned int line) {
    if (data != nullptr) {
        MorviaRudp::rudpFree_Ex(data, file, line);
    }
    data = nullptr;
    readOffset = writeOffset = lengthAllocated = 0;
}

}  // namespace DataStructures
