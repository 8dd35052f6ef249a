#pragma once

#include <cstdint>

namespace DataStructures {

// A circular byte buffer from the allocation hooks; one byte always stays
// free, so equal offsets mean empty. One thread at a time.
class ByteQueue {
public:
    ByteQueue();
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    void WriteBytes(const char* in, uint32_t length, const char* file, unsigned int line);
    // Copies min(content, maxLengthToRead) bytes; false when that is 0.
    // With `peek` the content stays.
    bool ReadBytes(char* out, uint32_t maxLengthToRead, bool peek);
    uint32_t GetBytesWritten() const;
    void IncrementReadOffset(uint32_t length);
    void DecrementReadOffset(uint32_t length);
    // The read position and, in `length`, the bytes readable there without wrapping.
    char* PeekContiguousBytes(uint32_t* length) const;
    void Clear(const char* file, unsigned int line);
    void Print() const {}

private:
    char* data;
    uint32_t readOffset;
    uint32_t writeOffset;
    uint32_t lengthAllocated;
};

}  // namespace DataStructures
